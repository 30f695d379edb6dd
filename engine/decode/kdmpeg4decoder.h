// MPEG-4 Part 2 video decoder (stream types 8, 11 and 12) with two back ends
// fixed at construction:
//  - the decoding kit (stream type 12): libavcodec, every frame's picture
//    shown with that frame;
//  - the MPEG video library (stream types 8 and 11): our own CMpegVideoDecoder
//    when the build has it (NORVALE_HAVE_MPEGDEC), else libavcodec behaving
//    like the library. Frames with the sequence headers (00 00 01 B0) set the
//    stream up; pictures come out one picture late, so the first frame after a
//    start, restart or frame with sequence headers shows nothing; a decoding error starts the library over and decoding
//    resumes at the next frame with sequence headers; a not-coded picture is
//    "nothing new": nothing to show, and no restart.
//    B pictures are decoded (on both) and every picture comes out once, in display
//    order, one per frame. A frame may hold several VOPs (packed B pictures:
//    a P-VOP and the B-VOP before it in one frame, a not-coded placeholder
//    VOP later); the pictures beyond the first wait in a short queue and come
//    out with the following frames.
#pragma once

#include "engine/decode/kdavcodec.h"

#include <vector>

class CMpegVideoDecoder;
struct AVFrame;

class CKDMpeg4Decoder : public CKDAVCodecVideoDecoder
{
public:
    explicit CKDMpeg4Decoder(bool bUseKit);
    ~CKDMpeg4Decoder() override;

    bool Initialize(int width, int height) override;
    // Library back end: data NULL and length 0 is a restart request (the next
    // decoded picture is again not shown).
    bool DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize) override;
    bool Uninitialize() override;

    // The library back end converts limited range only; libavcodec standing
    // in for it tells the range of its last picture.
    bool IsPictureFullRange() const override
    {
        return m_bUseKit ? CKDAVCodecVideoDecoder::IsPictureFullRange() : m_libStandIn.WroteFullRange();
    }
    bool IsKitBackEnd() const { return m_bUseKit; }
    bool IsConfigured() const { return m_bConfigured; }
    // true when the library back end runs on our own MPEG video library.
    static bool HasVideoLibrary();

private:
    // The decoding kit back end is the base's decode-and-convert path.

    // Library back end
    bool Lib_Initialize(int width, int height);
    bool Lib_DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize);
    bool CreateLibraryDecoder();
    void DestroyLibraryDecoder();
    void RecreateLibraryDecoder();
    bool HasLibraryDecoder() const;
    bool ConfigureStream(const uint8_t* data, int length);
    // One picture through the library; 0 picture written, 1 nothing new, other failure.
    int LibraryDecodePicture(const uint8_t* headers, int headerLength, const uint8_t* vop, int vopLength,
                             uint8_t* dst, int dstPitch, int dstSize);

    const bool m_bUseKit;

    CMpegVideoDecoder* m_pLibDecoder = nullptr;
    bool m_bConfigured = false;
    int m_nDecodedFrames = 0;
    // libavcodec standing in for the library: its decoder, the picture held
    // back one step, and the sequence headers to pass with the next picture.
    CKDAVCodec m_libStandIn;
    bool m_bStandInOpen = false;
    AVFrame* m_pHeldPicture = nullptr;
    std::vector<uint8_t> m_pendingHeaders;
    std::vector<uint8_t> m_packet;

    // Decoded pictures waiting for a frame of their own (packed B pictures),
    // oldest first, all written with m_queuePitch / m_queueSize.
    struct QueuedPicture {
        std::vector<uint8_t> pixels;
    };
    std::vector<QueuedPicture> m_queue;
    std::vector<std::vector<uint8_t>> m_spareBuffers;
    int m_queuePitch = 0;
    int m_queueSize = 0;
    void ClearQueue();
    // The VOPs of the last frame, the last I/P VOP decoded, and whether the
    // last frame's last VOP was a decoded reference (see Lib_DecodeFrame).
    std::vector<uint8_t> m_lastFrame;
    std::vector<uint8_t> m_lastReferenceVop;
    bool m_bLastFrameEndedOnReference = false;
    uint32_t m_nLastReferenceHeaderBits = 0; // P-VOP header length; 0 for an I-VOP
    int m_nMacroblocks = 0;
    std::vector<uint8_t> HeldReferenceVop() const;
    bool StandInShowHeldPicture(uint8_t* dst, int dstPitch, int dstSize);
    std::vector<uint8_t> TakeBuffer(size_t size);
};
