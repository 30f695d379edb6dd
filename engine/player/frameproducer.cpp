// The producer thread of a player: walks the play list, reads frames forward
// or backward, applies seeks and the play window, regroups frames by group of
// pictures where the direction or the codec asks for it, and queues every
// frame, with the in-band control records between them, for the render.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "engine/player/kdplayer.h"
#include "engine/decode/kdavcodec.h"
#include "engine/decode/kdvideodecoder.h"
#include "engine/render/kdvideorender.h"
#include "platform/core/trace.h"

namespace {

constexpr uint32_t kQueueSlice = 1000;  // ms per Put attempt
bool IsAudio(const FrameInfo* pInfo)
{
    return IsAudioStreamType(static_cast<uint32_t>(pInfo->nStreamType));
}

// A deep copy of a frame (descriptor and payload); null when memory is short.
CKDFrame* CopyFrame(CKDFrame* pFrame)
{
    uint32_t nLen = 0;
    const uint8_t* pData = pFrame->GetData(&nLen);
    CKDFrame* pCopy = new (std::nothrow) CKDFrame(nLen);
    if (!pCopy)
        return nullptr;
    uint32_t nCopyLen = 0;
    uint8_t* pCopyData = pCopy->GetData(&nCopyLen);
    if (nLen != nCopyLen) {
        delete pCopy;
        return nullptr;
    }
    if (nLen)
        std::memcpy(pCopyData, pData, nLen);
    *pCopy->GetInfo() = *pFrame->GetInfo();
    return pCopy;
}

// Keeps of a frame's media data only [from, to) (offsets into the media
// data), and whatever precedes the media data (a frame header). False when
// memory is short.
bool KeepMedia(CKDFrame* pFrame, uint32_t from, uint32_t to)
{
    uint32_t nLen = 0;
    const uint8_t* pData = pFrame->GetData(&nLen);
    const uint32_t nOffset = pFrame->GetInfo()->nMediaOffset;
    if (!pData || nOffset > nLen || from > to || to > nLen - nOffset)
        return false;
    const uint32_t nNewLen = nOffset + (to - from);
    std::unique_ptr<uint8_t[]> pNew(new (std::nothrow) uint8_t[nNewLen ? nNewLen : 1]);
    if (!pNew)
        return false;
    std::memcpy(pNew.get(), pData, nOffset);
    std::memcpy(pNew.get() + nOffset, pData + nOffset + from, to - from);
    pFrame->SetData(std::move(pNew), nNewLen);
    pFrame->GetInfo()->nSize = nNewLen;
    return true;
}

// One VOP (00 00 01 B6) of a frame's media data.
struct Vop {
    uint32_t pos = 0;  // offset in the media data
    uint32_t len = 0;  // up to the next VOP or the end
    int type = -1;     // vop_coding_type: 0 I, 1 P, 2 B, 3 S
    // A VOP of at most 8 bytes is a not-coded placeholder (a packed
    // stream's stand-in for the reference shown late): any coded picture
    // is longer.
    bool Placeholder() const { return len <= 8; }
};

std::vector<Vop> VopsOf(CKDFrame* pFrame, uint32_t* pMediaLen)
{
    std::vector<Vop> vops;
    *pMediaLen = 0;
    uint32_t nLen = 0;
    const uint8_t* pData = pFrame->GetData(&nLen);
    const uint32_t nOffset = pFrame->GetInfo()->nMediaOffset;
    if (!pData || nOffset >= nLen)
        return vops;
    const uint8_t* m = pData + nOffset;
    const uint32_t n = nLen - nOffset;
    *pMediaLen = n;
    for (uint32_t i = 0; i + 4 < n; ++i) {
        if (m[i] == 0 && m[i + 1] == 0 && m[i + 2] == 1 && m[i + 3] == 0xB6) {
            if (!vops.empty())
                vops.back().len = i - vops.back().pos;
            vops.push_back(Vop{i, 0, m[i + 4] >> 6});
            i += 3;
        }
    }
    if (!vops.empty())
        vops.back().len = n - vops.back().pos;
    return vops;
}

// A frame of B-VOPs or placeholders only (no picture the next ones refer to).
bool HoldsNoReference(CKDFrame* pFrame, bool* pHasB)
{
    uint32_t n = 0;
    const std::vector<Vop> vops = VopsOf(pFrame, &n);
    if (vops.empty())
        return false;
    for (const Vop& v : vops) {
        if (v.type == 2)
            *pHasB = true;
        else if (!v.Placeholder())
            return false;
    }
    return true;
}

// The B pictures that open a group (stream order, key frame first): shown
// before its key frame and predicted from the last picture of the group
// before. With a packed stream the first of them sits in the key frame
// behind its I-VOP (`bPackedB`); the frames after the key frame up to
// `nEnd` hold B-VOPs or not-coded placeholders only. Nothing is found
// (bHasB false) when the group does not begin with an I-VOP key frame or
// has no such B pictures.
struct OpenGroupLead {
    std::vector<Vop> keyVops;
    uint32_t nKeyLen = 0;
    size_t nEnd = 1;
    bool bPackedB = false;
    bool bHasB = false;
};

OpenGroupLead FindOpenGroupLead(const std::vector<CKDFrame*>& group)
{
    OpenGroupLead lead;
    CKDFrame* pKey = group.empty() ? nullptr : group.front();
    if (!pKey || !(pKey->GetInfo()->dwFlags & FRAME_FLAG_KEY))
        return lead;
    lead.keyVops = VopsOf(pKey, &lead.nKeyLen);
    if (lead.keyVops.empty() || lead.keyVops[0].type != 0)
        return lead;
    lead.bPackedB = lead.keyVops.size() > 1 && lead.keyVops[1].type == 2;
    lead.bHasB = lead.bPackedB;
    while (lead.nEnd < group.size() && group[lead.nEnd] && HoldsNoReference(group[lead.nEnd], &lead.bHasB))
        ++lead.nEnd;
    return lead;
}

// The copy that closes an MPEG-4 group only brings out the picture the
// decoder holds back. Stream headers in it (a group of one key frame that
// carries them) would start the decoder over and lose that picture: the copy
// keeps only its picture data. False when memory is short.
bool DropStreamHeaders(CKDFrame* pFrame)
{
    uint32_t n = 0;
    const std::vector<Vop> vops = VopsOf(pFrame, &n);
    if (vops.empty() || vops.front().pos == 0)
        return true;  // no headers, or headers only: nothing to bring out either way
    return KeepMedia(pFrame, vops.front().pos, n);
}

}  // namespace

