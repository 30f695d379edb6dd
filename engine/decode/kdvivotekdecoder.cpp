/*
 * Drives the vendor's decoder library for VIVOTEK video and audio through VivoTekDecoder, of which
 * the video and audio classes here each own one. The library object comes from a process-wide
 * pointer set by SetVivoTekSdk; Initialize and AudioInit take it and fail, tracing once per run,
 * when it reports itself unavailable. ZV6K packets are parsed and decoded directly. ZV7K bare
 * pictures get a built packet header first. ZV3K packets go through a broker whose callbacks
 * decode under a mutex while the decoding thread waits on an event. Each decoded picture lands in
 * one owned frame buffer and is then copied row by row into the caller's picture, and Cleanup,
 * also run by the destructor, releases whatever library handles were made.
 */
#include "engine/decode/kdvivotekdecoder.h"

#include "platform/core/tempfile.h"
#include "platform/core/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Returned by GetVivoTekSdk while no library object has been set, or after a null one was set.
CVivoTekSdk g_unsupportedSdk;
// Loaded and stored atomically, so SetVivoTekSdk may run on another thread than the decoders; the
// object it points at is never deleted here.
std::atomic<CVivoTekSdk*> g_pSdk{nullptr};
std::atomic<bool> g_bToldUnsupported{false};

// Said once per run: the vendor's streams are not shown and why.
void TellUnsupportedOnce()
{
    // exchange returns the previous value: only the first caller sees false and traces, and every
    // later caller skips the message.
    if (!g_bToldUnsupported.exchange(true))
        TraceF("VivoTekDecoder: VIVOTEK camera streams need the vendor's decoder library, "
               "which this build does not have; they are neither shown nor heard.");
}

// Least significant byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02
// 01.
void PutLE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

bool IsVideoMediaCode(uint32_t code)
{
    return code == VIVOTEK_MEDIA_VIDEO_1 || code == VIVOTEK_MEDIA_VIDEO_2 || code == VIVOTEK_MEDIA_VIDEO_4;
}

constexpr int kV7KHeaderSize = 24;

}  // namespace

CVivoTekSdk& GetVivoTekSdk()
{
    CVivoTekSdk* p = g_pSdk.load();
    return p ? *p : g_unsupportedSdk;
}

void SetVivoTekSdk(CVivoTekSdk* sdk)
{
    g_pSdk.store(sdk);
}

int VivoTekDecoder::GetFrameBufferSize(int width, int height)
{
    // A non-positive size gets a fixed size; otherwise 4 bytes per pixel plus 1000, so 640 x 480
    // gives 1229800.
    if (width <= 0 || height <= 0)
        return 1623016;
    return width * height * 4 + 1000;
}

bool VivoTekDecoder::Initialize(uint32_t fourcc, int width, int height, int sdkFormat, int lineDoubling)
{
    // Taken before the availability check so that Cleanup and later calls find the pointer set
    // even when initialising fails.
    m_pSdk = &GetVivoTekSdk();
    if (!m_pSdk->IsAvailable()) {
        TellUnsupportedOnce();
        return false;
    }
    // Zero is accepted for either side; at most 4096 each also keeps width * height * 4 well
    // within int range.
    if (width < 0 || height < 0 || width > 4096 || height > 4096)
        return false;
    m_dwFourCC = fourcc;
    m_nWidth = width;
    m_nHeight = height;
    // Bits per pixel for the rows DecodeFrame copies: format 3 gives 24, 4 gives 32, anything else
    // (1, YUY2) gives 16.
    m_nBitsPerPixel = sdkFormat == 3 ? 24 : sdkFormat == 4 ? 32 : 16;
    m_nLineDoubling = lineDoubling;
    // A failure from here on returns with the handles already made still set; Cleanup, run by the
    // destructor, releases those.
    if (m_pSdk->InitialEx(&m_hSync) < 0)
        return false;
    if (m_pSdk->CreateDecoderChannel(m_hSync, &m_hChannel, sdkFormat) < 0)
        return false;
    // Only ZV3K feeds packets through the broker, whose callbacks get this object as their context
    // and wake DecodeV3KFrame through the event.
    if (fourcc == MakeFourCC('Z', 'V', '3', 'K')) {
        if (m_pSdk->BrokerInitial(&m_hBroker) < 0)
            return false;
        if (m_pSdk->BrokerCreateInput(m_hBroker, &m_hInput) < 0)
            return false;
        if (m_pSdk->BrokerSetInputOptions(m_hInput, &DBV3KStatusCallBack, &DBV3KDataCallBack, this) < 0)
            return false;
        m_pCallbackEvent = std::make_unique<Event>(false, false);
    }
    // The extra 24 bytes leave room in front of the picture for the packet header that
    // DecodeV7KFrame builds.
    m_nFrameBufferSize = GetFrameBufferSize(width, height) + kV7KHeaderSize;
    m_pFrameBuffer.reset(new (std::nothrow) uint8_t[m_nFrameBufferSize]);
    return m_pFrameBuffer != nullptr;
}

