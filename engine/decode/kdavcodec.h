// A libavcodec video decoder with libswscale conversion into the engine's
// output formats: the decoding kit under the H.264, MPEG-4 and MxPEG decoders.
// One object per stream, used by one thread.
#pragma once

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class CKDAVCodec
{
public:
    // Result of Decode.
    enum Result { RESULT_ERROR = -1, RESULT_NO_PICTURE = 0, RESULT_PICTURE = 1 };

    CKDAVCodec() = default;
    ~CKDAVCodec();
    CKDAVCodec(const CKDAVCodec&) = delete;
    CKDAVCodec& operator=(const CKDAVCodec&) = delete;

    // codecId is an AVCodecID. Single-threaded decoding; bLowDelay makes the
    // decoder hand out each picture with its own packet.
    bool Open(int codecId, bool bLowDelay);
    void Close();
    bool IsOpen() const { return m_pCtx != nullptr; }
    // Drops pictures held inside the decoder (references stay for P pictures
    // only until the next key picture).
    void Flush();

    // Decodes one packet. RESULT_PICTURE: Picture() holds the new picture.
    // RESULT_NO_PICTURE: the packet was taken but gave no picture (a skipped
    // or not-coded picture, or the decoder holds it back).
    Result Decode(const uint8_t* data, int length);
    const AVFrame* Picture() const { return m_pFrame; }

    // Writes pic into dst as OUTPUT_FORMAT_RGB24, _RGB32 or _YUY2, top row
    // first, rows pitch bytes apart. false when the picture is not width x
    // height, the format is unknown or dst (dstSize bytes) is too small.
    bool Convert(const AVFrame* pic, int outputFormat, int width, int height, uint8_t* dst, int pitch,
                 int dstSize);

    // Converts a packed picture (OUTPUT_FORMAT_RGB24 top row first, or
    // OUTPUT_FORMAT_YUY2) into another output format. The caller has checked
    // both buffers against width, height and the strides.
    bool ConvertPacked(const uint8_t* src, int srcStride, int srcFormat, int width, int height, uint8_t* dst,
                       int dstPitch, int dstFormat);

    // Bytes a width x height picture of the format needs at that pitch; 0 when
    // the pitch is too small for a row or the arguments are bad.
    static long long RequiredBytes(int outputFormat, int width, int height, int pitch);

private:
    AVCodecContext* m_pCtx = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
    SwsContext* m_pSws = nullptr;
    std::vector<uint8_t> m_input; // packet data with the padding libavcodec reads past the end
};
