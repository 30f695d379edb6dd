#include "engine/decode/kdmpeg4decoder.h"

#include "platform/core/trace.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstring>
#include <new>

// Stream types 8 and 11 run on our own MPEG video library (see
// NORVALE_HAVE_MPEGDEC in kdavcodec.h); without it libavcodec stands in.
#if NORVALE_HAVE_MPEGDEC
#include "mpegdec/mpegvideodecoder.h"
#endif

namespace {

// Level 3 reconstructs B-VOPs as well as I and P.
constexpr int8_t kDecodeLevel = 3;
// Pictures that may wait for frames of their own: a packed frame brings two,
// and a stream that never sends the placeholder must not make the list grow.
constexpr size_t kMaxQueued = 2;

bool StartsWith(const uint8_t* data, int length, uint8_t code)
{
    return length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == code;
}

// First offset at or after `from` where 00 00 01 <code> begins; -1 when none.
int FindStartCode(const uint8_t* data, int length, int from, uint8_t code)
{
    for (int i = from; i + 3 < length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == code)
            return i;
    }
    return -1;
}

#if !NORVALE_HAVE_MPEGDEC
// vop_coding_type of a VOP that starts with 00 00 01 B6: 0 I, 1 P, 2 B, 3 S.
int VopCodingType(const uint8_t* vop, int length)
{
    return length > 4 ? (vop[4] >> 6) : -1;
}
#endif

} // namespace

CKDMpeg4Decoder::CKDMpeg4Decoder(bool bUseKit)
    : CKDAVCodecVideoDecoder(AV_CODEC_ID_MPEG4, true, "CKDMpeg4Decoder"), m_bUseKit(bUseKit)
{
}

CKDMpeg4Decoder::~CKDMpeg4Decoder()
{
    DestroyLibraryDecoder();
}

bool CKDMpeg4Decoder::HasVideoLibrary()
{
#if NORVALE_HAVE_MPEGDEC
    return true;
#else
    return false;
#endif
}

bool CKDMpeg4Decoder::Initialize(int width, int height)
{
    return m_bUseKit ? OpenCodec(width, height) : Lib_Initialize(width, height);
}

bool CKDMpeg4Decoder::DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize)
{
    return m_bUseKit ? DecodeAndConvert(data, length, dst, dstPitch, dstSize)
                     : Lib_DecodeFrame(data, length, dst, dstPitch, dstSize);
}

bool CKDMpeg4Decoder::Uninitialize()
{
    if (m_bUseKit) {
        FlushCodec();
        return true;
    }
    m_bConfigured = false;
    return true;
}

// --- library back end ---

bool CKDMpeg4Decoder::HasLibraryDecoder() const
{
#if NORVALE_HAVE_MPEGDEC
    return m_pLibDecoder != nullptr;
#else
    return m_bStandInOpen;
#endif
}

bool CKDMpeg4Decoder::CreateLibraryDecoder()
{
    m_bConfigured = false;
    m_nDecodedFrames = 0;
#if NORVALE_HAVE_MPEGDEC
    CMpegVideoDecoder* p = nullptr;
    CreateMpegVideoDecoder(&p, 4, 4, 0, nullptr);
    m_pLibDecoder = p;
#else
    // Low delay: every picture with its own VOP, B pictures too (the stand-in
    // holds the reference back itself, as the library does).
    m_bStandInOpen = m_libStandIn.Open(AV_CODEC_ID_MPEG4, true);
#endif
    return HasLibraryDecoder();
}

void CKDMpeg4Decoder::DestroyLibraryDecoder()
{
#if NORVALE_HAVE_MPEGDEC
    if (m_pLibDecoder)
        DestroyMpegVideoDecoder(m_pLibDecoder);
#endif
    m_pLibDecoder = nullptr;
    m_libStandIn.Close();
    m_bStandInOpen = false;
    if (m_pHeldPicture)
        av_frame_free(&m_pHeldPicture);
    m_pendingHeaders.clear();
    m_bConfigured = false;
    m_nDecodedFrames = 0;
    ClearQueue();
    m_lastFrame.clear();
    m_lastReferenceVop.clear();
    m_nLastReferenceHeaderBits = 0;
    m_bLastFrameEndedOnReference = false;
}

void CKDMpeg4Decoder::ClearQueue()
{
    for (auto& q : m_queue)
        m_spareBuffers.push_back(std::move(q.pixels));
    m_queue.clear();
}

