/*
 * Packs FP_MSG control records into CKDFrames for the decode thread, reads them back, and builds
 * the text shown for a play-list file that cannot be played. MakeFrame copies the whole record
 * into a frame sized exactly for it. Parse accepts a frame only when its stream type is none, the
 * payload after the media offset is exactly one record, and that payload starts with the magic.
 * ConfirmEndOfPlaying completes the end-of-playing handshake.
 */
#include "engine/render/fpmsg.h"

#include <cstring>
#include <new>

CKDFrame* FP_MSG::MakeFrame() const
{
    CKDFrame* pFrame = new (std::nothrow) CKDFrame(sizeof(FP_MSG));
    if (!pFrame)
        return nullptr;
    uint32_t nLen = 0;
    uint8_t* pData = pFrame->GetData(&nLen);
    // The payload must hold the whole record; otherwise the new frame is freed here, so no
    // half-filled control frame is returned.
    if (!pData || nLen < sizeof(FP_MSG)) {
        delete pFrame;
        return nullptr;
    }
    std::memcpy(pData, this, sizeof(FP_MSG));
    pFrame->GetInfo()->nSize = sizeof(FP_MSG);
    return pFrame;
}

bool FP_MSG::Parse(CKDFrame* pFrame, FP_MSG* pOut)
{
    if (!pFrame)
        return false;
    const FrameInfo* pInfo = pFrame->GetInfo();
    if (pInfo->nStreamType != STREAM_TYPE_NONE)
        return false;
    uint32_t nLen = 0;
    const uint8_t* pData = pFrame->GetData(&nLen);
    // The offset is checked before it is subtracted, so nLen cannot wrap: an offset of 8 on a
    // 4-byte payload would otherwise leave a huge length.
    if (!pData || pInfo->nMediaOffset > nLen)
        return false;
    pData += pInfo->nMediaOffset;
    nLen -= pInfo->nMediaOffset;
    if (nLen != sizeof(FP_MSG))
        return false;
    uint32_t dwMagic = 0;
    std::memcpy(&dwMagic, pData, sizeof(dwMagic));
    if (dwMagic != FP_MSG_MAGIC)
        return false;
    if (pOut)
        std::memcpy(static_cast<void*>(pOut), pData, sizeof(FP_MSG));
    return true;
}

void FP_MSG::ConfirmEndOfPlaying(const FP_MSG& msg)
{
    if (msg.nType == FP_MSG_END_OF_PLAYING && msg.pEndOfPlaying)
        msg.pEndOfPlaying->store(msg.nEndSerial, std::memory_order_release);
}

CKDFrame* MakeControlFrame(uint32_t nType, int32_t nParam, uint32_t nParam2)
{
    FP_MSG msg;
    msg.nType = nType;
    msg.nParam = nParam;
    msg.nParam2 = nParam2;
    return msg.MakeFrame();
}

std::string FileProblemText(uint32_t nProblem, uint32_t fccVideo, const std::string& strRecorder)
{
    switch (nProblem) {
    case FILE_PROBLEM_CANNOT_READ: return "cannot be read";
    case FILE_PROBLEM_NOT_A_RECORDING: return "not a recording";
    case FILE_PROBLEM_DAMAGED: return "damaged, no pictures";
    case FILE_PROBLEM_NO_ANSWER: return (strRecorder.empty() ? "the recorder" : strRecorder) + " does not answer";
    case FILE_PROBLEM_UNKNOWN_VIDEO: {
        // The FourCC as the file spells it ("H264", "XVID"); one with bytes
        // that are no letters (a raw video's 0) is left out.
        std::string fcc;
        // Lowest byte first, as a FourCC is stored; any unprintable byte drops the whole code
        // rather than showing part of it.
        for (int i = 0; i < 4; ++i) {
            const char c = static_cast<char>((fccVideo >> (8 * i)) & 0xFF);
            if (c < 0x20 || c > 0x7E) {
                fcc.clear();
                break;
            }
            fcc += c;
        }
        return fcc.empty() ? "its video is not one the player plays"
                           : "its video (" + fcc + ") is not one the player plays";
    }
    default: return "";
    }
}

std::string FileProblemMessage(const std::string& strPath, uint32_t nProblem, uint32_t fccVideo,
                               const std::string& strRecorder)
{
    // Local paths and recorder paths (\\host\share\...) alike.
    const size_t cut = strPath.find_last_of("/\\");
    // With no separator the whole path is kept; "C:\rec\a.kd" gives "a.kd".
    const std::string name = cut == std::string::npos ? strPath : strPath.substr(cut + 1);
    return "Cannot play " + name + ": " + FileProblemText(nProblem, fccVideo, strRecorder);
}