uint32_t FrameProducerProc(CKDPlayer* pPlayer)
{
    if (!pPlayer)
        return static_cast<uint32_t>(-1);
    pPlayer->ProducerMain();
    return 0;
}

// ---------------------------------------------------------------------------
// Waiting and delivering

void CKDPlayer::WaitWhilePaused()
{
    if (m_hRunEvent.IsSet())
        return;
    while (m_hAliveEvent.IsSet() && !IsStopRequested()) {
        if (m_hRunEvent.IsSet()) {
            m_nProducerState = 1;
            return;
        }
        m_nProducerState = 2;
        Waitable::WaitAny({&m_hRunEvent, &m_hStopEvent}, 100);
    }
}

bool CKDPlayer::DeliverFrameToRender(CKDFrame* pFrame)
{
    if (!pFrame || IsStopRequested())
        return false;
    for (;;) {
        if (m_frameQueue.Put(pFrame, kQueueSlice))
            return true;
        if (IsStopRequested() || m_hSeekEvent.IsSet())
            break;
        if (!m_hRunEvent.IsSet())
            WaitWhilePaused();
        else if (!m_frameQueue.IsEnabled())
            Waitable::WaitAny({&m_hSeekEvent, &m_hStopEvent}, 10);  // a seek is on its way
    }
    TraceF("DeliverFrameToRender failed (size: %d).", static_cast<int>(pFrame->GetInfo()->nSize));
    return false;
}

bool CKDPlayer::SendControlMessage(const FP_MSG& msg)
{
    CKDFrame* pFrame = msg.MakeFrame();
    if (!pFrame)
        return false;
    if (!DeliverFrameToRender(pFrame)) {
        delete pFrame;
        return false;
    }
    return true;
}

bool CKDPlayer::SendControlMessage(uint32_t nType, int32_t nParam, uint32_t nParam2)
{
    FP_MSG msg;
    msg.nType = nType;
    msg.nParam = nParam;
    msg.nParam2 = nParam2;
    return SendControlMessage(msg);
}

bool CKDPlayer::DeliverVideoFrame(CKDFrame* pFrame)
{
    FrameInfo* pInfo = pFrame->GetInfo();
    if (!IsAudio(pInfo) && m_nDirection.load() == 0) {
        // Backward: pictures at or after the turn were shown before it, and
        // those before the play window's start only served its first group.
        const int64_t llStart = m_llPlayStart.load();
        if ((m_llBackwardLimit != 0 && pInfo->llTime >= m_llBackwardLimit) ||
            (llStart != 0 && pInfo->llTime < llStart)) {
            delete pFrame;
            return true;
        }
    }
    if (!IsAudio(pInfo)) {
        bool bSizeChanged = false;
        if (pInfo->nWidth != 0 && pInfo->nWidth != m_nLastWidth) {
            m_nLastWidth = pInfo->nWidth;
            bSizeChanged = true;
        }
        if (pInfo->nHeight != 0 && pInfo->nHeight != m_nLastHeight) {
            m_nLastHeight = pInfo->nHeight;
            bSizeChanged = true;
        }
        if (static_cast<int>(pInfo->nStreamType) != m_nLastType || bSizeChanged) {
            const uint32_t nSize = (static_cast<uint32_t>(pInfo->nHeight & 0xFFFF) << 16) |
                                   static_cast<uint32_t>(pInfo->nWidth & 0xFFFF);
            SendControlMessage(FP_MSG_SET_DECODING_FORMAT, static_cast<int32_t>(pInfo->nStreamType), nSize);
            m_nLastType = static_cast<int>(pInfo->nStreamType);
        }
    }
    return DeliverFrameToRender(pFrame);
}

// ---------------------------------------------------------------------------
// Frame classification

bool CKDPlayer::ConvertLivePacket(CKDFrame* pFrame)
{
    FrameInfo* pInfo = pFrame->GetInfo();
    if (pInfo->nStreamType != STREAM_TYPE_LIVE_PACKET)
        return true;
    uint32_t nLen = 0;
    const uint8_t* pData = pFrame->GetData(&nLen);
    FrameHeader header;
    if (!pData || !ParseFrameHeader(pData, nLen, &header))
        return false;
    StreamType type = STREAM_TYPE_NONE;
    AudioCodec codec = AUDIO_CODEC_NONE;
    if (!StreamCodesFromLiveTag(header.dwStreamTag, &type, &codec)) {
        char szTag[5] = {};
        std::memcpy(szTag, pData, 4);
        for (char& c : szTag)
            if (c && (c < 0x20 || c > 0x7E))
                c = '?';
        TraceF("Unknown live stream type %x [%s] ??? SKIP...", header.dwStreamTag, szTag);
        return false;
    }
    if (type != STREAM_TYPE_AUDIO) {
        pInfo->nStreamType = type;
        pInfo->dwFlags = header.IsKeyFrame() ? (pInfo->dwFlags | FRAME_FLAG_KEY) : (pInfo->dwFlags & ~FRAME_FLAG_KEY);
        pInfo->llTime = header.llTime;
        pInfo->nWidth = header.nWidth;
        pInfo->nHeight = header.nHeight;
        return true;
    }
    // Audio: the samples start behind the 64-byte audio header.
    if (!ParseAudioFrameHeader(pData, nLen, &header))
        return false;
    pInfo->nStreamType = STREAM_TYPE_AUDIO;
    pInfo->nSubType = codec;
    pInfo->dwFlags = 0;
    pInfo->llTime = header.llTime;
    pInfo->nWidth = header.nWidth;
    pInfo->nHeight = header.nHeight;
    pInfo->nSampleRate = header.nSampleRate;
    pInfo->wBitsPerSample = header.nBitsPerSample;
    pInfo->wChannels = header.nChannels;
    pInfo->nDecoderType = AudioDecoderTypeFromCodec(codec);
    pInfo->nMediaOffset = FRAME_HEADER_AUDIO_SIZE;
    return true;
}