std::vector<uint8_t> CKDMpeg4Decoder::TakeBuffer(size_t size)
{
    std::vector<uint8_t> b;
    if (!m_spareBuffers.empty()) {
        b = std::move(m_spareBuffers.back());
        m_spareBuffers.pop_back();
    }
    b.resize(size);
    return b;
}

void CKDMpeg4Decoder::RecreateLibraryDecoder()
{
    DestroyLibraryDecoder();
    CreateLibraryDecoder();
}

bool CKDMpeg4Decoder::Lib_Initialize(int width, int height)
{
    m_nWidth = width;
    m_nHeight = height;
    if (!HasLibraryDecoder())
        CreateLibraryDecoder();
    return HasLibraryDecoder();
}

bool CKDMpeg4Decoder::ConfigureStream(const uint8_t* data, int length)
{
    if (!HasLibraryDecoder())
        return false;
#if NORVALE_HAVE_MPEGDEC
    MpegStreamSettings settings{};
    int32_t consumed = 0;
    if (m_pLibDecoder->DecodeHeaders(&settings, nullptr, nullptr, &consumed, data, static_cast<uint32_t>(length)) != 0) {
        RecreateLibraryDecoder();
        return false;
    }
    m_nMacroblocks = settings.widthMb > 0 && settings.heightMb > 0 ? settings.widthMb * settings.heightMb : 0;
    if (!m_bConfigured) {
        uint8_t libFormat = 0;
        switch (static_cast<uint32_t>(m_nOutputFormat)) {
        case OUTPUT_FORMAT_RGB24: libFormat = MPEG_OUTPUT_RGB24; break;
        // The fourth byte opaque: the picture window's image is Qt's RGB32,
        // which must hold 255 there (a grab of the view or a translucent
        // window showed pictures with 0 there as transparent).
        case OUTPUT_FORMAT_RGB32: libFormat = MPEG_OUTPUT_RGB32_OPAQUE; break;
        case OUTPUT_FORMAT_YUY2: libFormat = MPEG_OUTPUT_YUY2; break;
        default: break;
        }
        MpegOutputArea area{};
        if (m_pLibDecoder->SetOutputFormat(libFormat, kDecodeLevel, 0, &area, nullptr, 0, nullptr, -1) != 0) {
            RecreateLibraryDecoder();
            return false;
        }
        m_pLibDecoder->SetOutputArea(kDecodeLevel, 0, &area);
        m_bConfigured = true;
    }
#else
    // The stand-in reads the headers itself; a header block without a video
    // object layer cannot set a stream up.
    bool hasVol = false;
    for (int i = 0; i + 3 < length && !hasVol; ++i)
        hasVol = data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0xF0) == 0x20;
    if (!hasVol || OutputFormatBytesPerPixel(static_cast<uint32_t>(m_nOutputFormat)) == 0) {
        RecreateLibraryDecoder();
        return false;
    }
    m_bConfigured = true;
#endif
    return true;
}

int CKDMpeg4Decoder::LibraryDecodePicture(const uint8_t* headers, int headerLength, const uint8_t* vop,
                                          int vopLength, uint8_t* dst, int dstPitch, int dstSize)
{
#if NORVALE_HAVE_MPEGDEC
    (void)headers;
    (void)headerLength;
    double time = 0;
    MpegPictureState state{};
    const int result =
        m_pLibDecoder->DecodeFrame(&time, dst, dstPitch, dstSize < 0 ? 0u : static_cast<uint32_t>(dstSize), &state,
                                   static_cast<uint32_t>(vopLength), nullptr, nullptr, nullptr, vop);
    // A VOP that is not coded repeats the picture before: nothing new to show,
    // and no reason to start the library again.
    if (result == MPEG_RESULT_NOT_DECODED && state.codingType == 3)
        return 1;
    return result;
#else
    if (CKDAVCodec::RequiredBytes(m_nOutputFormat, m_nWidth, m_nHeight, dstPitch) > dstSize ||
        CKDAVCodec::RequiredBytes(m_nOutputFormat, m_nWidth, m_nHeight, dstPitch) == 0 || !dst)
        return 5;
    // Pass the sequence headers of this frame on with its picture.
    const uint8_t* packet = vop;
    int packetLength = vopLength;
    if (headerLength == 0 && !m_pendingHeaders.empty()) {
        // headers that came in a frame of their own
        m_packet.swap(m_pendingHeaders);
        m_pendingHeaders.clear();
        headers = m_packet.data();
        headerLength = static_cast<int>(m_packet.size());
    }
    if (headerLength > 0) {
        if (headers != m_packet.data())
            m_packet.assign(headers, headers + headerLength);
        m_packet.insert(m_packet.end(), vop, vop + vopLength);
        packet = m_packet.data();
        packetLength = static_cast<int>(m_packet.size());
    }
    const CKDAVCodec::Result r = m_libStandIn.Decode(packet, packetLength);
    if (r == CKDAVCodec::RESULT_NO_PICTURE)
        return 1; // not coded: the previous picture stands
    if (r != CKDAVCodec::RESULT_PICTURE)
        return -1;
    const AVFrame* pic = m_libStandIn.Picture();
    if (pic->width != m_nWidth || pic->height != m_nHeight)
        return 5;
    // A B picture is shown at once; the reference held back stays.
    if (VopCodingType(vop, vopLength) == 2)
        return m_libStandIn.Convert(pic, m_nOutputFormat, m_nWidth, m_nHeight, dst, dstPitch, dstSize) ? 0 : 5;
    // Show the picture held back from the previous call (the black start
    // picture on the first) and hold this one back.
    int result = 0;
    if (m_nDecodedFrames > 0 && m_pHeldPicture) {
        if (!m_libStandIn.Convert(m_pHeldPicture, m_nOutputFormat, m_nWidth, m_nHeight, dst, dstPitch, dstSize))
            result = 5;
    }
    if (!m_pHeldPicture)
        m_pHeldPicture = av_frame_alloc();
    if (!m_pHeldPicture)
        return 3;
    av_frame_unref(m_pHeldPicture);
    if (av_frame_ref(m_pHeldPicture, pic) < 0)
        return 3;
    return result;
#endif
}