bool VivoTekDecoder::DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch)
{
    if (!m_pFrameBuffer || !data || length <= 0 || !dst)
        return false;
    // Row bytes from the bits per pixel: 640 wide at 24 bits gives 1920, and a pitch below that
    // cannot hold a row.
    const int rowBytes = m_nWidth * m_nBitsPerPixel / 8;
    if (dstPitch < rowBytes)
        return false;
    // The picture is decoded into the frame buffer, then copied row by row.
    const int capacity = std::min(rowBytes * m_nHeight, m_nFrameBufferSize);
    bool ok;
    // The FourCC given to Initialize chooses the path; any other FourCC decodes nothing.
    if (m_dwFourCC == MakeFourCC('Z', 'V', '3', 'K'))
        ok = DecodeV3KFrame(data, length, capacity);
    else if (m_dwFourCC == MakeFourCC('Z', 'V', '6', 'K'))
        ok = DecodeV6KFrame(data, length, capacity);
    else if (m_dwFourCC == MakeFourCC('Z', 'V', '7', 'K'))
        ok = DecodeV7KFrame(data, length, capacity);
    else
        ok = false;
    if (!ok)
        return false;
    // Copies the height given to Initialize, not the decoded height, from rows packed rowBytes
    // apart in the frame buffer.
    for (int y = 0; y < m_nHeight; ++y)
        std::memcpy(dst + static_cast<size_t>(y) * dstPitch, m_pFrameBuffer.get() + static_cast<size_t>(y) * rowBytes, rowBytes);
    return true;
}

bool VivoTekDecoder::DecodeInto(VivoTekPacket* packet, int capacity)
{
    VivoTekOutput out;
    out.pBuffer = m_pFrameBuffer.get();
    out.capacity = static_cast<uint32_t>(capacity);
    int length = 0;
    // The decoded size is recorded on success and zeroed on failure, so GetDecodedWidth and
    // GetDecodedHeight describe only the last attempt.
    if (m_pSdk->DecodeVideo(m_hChannel, packet, &out, &length) < 0) {
        m_nDecodedWidth = m_nDecodedHeight = 0;
        return false;
    }
    m_nDecodedWidth = static_cast<int>(out.width);
    m_nDecodedHeight = static_cast<int>(out.height);
    return true;
}

bool VivoTekDecoder::DecodeV3KFrame(const uint8_t* data, int length, int capacity)
{
    {
        // The buffer and its capacity are published under the mutex the callbacks take, because
        // the data callback decodes into them.
        std::lock_guard<std::mutex> lock(m_csCallback);
        m_pResultBuffer = m_pFrameBuffer.get();
        m_nResultLength = capacity;
    }
    // Reset before the packet goes in, so that a callback from an earlier frame cannot end this
    // wait.
    m_pCallbackEvent->Reset();
    if (m_pSdk->BrokerInputPacket(m_hInput, data, length) < 0)
        return false;
    // A packet for which the library calls neither callback would otherwise
    // hold the decoding thread for good.
    const bool answered = m_pCallbackEvent->Wait(kV3KWaitMs) == WAIT_OBJECT_0;
    // Clearing the buffer under the lock means a callback arriving after the timeout finds no
    // buffer and writes nothing.
    std::lock_guard<std::mutex> lock(m_csCallback);
    m_pResultBuffer = nullptr;
    if (!answered) {
        TraceF("VivoTekDecoder::DecodeV3KFrame: no answer from the decoder library within %u ms.", kV3KWaitMs);
        return false;
    }
    // The data callback leaves the decoded length here and the status callback leaves 0; 0 means
    // no picture.
    return m_nResultLength != 0;
}