bool CKDPlayer::NormalizeVideoFrame(CKDFrame* pFrame)
{
    FrameInfo* pInfo = pFrame->GetInfo();
    uint32_t nDecoderType = 0;
    switch (pInfo->nStreamType) {
    case STREAM_TYPE_ZIKD: nDecoderType = STREAM_TYPE_MJPEG; break;
    case STREAM_TYPE_ZKD3: nDecoderType = STREAM_TYPE_MPEG4; break;
    case STREAM_TYPE_Z263: nDecoderType = STREAM_TYPE_H263; break;
    case STREAM_TYPE_ZMP4: nDecoderType = STREAM_TYPE_ZMP4; break;
    case STREAM_TYPE_Z264: nDecoderType = STREAM_TYPE_Z264; break;
    case STREAM_TYPE_ZXPG: nDecoderType = STREAM_TYPE_ZXPG; break;
    case STREAM_TYPE_ZV3K:
    case STREAM_TYPE_ZV6K:
    case STREAM_TYPE_ZV7K: nDecoderType = pInfo->nDecoderType; break;
    default: return true;
    }
    uint32_t nLen = 0;
    const uint8_t* pData = pFrame->GetData(&nLen);
    FrameHeader header;
    // A payload too short for its header keeps its descriptor; the render
    // drops it when it finds no media data.
    if (pData && ParseFrameHeader(pData, nLen, &header)) {
        pInfo->nMediaOffset = FRAME_HEADER_SIZE;
        if (header.dwExtraBytes != 0 && header.dwExtraBytes < nLen &&
            FRAME_HEADER_SIZE + header.dwExtraBytes <= nLen)
            pInfo->nMediaOffset = FRAME_HEADER_SIZE + header.dwExtraBytes;
        pInfo->nWidth = header.nWidth;
        pInfo->nHeight = header.nHeight;
    }
    pInfo->nDecoderType = nDecoderType;
    return true;
}

// ---------------------------------------------------------------------------
// Groups of pictures

bool CKDPlayer::PrepareGOPFrame(CKDFrame* pFrame)
{
    FrameInfo* pInfo = pFrame->GetInfo();
    const bool bForward = m_nDirection.load() != 0;
    uint32_t nGOPType = 0;
    uint32_t nPassType = STREAM_TYPE_YUY2;
    bool bShift = false;
    if (pInfo->nStreamType == STREAM_TYPE_MPEG4 || pInfo->nDecoderType == STREAM_TYPE_MPEG4) {
        nGOPType = STREAM_TYPE_MPEG4;
        if (bForward)
            nPassType = STREAM_TYPE_MPEG4;
        bShift = true;
    } else if (!bForward) {
        switch (pInfo->nStreamType) {
        case STREAM_TYPE_ZMP4:
        case STREAM_TYPE_Z264:  // frame by frame, newest first, its pictures would be wrong
        case STREAM_TYPE_ZV3K:
        case STREAM_TYPE_ZV6K:
        case STREAM_TYPE_ZV7K: nGOPType = pInfo->nStreamType; break;
        default: break;
        }
    }
    if (nGOPType == 0)
        return false;  // delivered frame by frame; the collected group keeps its own settings
    m_bGOPShift = bShift;
    m_bGOPDecode = nGOPType != nPassType;

    int nWidth = pInfo->nWidth ? pInfo->nWidth : m_nLastWidth;
    int nHeight = pInfo->nHeight ? pInfo->nHeight : m_nLastHeight;
    if (m_bGOPDecode) {
        if (m_pGOPDecoder && m_nGOPDecoderType != static_cast<int>(nGOPType))
            m_pGOPDecoder.reset();
        if (!m_pGOPDecoder) {
            std::unique_ptr<CKDVideoDecoder> pDecoder(CreateVideoDecoder(static_cast<int>(nGOPType)));
            if (pDecoder) {
                const int formats[1] = {static_cast<int>(OUTPUT_FORMAT_YUY2)};
                pDecoder->SelectOutputFormat(formats, 1, nullptr);
                pDecoder->Initialize(nWidth, nHeight);
                m_pGOPDecoder = std::move(pDecoder);
                m_nGOPDecoderType = static_cast<int>(nGOPType);
                m_nGOPWidth = nWidth;
                m_nGOPHeight = nHeight;
            }
        }
    }
    AddToGOP(pFrame, bForward);
    return true;
}

void CKDPlayer::AddToGOP(CKDFrame* pFrame, bool bForward)
{
    const bool bKey = (pFrame->GetInfo()->dwFlags & FRAME_FLAG_KEY) != 0;
    if (bForward) {
        if (bKey) {
            FlushGOP(true);
            // The group this key frame opens follows skipped frames: its
            // leading B pictures are left out, as in the first group.
            if (m_bFramesSkipped.exchange(false))
                m_bGOPReferenceSeen = false;
        }
        m_arrGOP.push_back(pFrame);
    } else {
        // Frames arrive newest first; the key frame closes the group.
        m_arrGOP.push_back(pFrame);
        if (bKey)
            FlushGOP(false);
    }
}