// The VOP that brings the held reference out. An I-VOP decoded once more
// gives the same picture; a P-VOP would be added to itself, so it is given
// as a P-VOP with its own header (its time, so that the B pictures after the
// next key frame keep their distances) and every macroblock not coded: a
// copy of the held reference, which shows it.
std::vector<uint8_t> CKDMpeg4Decoder::HeldReferenceVop() const
{
    const uint32_t headerBits = m_nLastReferenceHeaderBits;
    if (headerBits <= 32 || m_nMacroblocks <= 0 || headerBits > m_lastReferenceVop.size() * 8)
        return m_lastReferenceVop;
    std::vector<uint8_t> out((headerBits + static_cast<uint32_t>(m_nMacroblocks) + 8 + 7) / 8, 0);
    uint32_t bit = 0;
    auto put = [&](int b) {
        if (b)
            out[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        ++bit;
    };
    for (uint32_t i = 0; i < headerBits; ++i)
        put((m_lastReferenceVop[i / 8] >> (7 - i % 8)) & 1);
    for (int i = 0; i < m_nMacroblocks; ++i)
        put(1); // not_coded
    put(0); // stuffing: a 0, then 1s to the byte boundary
    while (bit % 8)
        put(1);
    out.resize(bit / 8);
    return out;
}

bool CKDMpeg4Decoder::Lib_DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize)
{
    if (!data && length == 0) {
        m_nDecodedFrames = 0; // restart: the next picture is not shown
        ClearQueue();
        return false;
    }
    if (!HasLibraryDecoder() || !data || length <= 0)
        return false;
    const uint8_t* headers = nullptr;
    int headerLength = 0;
    if (StartsWith(data, length, 0xB0)) {
        const int vop = FindStartCode(data, length, 4, 0xB6);
        m_nDecodedFrames = 0;
        if (!ConfigureStream(data, vop < 0 ? length : vop)) {
            ClearQueue();
            return false;
        }
        if (vop < 0) {
#if !NORVALE_HAVE_MPEGDEC
            m_pendingHeaders.assign(data, data + length);
#endif
            return false;
        }
        m_pendingHeaders.clear();
        headers = data;
        headerLength = vop;
        data += vop;
        length -= vop;
    }
    if (!m_bConfigured || !StartsWith(data, length, 0xB6))
        return false;
    // The player brings the picture held back by the output delay out by
    // passing the newest frame once more. When that frame ended in a B
    // picture or a not-coded placeholder, decoding it again would show that
    // picture again (or nothing); the held reference comes out when the last
    // reference VOP is decoded once more.
    // Pictures queued for another destination layout cannot be shown here.
    if (!m_queue.empty() && (m_queuePitch != dstPitch || m_queueSize != dstSize))
        ClearQueue();
    const bool repeated =
        static_cast<size_t>(length) == m_lastFrame.size() && std::memcmp(data, m_lastFrame.data(), m_lastFrame.size()) == 0;
#if !NORVALE_HAVE_MPEGDEC
    // The stand-in holds the reference picture itself: it comes out as it is.
    if (repeated)
        return StandInShowHeldPicture(dst, dstPitch, dstSize);
#endif
    std::vector<uint8_t> again;
    if (repeated && !m_bLastFrameEndedOnReference && !m_lastReferenceVop.empty()) {
        again = HeldReferenceVop();
        data = again.data();
        length = static_cast<int>(again.size());
    } else {
        m_lastFrame.assign(data, data + length);
    }

    bool shown = false;
    bool hidden = false; // the start picture took this frame's turn
    int pos = 0;
    for (int vopIndex = 0; pos < length; ++vopIndex) {
        int next = FindStartCode(data, length, pos + 4, 0xB6);
        if (next < 0)
            next = length;
        const uint8_t* vop = data + pos;
        const int vopLength = next - pos;
        pos = next;
        // The first VOP of a frame, with nothing waiting, goes straight to the
        // caller; the pictures of the others wait their turn (so a packed frame
        // whose first picture is the hidden start picture still leaves one for
        // the placeholder frame after it).
        const bool direct = vopIndex == 0 && m_queue.empty();
        std::vector<uint8_t> scratch;
        uint8_t* target = dst;
        if (!direct) {
            if (!dst || dstSize <= 0)
                return shown;
            scratch = TakeBuffer(static_cast<size_t>(dstSize));
            target = scratch.data();
        }
        int result;
        try {
            result = LibraryDecodePicture(headers, headerLength, vop, vopLength, target, dstPitch, dstSize);
        } catch (...) {
            result = -1;
        }
        headers = nullptr;
        headerLength = 0;
        const int codingType = vopLength > 4 ? vop[4] >> 6 : -1;
        m_bLastFrameEndedOnReference = result == 0 && (codingType == 0 || codingType == 1);
        if (m_bLastFrameEndedOnReference && vop != m_lastReferenceVop.data()) {
            m_lastReferenceVop.assign(vop, vop + vopLength);
#if NORVALE_HAVE_MPEGDEC
            m_nLastReferenceHeaderBits = codingType == 1 ? m_pLibDecoder->GetLastPictureHeaderBits() : 0;
#endif
        }
        if (result == 1) {
            if (!scratch.empty())
                m_spareBuffers.push_back(std::move(scratch));
            continue; // nothing new: keep showing what is shown
        }
        if (result != 0) {
            RecreateLibraryDecoder();
            return shown;
        }
        if (m_nDecodedFrames++ == 0) {
            if (!scratch.empty())
                m_spareBuffers.push_back(std::move(scratch));
            hidden = true;
            continue; // the start picture of the output delay
        }
        if (direct) {
            shown = true;
            continue;
        }
        if (m_queue.size() >= kMaxQueued) {
            m_spareBuffers.push_back(std::move(m_queue.front().pixels));
            m_queue.erase(m_queue.begin());
        }
        m_queue.push_back({std::move(scratch)});
        m_queuePitch = dstPitch;
        m_queueSize = dstSize;
    }
    if (!shown && !hidden && !m_queue.empty() && dst) {
        std::memcpy(dst, m_queue.front().pixels.data(), static_cast<size_t>(dstSize));
        m_spareBuffers.push_back(std::move(m_queue.front().pixels));
        m_queue.erase(m_queue.begin());
        shown = true;
    }
    return shown;
}

#if !NORVALE_HAVE_MPEGDEC
// The held reference, brought out by the newest frame passed once more. It
// stays held, as the library's copy of it would; behind pictures already
// waiting it waits its turn.
bool CKDMpeg4Decoder::StandInShowHeldPicture(uint8_t* dst, int dstPitch, int dstSize)
{
    if (!m_pHeldPicture || m_nDecodedFrames == 0 || !dst || dstSize <= 0)
        return false;
    uint8_t* target = dst;
    std::vector<uint8_t> scratch;
    if (!m_queue.empty()) {
        scratch = TakeBuffer(static_cast<size_t>(dstSize));
        target = scratch.data();
    }
    if (!m_libStandIn.Convert(m_pHeldPicture, m_nOutputFormat, m_nWidth, m_nHeight, target, dstPitch, dstSize))
        return false;
    ++m_nDecodedFrames;
    if (scratch.empty())
        return true;
    m_queue.push_back({std::move(scratch)});
    std::memcpy(dst, m_queue.front().pixels.data(), static_cast<size_t>(dstSize));
    m_spareBuffers.push_back(std::move(m_queue.front().pixels));
    m_queue.erase(m_queue.begin());
    return true;
}
#endif
