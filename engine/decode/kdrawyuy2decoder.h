// Uncompressed YUY2 pictures (stream type 5, what backward play sends):
// height rows of whole pixel pairs ((width + 1) / 2 x 4 bytes), copied (YUY2
// out) or converted (RGB24 out).
//
// Backward play decodes MPEG-4 and H.264 in the producer into YUY2, whose
// chroma rows are the 4:2:0 picture's, each twice, with the samples in the
// picture's own range (see CKDAVCodec::Convert and the MPEG library's YUY2
// output). Told where its pictures come from (SetPictureSource, the frame's
// decoder type with PICTURE_SOURCE_FULL_RANGE for a full-range picture), the
// decoder takes the 4:2:0 picture back out and converts it as that decoder
// converts its own pictures: a picture looks the same whether play or a step
// back shows it, at any width and in either range.
#pragma once

#include <vector>

#include "engine/decode/kdavcodec.h"
#include "engine/decode/kdrawvideodecoder.h"

class CKDRawYUY2Decoder : public CKDRawVideoDecoder
{
public:
    CKDRawYUY2Decoder() : CKDRawVideoDecoder(OUTPUT_FORMAT_YUY2, OUTPUT_FORMAT_RGB24) {}

    void SetPictureSource(int nDecoderType) override { m_nSource = nDecoderType; }
    bool DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize) override;

private:
    // Converts a picture of the decoder the frames came from; false when
    // they came from none that this knows (the plain conversion then).
    bool ConvertAsItsDecoder(const uint8_t* data, uint8_t* dst, int dstPitch, int dstSize);

    int m_nSource = 0;
    std::vector<uint8_t> m_planes;  // the 4:2:0 picture taken back out
    CKDAVCodec m_codec;
};