void CKDPlayer::FlushGOP(bool bForward)
{
    int n = static_cast<int>(m_arrGOP.size());
    if (n == 0)
        return;
    if (!bForward && m_bGOPShift) {
        FlushMpeg4GOPBackward();
        return;
    }

    // Forward MPEG-4: the first group of a file or after a seek has no
    // group before it, so the B pictures that open it have lost their
    // earlier reference; they are left out (as backward play, which has
    // nothing to decode them with either, and FFmpeg do).
    if (bForward && m_bGOPShift) {
        DropUnreferencedLead();
        n = static_cast<int>(m_arrGOP.size());
        if (n == 0)
            return;
    }

    // 1. Forward MPEG-4: shift the time stamps by one frame. Each picture
    //    carries the descriptor of the one before it (the decoder shows a
    //    picture one frame late), and a copy of the newest frame brings out
    //    the last one. (Backward MPEG-4 is decoded above.)
    if (m_bGOPShift) {
        CKDFrame* pCopy = m_arrGOP[n - 1] ? CopyFrame(m_arrGOP[n - 1]) : nullptr;
        if (pCopy && DropStreamHeaders(pCopy))
            m_arrGOP.push_back(pCopy);
        else
            delete pCopy;
        FrameInfo prev{};
        bool bHavePrev = false;
        for (int k = 0; k < n; ++k) {
            CKDFrame* pFrame = m_arrGOP[k];
            if (!pFrame)
                continue;
            FrameInfo* pInfo = pFrame->GetInfo();
            const FrameInfo own = *pInfo;
            if (bHavePrev && prev.llTime != 0) {
                *pInfo = prev;
                pInfo->nSize = own.nSize;
            }
            prev = own;
            bHavePrev = true;
        }
        n = static_cast<int>(m_arrGOP.size());
    }

    // 2. Decode the group in the producer (stream order) into YUY2 pictures.
    if (m_bGOPDecode) {
        for (int j = 0; j < n; ++j) {
            const int idx = bForward ? j : n - 1 - j;
            if (m_arrGOP[idx]) {
                CKDFrame* pPicture = DecodeGOPPicture(m_arrGOP[idx]);
                delete m_arrGOP[idx];
                m_arrGOP[idx] = pPicture;
            }
        }
    }

    // 3. Deliver in array order (backward: newest first).
    for (CKDFrame*& pFrame : m_arrGOP) {
        if (pFrame && !DeliverVideoFrame(pFrame))
            delete pFrame;
        pFrame = nullptr;
    }
    m_arrGOP.clear();
}

CKDFrame* CKDPlayer::DecodeGOPPicture(CKDFrame* pFrame)
{
    const FrameInfo* pInfo = pFrame->GetInfo();
    CKDVideoDecoder* pDecoder = m_pGOPDecoder.get();
    int nWidth = pInfo->nWidth, nHeight = pInfo->nHeight;
    if (nWidth > 2000 || nHeight > 2000)
        nWidth = nHeight = 0;
    if (pDecoder) {
        if (nWidth <= 0)
            nWidth = pDecoder->GetWidth();
        if (nHeight <= 0)
            nHeight = pDecoder->GetHeight();
    }
    uint32_t nLen = 0;
    const uint8_t* pData = pFrame->GetData(&nLen);
    if (!pDecoder || !pData || pInfo->nMediaOffset >= nLen || nWidth <= 0 || nHeight <= 0 || nWidth > 4096 ||
        nHeight > 4096)
        return nullptr;
    const int nBytes = pDecoder->GetFrameBytes(nWidth, nHeight);
    if (nBytes <= 0)
        return nullptr;
    // With slack after the last row libswscale packs the picture straight
    // into it (at a D1 size in a third of the time it takes through its
    // padded buffer and a copy).
    const int nSize = nBytes + CKDAVCodec::kConvertSlack;
    auto pBuffer = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[nSize]);
    if (!pBuffer || !pDecoder->DecodeFrame(pData + pInfo->nMediaOffset, static_cast<int>(nLen - pInfo->nMediaOffset),
                                           pBuffer.get(), nBytes / nHeight, nSize))
        return nullptr;
    CKDFrame* pPicture = new (std::nothrow) CKDFrame(0);
    if (!pPicture)
        return nullptr;
    FrameInfo* pOut = pPicture->GetInfo();
    *pOut = *pInfo;
    pOut->nStreamType = STREAM_TYPE_YUY2;
    // Names the decoder that made the picture (a .kd3 frame carries none)
    // and the range of its samples: the render converts it as that decoder
    // converts its own.
    pOut->nDecoderType = static_cast<uint32_t>(m_nGOPDecoderType) |
                         (pDecoder->IsPictureFullRange() ? static_cast<uint32_t>(PICTURE_SOURCE_FULL_RANGE) : 0u);
    pOut->nSubType = 0;
    pOut->dwFlags |= FRAME_FLAG_KEY;
    pOut->nMediaOffset = 0;
    pOut->nSize = static_cast<uint32_t>(nBytes);
    pOut->nWidth = nWidth;
    pOut->nHeight = nHeight;
    pPicture->SetData(std::move(pBuffer), static_cast<uint32_t>(nBytes));
    return pPicture;
}