void VivoTekDecoder::InternalDecodeV3KFrame(VivoTekPacket* packet)
{
    if (!packet || !IsVideoMediaCode(packet->mediaCode))
        return;
    // No buffer means no frame is waiting or its wait is over; a zero length means the status
    // callback already reported failure.
    if (!m_pResultBuffer || m_nResultLength == 0)
        return;
    VivoTekOutput out;
    out.pBuffer = m_pResultBuffer;
    out.capacity = static_cast<uint32_t>(m_nResultLength);
    int length = 0;
    if (m_pSdk->DecodeVideo(m_hChannel, packet, &out, &length) >= 0) {
        m_nDecodedWidth = static_cast<int>(out.width);
        m_nDecodedHeight = static_cast<int>(out.height);
        m_nResultLength = length;
    } else {
        m_nDecodedWidth = m_nDecodedHeight = 0;
        m_nResultLength = 0;
    }
}

void VivoTekDecoder::DBV3KStatusCallBack(void* context, int status)
{
    auto* self = static_cast<VivoTekDecoder*>(context);
    // Only status 6 is acted on: it marks the frame as giving no picture and wakes DecodeV3KFrame
    // at once instead of after the timeout.
    if (!self || status != 6)
        return;
    {
        std::lock_guard<std::mutex> lock(self->m_csCallback);
        self->m_nResultLength = 0;
    }
    self->m_pCallbackEvent->Set();
}

void VivoTekDecoder::DBV3KDataCallBack(void* context, VivoTekPacket* packet)
{
    auto* self = static_cast<VivoTekDecoder*>(context);
    if (!self)
        return;
    {
        // Decoding under the lock keeps DecodeV3KFrame from withdrawing the buffer mid-write; the
        // event is set only after the lock is released.
        std::lock_guard<std::mutex> lock(self->m_csCallback);
        self->InternalDecodeV3KFrame(packet);
    }
    self->m_pCallbackEvent->Set();
}

bool VivoTekDecoder::DecodeV6KFrame(const uint8_t* data, int length, int capacity)
{
    VivoTekPacket packet;
    packet.pData = data;
    // ParsePacket fills in the header and payload lengths and the media code from the packet's own
    // bytes.
    if (m_pSdk->ParsePacket(&packet) < 0)
        return false;
    // Only video packets decode; the check below adds in 64 bits, since 0xFFFFFFF0 plus 0x20 would
    // wrap to 0x10 in 32 bits and pass.
    if (!IsVideoMediaCode(packet.mediaCode))
        return false;
    // The parsed lengths come from the packet: they must lie inside it.
    if (static_cast<uint64_t>(packet.headerLength) + packet.payloadLength > static_cast<uint64_t>(length))
        return false;
    return DecodeInto(&packet, capacity);
}

bool VivoTekDecoder::DecodeV7KFrame(const uint8_t* data, int length, int capacity)
{
    // The bare picture goes behind a 24-byte packet header at the start of
    // the frame buffer, which also receives the decoded picture.
    if (length > m_nFrameBufferSize - kV7KHeaderSize)
        return false;
    // After the check above, the 24 header bytes plus length bytes fit in m_nFrameBufferSize.
    uint8_t* buf = m_pFrameBuffer.get();
    std::memset(buf, 0, kV7KHeaderSize);
    // The first field is the length plus 20, little-endian: a 1000-byte picture writes 1020, as
    // bytes FC 03 00 00.
    PutLE32(buf, static_cast<uint32_t>(length) + 20);
    std::memcpy(buf + 4, "MP4U", 4);
    buf[19] = 1;
    std::memcpy(buf + kV7KHeaderSize, data, static_cast<size_t>(length));
    VivoTekPacket packet;
    // The packet is read from the frame buffer, the same buffer DecodeInto hands the library for
    // the decoded picture.
    packet.pData = buf;
    packet.headerLength = kV7KHeaderSize;
    packet.payloadLength = static_cast<uint32_t>(length);
    packet.mediaCode = VIVOTEK_MEDIA_VIDEO_4;
    packet.field5 = 1;
    packet.field7 = 0x0AC04C06;
    packet.field27 = 1;
    // Byte 9 of the header takes each value from 0 to 254 in turn; the first value the library
    // decodes with ends the loop, and 255 failures give false.
    for (int index = 0; index < 255; ++index) {
        buf[9] = static_cast<uint8_t>(index);
        if (DecodeInto(&packet, capacity))
            return true;
    }
    return false;
}

