// Uncompressed pictures: height rows of OutputFormatRowBytes of the input
// format (YUY2: whole pixel pairs), top row first. Copied row by row when the
// output format is the input's own, else colour-converted into the one other
// format the input converts to.
#pragma once

#include "engine/decode/kdavcodec.h"
#include "engine/decode/kdvideodecoder.h"

class CKDRawVideoDecoder : public CKDSizedVideoDecoder
{
public:
    // The input's own format and the converted one.
    bool IsOutputFormatSupported(int format) override;
    bool DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize) override;

protected:
    CKDRawVideoDecoder(int inputFormat, int convertedFormat);

    // Writes a whole picture (rows srcRow bytes apart) in a further output
    // format the subclass supports; the sizes are already checked. false: no
    // picture written.
    virtual bool WriteOtherFormat(const uint8_t* data, long long srcRow, uint8_t* dst, int dstPitch);

private:
    const int m_nInputFormat;
    const int m_nConvertedFormat;
    CKDAVCodec m_converter;
};