// Backward MPEG-4 (decoded here, delivered newest first). The decoder shows
// each reference picture one frame late and a B picture at once, so a group
// decoded in stream order gives its pictures in display order. Frame times
// run in stream order; pictures take them in display order: of the times
// read so far, a group's pictures take the latest ones not yet given out.
//
// An open group (as ordinary encoders write them) begins with B frames
// right after its key frame: shown before it and predicted from the last
// picture of the group before, which backward play has not decoded yet.
// Those frames, behind a copy of the key frame without stream headers (so
// that the decoder is not started over), go to the group read next and are
// decoded after it: the copy brings out that group's last reference, the B
// pictures follow. A packed stream carries the first of them inside the key
// frame, behind its I-VOP; the key frame keeps only the headers and I-VOP.
void CKDPlayer::FlushMpeg4GOPBackward()
{
    std::vector<CKDFrame*> group(m_arrGOP.rbegin(), m_arrGOP.rend());  // stream order
    m_arrGOP.clear();
    uint32_t nMediaLen = 0;
    for (CKDFrame* pFrame : group)
        if (pFrame && !VopsOf(pFrame, &nMediaLen).empty())  // a frame of stream headers shows nothing
            m_arrGOPTimes.push_back(pFrame->GetInfo()->llTime);
    std::vector<CKDFrame*> carriedIn;
    carriedIn.swap(m_arrGOPCarry);

    std::vector<CKDFrame*> carryOut;
    CKDFrame* pKey = group.front();
    const OpenGroupLead lead = FindOpenGroupLead(group);
    if (lead.bHasB) {
        CKDFrame* pCopy = CopyFrame(pKey);
        if (pCopy && KeepMedia(pCopy, lead.keyVops[0].pos, lead.nKeyLen) &&
            (!lead.bPackedB || KeepMedia(pKey, 0, lead.keyVops[1].pos))) {
            carryOut.push_back(pCopy);
            carryOut.insert(carryOut.end(), group.begin() + 1, group.begin() + static_cast<long>(lead.nEnd));
            group.erase(group.begin() + 1, group.begin() + static_cast<long>(lead.nEnd));
        } else {
            delete pCopy;
        }
    }

    if (!carriedIn.empty()) {
        group.insert(group.end(), carriedIn.begin(), carriedIn.end());
    } else if (group.back()) {
        // The newest frame once more brings out the picture held back.
        CKDFrame* pCopy = CopyFrame(group.back());
        if (pCopy && DropStreamHeaders(pCopy))
            group.push_back(pCopy);
        else
            delete pCopy;
    }

    std::vector<CKDFrame*> pictures;
    for (CKDFrame*& pFrame : group) {
        if (!pFrame)
            continue;
        if (CKDFrame* pPicture = DecodeGOPPicture(pFrame))
            pictures.push_back(pPicture);
        delete pFrame;
        pFrame = nullptr;
    }
    std::sort(m_arrGOPTimes.begin(), m_arrGOPTimes.end());
    const size_t m = std::min(pictures.size(), m_arrGOPTimes.size());
    const size_t nFirstTime = m_arrGOPTimes.size() - m;
    for (size_t k = 0; k < m; ++k)
        pictures[pictures.size() - m + k]->GetInfo()->llTime = m_arrGOPTimes[nFirstTime + k];
    m_arrGOPTimes.resize(nFirstTime);
    for (auto it = pictures.rbegin(); it != pictures.rend(); ++it)
        if (!DeliverVideoFrame(*it))
            delete *it;
    m_arrGOPCarry = std::move(carryOut);
}

// A group decoded as a whole needs its frames after the seek's time too
// (with B pictures, frames later in the stream show pictures before that
// time): the reader moves on to the next key frame and backward reading
// starts just before it. The pictures at or after the seek's time were
// shown already; the backward limit keeps them back.
void CKDPlayer::StandAfterGroup(CKDMediaSrc* pSource)
{
    for (;;) {
        std::unique_ptr<CKDFrame> pFrame(pSource->ReadNextFrame(0, false));
        if (!pFrame)
            return;  // the end: backward reading starts at the last frame
        const FrameInfo* pInfo = pFrame->GetInfo();
        if (!IsAudio(pInfo) && pInfo->nStreamType != STREAM_TYPE_NONE && (pInfo->dwFlags & FRAME_FLAG_KEY))
            break;
    }
    delete pSource->ReadPrevFrame(0, false);  // the key frame: the next read gives the one before it
}

void CKDPlayer::DropUnreferencedLead()
{
    const bool bReferenceBefore = m_bGOPReferenceSeen;
    const OpenGroupLead lead = FindOpenGroupLead(m_arrGOP);
    if (!lead.keyVops.empty() && lead.keyVops[0].type == 0)
        m_bGOPReferenceSeen = true;  // the groups after this one have theirs
    if (bReferenceBefore || !lead.bHasB)
        return;
    if (lead.bPackedB && !KeepMedia(m_arrGOP.front(), 0, lead.keyVops[1].pos))
        return;
    // Frames of B-VOPs go; a not-coded placeholder stays, it brings out the
    // key frame's picture in its turn.
    for (size_t k = 1; k < lead.nEnd; ++k) {
        bool bHasB = false;
        HoldsNoReference(m_arrGOP[k], &bHasB);
        if (bHasB) {
            delete m_arrGOP[k];
            m_arrGOP[k] = nullptr;
        }
    }
    m_arrGOP.erase(std::remove(m_arrGOP.begin(), m_arrGOP.end(), nullptr), m_arrGOP.end());
}

void CKDPlayer::ClearGOP()
{
    m_bGOPReferenceSeen = false;
    m_bFramesSkipped = false;
    for (CKDFrame* pFrame : m_arrGOP)
        delete pFrame;
    m_arrGOP.clear();
    for (CKDFrame* pFrame : m_arrGOPCarry)
        delete pFrame;
    m_arrGOPCarry.clear();
    m_arrGOPTimes.clear();
}

// ---------------------------------------------------------------------------
// The thread

CKDMediaSrc* CKDPlayer::ProducerListItem(int i) const
{
    return i >= 0 && i < static_cast<int>(m_producerList.size()) ? m_producerList[static_cast<size_t>(i)] : nullptr;
}

int CKDPlayer::ProducerFileIndex(int i) const
{
    return i >= 0 && i < static_cast<int>(m_producerFileIndex.size()) ? m_producerFileIndex[static_cast<size_t>(i)]
                                                                       : -1;
}