bool VivoTekDecoder::AudioInit()
{
    // Audio needs no broker, only the sync handle and a channel made with format 0.
    m_pSdk = &GetVivoTekSdk();
    if (!m_pSdk->IsAvailable()) {
        TellUnsupportedOnce();
        return false;
    }
    return m_pSdk->InitialEx(&m_hSync) >= 0 && m_pSdk->CreateDecoderChannel(m_hSync, &m_hChannel, 0) >= 0;
}

bool VivoTekDecoder::AudioDecode(const uint8_t* src, int srcLen, uint8_t* dst, int* pLength)
{
    // Every failure path reports 0 bytes through pLength whenever pLength is given.
    if (!m_pSdk || !m_hChannel || !src || srcLen <= 0 || !pLength) {
        if (pLength)
            *pLength = 0;
        return false;
    }
    VivoTekPacket packet;
    packet.pData = src;
    if (m_pSdk->ParsePacket(&packet) < 0) {
        *pLength = 0;
        return false;
    }
    const uint64_t header = packet.headerLength;
    const uint64_t payload = packet.payloadLength;
    std::vector<uint8_t> joined;
    // AAC is rebuilt without the 4 bytes behind the header: a 12-byte header and a 100-byte
    // payload need 116 source bytes and make a 112-byte packet.
    if (packet.mediaCode == VIVOTEK_MEDIA_AAC) {
        // AAC: the 4 bytes behind the header are left out.
        if (header + 4 + payload > static_cast<uint64_t>(srcLen)) {
            *pLength = 0;
            return false;
        }
        joined.resize(header + payload);
        std::memcpy(joined.data(), src, header);
        std::memcpy(joined.data() + header, src + header + 4, payload);
        // joined lives until the function returns, which is past the DecodeAudio call that reads
        // it.
        packet.pData = joined.data();
    } else if (header + payload > static_cast<uint64_t>(srcLen)) {
        *pLength = 0;
        return false;
    }
    // dst and its capacity are checked only after parsing; a zero or negative capacity decodes
    // nothing.
    if (!dst || *pLength <= 0) {
        *pLength = 0;
        return false;
    }
    VivoTekOutput out;
    out.pBuffer = dst;
    out.capacity = static_cast<uint32_t>(*pLength);
    int written = *pLength;
    // A count outside 0 to the given capacity counts as failure, so the reported length never
    // exceeds dst's capacity.
    if (m_pSdk->DecodeAudio(m_hChannel, &packet, &out, &written) < 0 || written < 0 || written > *pLength) {
        *pLength = 0;
        return false;
    }
    *pLength = written;
    return true;
}

void VivoTekDecoder::Cleanup()
{
    if (m_hDumpFile >= 0)
        ::close(m_hDumpFile);
    m_hDumpFile = -1;
    // Without a library object no library handle can have been made.
    if (!m_pSdk)
        return;
    // The channel goes before the sync handle it was made with, and the broker input before its
    // broker.
    if (m_hChannel)
        m_pSdk->DeleteDecoderChannel(m_hSync, m_hChannel);
    if (m_hSync)
        m_pSdk->Release(m_hSync);
    if (m_hInput)
        m_pSdk->BrokerDeleteInput(m_hBroker, m_hInput);
    if (m_hBroker)
        m_pSdk->BrokerRelease(m_hBroker);
    // Nulled so that a second call, such as the destructor's after an explicit Cleanup, releases
    // nothing twice.
    m_hChannel = m_hSync = m_hInput = m_hBroker = nullptr;
    m_pCallbackEvent.reset();
    m_pFrameBuffer.reset();
    m_nFrameBufferSize = 0;
}

std::string VivoTekDecoder::GetDumpPath() const
{
    if (!m_strDumpPath.empty())
        return m_strDumpPath;
    const std::string folder = GetPrivateTempFolder();
    // An empty path, when no private temporary folder is found, makes DumpFrame fail.
    return folder.empty() ? std::string() : folder + "/vivo_saved_file.bin";
}