bool CKDPlayer::StepProducerIndex(int* pIndex, bool bForward) const
{
    const int nCount = static_cast<int>(m_producerList.size());
    const int i = std::clamp(*pIndex + (bForward ? 1 : -1), -1, nCount);
    *pIndex = i;
    return i >= 0 && i < nCount;
}

bool CKDPlayer::TakeSeek(int* pSeekIndex, int64_t* pSeekTime)
{
    uint32_t nSerial = 0;
    {
        CAutoLock lock(m_csSeek);
        *pSeekIndex = m_nSeekIndex;
        *pSeekTime = m_llSeekTime;
        // A seek plays the list anew: a recorder that did not answer before
        // is asked again.
        m_unansweredLocations.clear();
        m_bViewNamesUnanswered = false;
        nSerial = m_nStandSerial;  // the seek taken is the last one asked for
        m_hSeekEvent.Reset();
    }
    m_frameQueue.Reset();
    if (m_pProducerRender)
        m_pProducerRender->FlushAudioQueue();
    // Frames collected before the seek are as stale as the queued ones.
    ClearGOP();
    // The format announcements may have been dropped with the queue.
    m_nLastType = 0;
    // Wherever the seek is taken (inside a file, between files, while
    // waiting at the end of the play list), the render restarts its group
    // in the direction now in effect and its time counts again.
    SendControlMessage(FP_MSG_RESTART_RENDER_GOP, m_nDirection.load(), nSerial);
    return true;
}

bool CKDPlayer::WaitEndOfPlaying(uint32_t nSerial)
{
    while (!m_hSeekEvent.IsSet()) {
        if (!m_hRunEvent.IsSet())
            WaitWhilePaused();
        if (m_nEndOfPlaying.load(std::memory_order_acquire) == nSerial || IsStopRequested())
            break;
        Waitable::WaitAny({&m_hSeekEvent, &m_hStopEvent}, 20);
    }
    return m_hSeekEvent.IsSet();
}

CKDMediaSrc* CKDPlayer::OpenPlayListSource(int nIndex)
{
    CKDMediaSrc* pSource = ProducerListItem(nIndex);
    if (!pSource)
        return nullptr;
    const auto unanswered = m_unansweredLocations.find(pSource->GetLocationAddress());
    if (unanswered != m_unansweredLocations.end()) {
        // Its recorder left a file before it unanswered in this play: asking
        // again would only wait out the same time-out once more, file after
        // file. It is told at once, for the same reason. While the view
        // names that file (nothing has played since), it goes on naming it,
        // where the play stopped, and only this file's row learns why.
        TraceF("Producer: the media file with index %d is not opened, its recorder did not answer before.", nIndex);
        ReportUnplayable(nIndex, pSource, FILE_PROBLEM_NO_ANSWER, 0, unanswered->second, m_bViewNamesUnanswered);
        return nullptr;
    }
    const int r = pSource->Open();
    if (IsStopRequested()) {
        // Stopped while the open waited (a recorder that does not answer):
        // nothing more is told about the file.
        if (r == KD_OK && !m_bProducerExternal)
            pSource->Close();
        return nullptr;
    }
    if (r != KD_OK) {
        TraceF("Producer failed to open the media file with index %d.", nIndex);
        // A recorder that did not answer is named as the reason: nothing
        // is known of the file itself then.
        const bool bUnanswered = r != KDERR_BAD_FORMAT && r != KDERR_NOT_SUPPORTED && pSource->LastReadUnanswered();
        const std::string strRecorder = bUnanswered ? NoteUnansweredLocation(pSource) : std::string();
        ReportUnplayable(nIndex, pSource,
                         r == KDERR_BAD_FORMAT || r == KDERR_NOT_SUPPORTED ? FILE_PROBLEM_NOT_A_RECORDING
                         : bUnanswered                                    ? FILE_PROBLEM_NO_ANSWER
                                                                          : FILE_PROBLEM_CANNOT_READ,
                         0, strRecorder);
        return nullptr;
    }
    uint32_t fccVideo = 0;
    if (pSource->GetUnknownVideo(&fccVideo)) {
        // An ordinary AVI of another codec (H.264, XVID): none of its frames
        // would give a picture, and reading them all through would keep the
        // view black and silent for as long as the file is. It is told at
        // once, as a file that does not open, and the list goes on.
        TraceF("Producer: the video of the media file with index %d is of no stream type the player knows.", nIndex);
        if (!m_bProducerExternal)
            pSource->Close();
        ReportUnplayable(nIndex, pSource, FILE_PROBLEM_UNKNOWN_VIDEO, fccVideo);
        return nullptr;
    }
    // Opened this time: what kept it from being opened before (a recorder
    // that did not answer, a file that was not there) is gone, and its row
    // loses its mark once the render plays it. A damaged stream stays told
    // until it is read with frames.
    if (const char* name = pSource->GetName()) {
        std::lock_guard<std::mutex> lock(m_csProblems);
        const auto it = m_fileProblems.find(name);
        if (it != m_fileProblems.end() && it->second.nProblem != FILE_PROBLEM_DAMAGED) {
            m_fileProblems.erase(it);
            m_bProblemCleared.store(true);
        }
    }
    return pSource;
}

std::string CKDPlayer::NoteUnansweredLocation(CKDMediaSrc* pSource)
{
    std::string strName = pSource->GetLocationName();
    std::string strLocation = pSource->GetLocationAddress();
    if (!strLocation.empty())
        m_unansweredLocations.emplace(std::move(strLocation), strName);
    return strName;
}

void CKDPlayer::ReportUnplayable(int nIndex, CKDMediaSrc* pSource, uint32_t nProblem, uint32_t fccVideo,
                                 const std::string& strRecorder, bool bKeepView)
{
    const char* name = pSource->GetName();
    SetFileProblem(name ? name : "", nProblem, fccVideo, strRecorder);
    if (!bKeepView)
        m_bViewNamesUnanswered = nProblem == FILE_PROBLEM_NO_ANSWER;
    FP_MSG msg;
    msg.nType = FP_MSG_SET_PLAYING_KDFILE;
    msg.pSource = pSource;
    msg.nParam = ProducerFileIndex(nIndex);
    msg.nParam2 = nProblem;
    msg.fccVideo = fccVideo;
    msg.bKeepView = bKeepView;
    SendControlMessage(msg);
}

void CKDPlayer::AnnounceFile(ProducerFile& file)
{
    m_bViewNamesUnanswered = false;  // the view turns to this file
    file.msgFile.nType = FP_MSG_SET_PLAYING_KDFILE;
    file.msgFile.pSource = file.pSource;
    file.msgFile.nParam = ProducerFileIndex(file.nIndex);
    file.msgInfo.nType = FP_MSG_SET_MEDIA_INFO;
    file.bHaveInfo = file.pSource->GetMediaInfo(&file.msgInfo.mediaInfo);
    SendControlMessage(file.msgFile);
    if (file.bHaveInfo) {
        m_mediaInfo = file.msgInfo.mediaInfo;
        SendControlMessage(file.msgInfo);
        m_nLastWidth = file.msgInfo.mediaInfo.nWidth;
        m_nLastHeight = file.msgInfo.mediaInfo.nHeight;
    }
    file.nSourceDirection = m_nDirection.load();
    file.pSource->SetDirection(file.nSourceDirection != 0);
    m_llBackwardLimit = 0;
    file.llSeekFloor = 0;
    file.nFrameCount = 0;
    file.bSeekedInto = false;
    file.bWindowGroupOpen = false;
}

void CKDPlayer::TakePendingSeekInFile(ProducerFile& file, ProducerSeek& seek)
{
    seek.bTaken = TakeSeek(&seek.nIndex, &seek.llTime);
    if (seek.nIndex == file.nIndex) {
        // The queue reset may have dropped the file's announcements before
        // the render took them.
        SendControlMessage(file.msgFile);
        if (file.bHaveInfo)
            SendControlMessage(file.msgInfo);
    }
}

void CKDPlayer::ApplySeekInFile(ProducerFile& file, ProducerSeek& seek, bool bForward)
{
    // A direction change arrives as a seek: read the other way from here on.
    if ((bForward ? 1 : 0) != file.nSourceDirection) {
        file.nSourceDirection = bForward ? 1 : 0;
        file.pSource->SetDirection(bForward);
    }
    file.bWindowGroupOpen = false;
    if (seek.llTime != 0) {
        file.bSeekedInto = true;
        if (bForward) {
            // Nothing before the play window's start is shown: forward play
            // from a time before it starts at it, so that the group holding
            // the start is read from its key frame.
            const int64_t llTime = std::max(seek.llTime, m_llPlayStart.load());
            file.pSource->SeekTime(llTime, true, false);
            file.llSeekFloor = llTime;
        } else {
            file.pSource->SeekTime(seek.llTime, false, false);
            file.llSeekFloor = 0;
            StandAfterGroup(file.pSource);
        }
    }
    m_llBackwardLimit = bForward ? 0 : seek.llTime;
    seek.bTaken = false;
}

CKDPlayer::ReadResult CKDPlayer::ReadUsableFrame(ProducerFile& file, bool bForward, CKDFrame** ppFrame)
{
    *ppFrame = nullptr;
    CKDFrame* pFrame = nullptr;
    if (bForward) {
        const int nSkip =
            (file.nFrameCount == 0 || !m_pProducerRender) ? 0 : m_pProducerRender->GetContinuousDropCount();
        if (nSkip != 0)
            MarkFramesSkipped();
        pFrame = file.pSource->ReadNextFrame(nSkip, nSkip != 0);
    } else {
        pFrame = file.pSource->ReadPrevFrame(0, false);
    }
    if (!pFrame)
        return ReadResult::End;  // end of the file (or an error)
    if (IsStopRequested()) {
        // Stopped while the read waited: the player may have let go of
        // everything but what this thread reads; the frame is dropped.
        delete pFrame;
        return ReadResult::End;
    }
    ++file.nFrameCount;
    FrameInfo* pInfo = pFrame->GetInfo();
    if (pInfo->nStreamType == STREAM_TYPE_NONE) {
        delete pFrame;
        return ReadResult::Skipped;
    }
    if (file.llSeekFloor != 0) {
        if (!IsAudio(pInfo) && pInfo->llTime >= file.llSeekFloor)
            file.llSeekFloor = 0;
        if (file.llSeekFloor != 0)
            pInfo->dwFlags |= FRAME_FLAG_BEFORE_SEEK;
    }
    if (IsOutsidePlayWindow(file, pInfo, bForward)) {
        delete pFrame;
        return ReadResult::Skipped;
    }
    if (!ConvertLivePacket(pFrame)) {
        delete pFrame;
        return ReadResult::Skipped;
    }
    NormalizeVideoFrame(pFrame);
    *ppFrame = pFrame;
    return ReadResult::Frame;
}

bool CKDPlayer::IsOutsidePlayWindow(ProducerFile& file, const FrameInfo* pInfo, bool bForward)
{
    const int64_t llStart = m_llPlayStart.load();
    const int64_t llEnd = m_llPlayEnd.load();
    if (llEnd != 0 && pInfo->llTime > llEnd)
        return true;
    if (llStart == 0)
        return false;
    const bool bInside = pInfo->llTime >= llStart;
    if (IsAudio(pInfo))
        return !bInside;
    // A start between key frames: the frames from the key frame before it
    // are needed to decode the pictures from the start on. Forward, the seek
    // to the start stood on that key frame and marks them as lying before
    // its target. Backward, they come after the frames of that group inside
    // the window, down to its key frame; their pictures are left out once
    // decoded.
    if (bForward)
        return !bInside && !(pInfo->dwFlags & FRAME_FLAG_BEFORE_SEEK);
    const bool bKeep = bInside || file.bWindowGroupOpen;
    file.bWindowGroupOpen = bKeep && !(pInfo->dwFlags & FRAME_FLAG_KEY);
    return !bKeep;
}