bool VivoTekDecoder::DumpFrame(const uint8_t* data, int length)
{
    if (!data || length <= 0)
        return false;
    if (m_hDumpFile < 0) {
        const std::string path = GetDumpPath();
        if (path.empty())
            return false;
        // Appends, and creates with owner-only permissions; O_NOFOLLOW refuses a symbolic link as
        // the last path component.
        m_hDumpFile = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (m_hDumpFile < 0) {
            TraceF("VivoTekDecoder::DumpFrame: cannot open %s (errno %d)", path.c_str(), errno);
            return false;
        }
    }
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes where it stopped, retries an
    // interrupted call and gives up on 0 or another error, leaving the file open.
    while (done < static_cast<size_t>(length)) {
        const ssize_t n = ::write(m_hDumpFile, data + done, static_cast<size_t>(length) - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool VivoTekDecoder::LoadFrame(std::vector<uint8_t>& buffer, const std::string& path)
{
    buffer.clear();
    std::string name = path;
    if (name.empty()) {
        const std::string folder = GetPrivateTempFolder();
        if (folder.empty())
            return false;
        name = folder + "/VivoCam 0.bin";
    }
    // Non-blocking, so that a FIFO in its place cannot hold the caller.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    // fstat on the open descriptor checks the very file that is then read, and the size bounds the
    // buffer before it is allocated.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxLoadedFrame;
    if (ok) {
        buffer.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        // A read of 0 before the buffer is full, as when the file shrank, fails the load.
        while (ok && done < buffer.size()) {
            const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            if (ok)
                done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    if (!ok)
        buffer.clear();
    return ok;
}

uint8_t VivoTekDecoder::Checksum(const uint8_t* data, int length)
{
    uint8_t sum = 0;
    // Sums modulo 256: bytes 200 and 100 give 44; null data or a non-positive length gives 0.
    for (int i = 0; data && i < length; ++i)
        sum = static_cast<uint8_t>(sum + data[i]);
    return sum;
}

bool CKDVivoTekVideoDecoder::Initialize(int width, int height)
{
    // Maps the selected output format to the library's format code, with any other value giving 1;
    // line doubling is passed as 0.
    const int sdkFormat = m_nOutputFormat == static_cast<int>(OUTPUT_FORMAT_RGB24)   ? 3
                          : m_nOutputFormat == static_cast<int>(OUTPUT_FORMAT_RGB32) ? 4
                                                                                    : 1;
    if (!m_decoder.Initialize(m_dwFourCC, width, height, sdkFormat, 0))
        return false;
    m_nWidth = width;
    m_nHeight = height;
    // Set only on success, so DecodeFrame refuses every frame after a failed Initialize.
    m_bReady = true;
    return true;
}

bool CKDVivoTekVideoDecoder::IsOutputFormatSupported(int format)
{
    const auto f = static_cast<uint32_t>(format);
    return f == OUTPUT_FORMAT_RGB24 || f == OUTPUT_FORMAT_RGB32 || f == OUTPUT_FORMAT_YUY2;
}

bool CKDVivoTekVideoDecoder::DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize)
{
    if (!m_bReady)
        return false;
    const int rowBytes = m_nWidth * OutputFormatBytesPerPixel(static_cast<uint32_t>(m_nOutputFormat));
    // dst must hold height rows of rowBytes placed dstPitch apart, computed in 64 bits: 480 rows
    // of 1920 at pitch 1920 need 921600 bytes. The inner decoder is not given dstSize.
    if (m_nHeight > 0 && (dstPitch < rowBytes || static_cast<int64_t>(dstPitch) * (m_nHeight - 1) + rowBytes > dstSize))
        return false;
    return m_decoder.DecodeFrame(data, length, dst, dstPitch);
}

bool CKDVivoTekAudioDecoder::Initialize(int channels, int rate, int bits)
{
    // The library's audio channel comes first, and the input format is stored only once that
    // succeeds.
    if (!m_decoder.AudioInit())
        return false;
    SetInputFormat(channels, rate, bits);
    return true;
}

int CKDVivoTekAudioDecoder::Decode(const uint8_t* src, int srcLen, uint8_t* dst, int dstCapacity)
{
    if (!m_bReady)
        return 0;
    // The capacity goes in through length and the written count comes back in it; a failure yields
    // 0.
    int length = dstCapacity;
    return m_decoder.AudioDecode(src, srcLen, dst, &length) ? length : 0;
}

int CKDVivoTekAudioDecoder::GetOutputFormat(int* channels, int* rate, int* bits)
{
    // The base class's answer, with its sample size replaced by m_nBits.
    const int format = CKDAudioDecoder::GetOutputFormat(channels, rate, bits);
    if (bits)
        *bits = m_nBits;
    return format;
}