void CKDPlayer::DeliverUsableFrame(CKDFrame* pFrame)
{
    if (PrepareGOPFrame(pFrame))
        return;
    FrameInfo* pInfo = pFrame->GetInfo();
    if (pInfo->nStreamType == STREAM_TYPE_AUDIO) {
        const uint32_t nCodec = pInfo->nSubType;
        if (nCodec == AUDIO_CODEC_NONE) {
            delete pFrame;
            return;
        }
        if (nCodec >= AUDIO_CODEC_G726 && nCodec <= AUDIO_CODEC_F729)
            pInfo->nDecoderType = nCodec + 1;
    }
    if (!DeliverVideoFrame(pFrame))
        delete pFrame;
}

void CKDPlayer::PlayFile(ProducerFile& file, ProducerSeek& seek)
{
    while (m_hAliveEvent.IsSet()) {
        if (!m_hRunEvent.IsSet())
            WaitWhilePaused();
        if (IsStopRequested())
            break;
        if (m_hSeekEvent.IsSet())
            TakePendingSeekInFile(file, seek);
        const bool bForward = m_nDirection.load() != 0;
        if (seek.bTaken) {
            if (seek.nIndex != file.nIndex)
                break;
            ApplySeekInFile(file, seek, bForward);
        }
        CKDFrame* pFrame = nullptr;
        m_bProducerReading = true;  // a pause does not wait for a read (a slow recorder)
        const ReadResult r = ReadUsableFrame(file, bForward, &pFrame);
        m_bProducerReading = false;
        if (r == ReadResult::End)
            break;
        if (r == ReadResult::Frame)
            DeliverUsableFrame(pFrame);
    }
}

bool CKDPlayer::AnnounceEndOfPlaying()
{
    TraceF("Producer has finished parsing all frames, just wait until Consumer finish rendering...");
    if (++m_nEndSerial == 0)
        ++m_nEndSerial;
    FP_MSG msgEnd;
    msgEnd.nType = FP_MSG_END_OF_PLAYING;
    msgEnd.pEndOfPlaying = &m_nEndOfPlaying;
    msgEnd.nEndSerial = m_nEndSerial;
    SendControlMessage(msgEnd);
    return WaitEndOfPlaying(m_nEndSerial);
}

void CKDPlayer::ProducerMain()
{
    m_nProducerState = 1;
    m_nLastType = m_nLastWidth = m_nLastHeight = 0;
    m_mediaInfo = MediaInfo{};
    m_unansweredLocations.clear();  // a new play asks every recorder again
    m_bViewNamesUnanswered = false;
    int nFileIndex = 0;
    ProducerSeek seek;

    while (m_hAliveEvent.IsSet()) {
        if (!m_hRunEvent.IsSet())
            WaitWhilePaused();
        if (IsStopRequested())
            break;
        if (m_hSeekEvent.IsSet())
            seek.bTaken = TakeSeek(&seek.nIndex, &seek.llTime);
        if (seek.bTaken)
            nFileIndex = seek.nIndex;
        if (IsStopRequested())
            break;

        m_bProducerReading = true;
        CKDMediaSrc* pSource = OpenPlayListSource(nFileIndex);
        m_bProducerReading = false;
        if (pSource) {
            ProducerFile file;
            file.pSource = pSource;
            file.nIndex = nFileIndex;
            AnnounceFile(file);
            PlayFile(file, seek);
            if (IsStopRequested()) {
                // The file is closed here, on this thread: a close that
                // waits on a recorder's answer never runs on the window's.
                if (!m_bProducerExternal)
                    pSource->Close();
                break;
            }
            FlushGOP(m_nDirection.load() != 0);
            ClearGOP();  // nothing of a group carries over into another file
            const bool bEnded = !seek.bTaken && !m_hSeekEvent.IsSet();
            if (bEnded && pSource->LastReadUnanswered()) {
                // Its reads ended because the recorder stopped answering, not
                // at the end of the file: the view says so, whatever of it
                // was shown.
                TraceF("Producer: the recorder of the media file with index %d does not answer.", nFileIndex);
                ReportUnplayable(nFileIndex, pSource, FILE_PROBLEM_NO_ANSWER, 0, NoteUnansweredLocation(pSource));
            } else if (bEnded && file.nFrameCount == 0 && !file.bSeekedInto) {
                // Read to its end without a single frame: a recording's
                // headers over nothing, or over bytes of no frame.
                ReportUnplayable(nFileIndex, pSource, FILE_PROBLEM_DAMAGED);
            }
            pSource->Close();
        }

        if (seek.bTaken) {
            if (pSource)
                continue;  // the seek names the next file
            // A seek to an entry that is missing or cannot be played goes on
            // with the next entry in the play direction, as the walk through
            // the play list does (it never waits there for another seek).
            seek.bTaken = false;
        }
        if (StepProducerIndex(&nFileIndex, m_nDirection.load() != 0))
            continue;
        // End of the play list: wait until the render has shown everything.
        if (AnnounceEndOfPlaying())
            continue;  // a seek restarts playback
        break;
    }

    FP_MSG msgNone;
    msgNone.nType = FP_MSG_SET_PLAYING_KDFILE;
    SendControlMessage(msgNone);
    ClearGOP();
    m_nProducerState = 0;
    // A producer that ended by itself stops the player; a stopped one
    // leaves the state to the window's thread, which may already have
    // asked for the next play.
    if (!IsStopRequested())
        m_nState = 0;
    TraceF("FrameProducerProc: End thread");
    m_hProducerDone.Set();
}
