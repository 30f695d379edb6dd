/*
 * Wraps one CKDAVCodec opened for MxPEG in a heap object that the handle points at. CZXPGInit
 * creates it, CZXPGFree deletes it. Both decode functions pass the frame through DecodePicture,
 * which trims and length-checks it and decodes it, and then convert the resulting picture into the
 * caller's buffer.
 */
#include "engine/decode/zxpglib.h"

#include "engine/decode/kdavcodec.h"
#include "recording/streamtypes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <new>

namespace {

struct ZxpgDecoder
{
    CKDAVCodec codec;
    int inputBufferSize = 0;
    int outputSize = 0;
};

} // namespace

ZXPGHandle CZXPGInit(int inputBufferSize, int outputSize)
{
    if (inputBufferSize <= 0 || outputSize <= 0)
        return nullptr;
    // With nothrow, a failed allocation gives nullptr instead of throwing, and the caller gets a
    // null handle.
    auto* d = new (std::nothrow) ZxpgDecoder;
    if (!d)
        return nullptr;
    if (!d->codec.Open(AV_CODEC_ID_MXPEG, true)) {
        // The object is deleted when the codec does not open, so a failed init leaks nothing.
        delete d;
        return nullptr;
    }
    d->inputBufferSize = inputBufferSize;
    d->outputSize = outputSize;
    return d;
}

namespace {

// Decodes one frame; the new picture, or nullptr.
const AVFrame* DecodePicture(ZxpgDecoder* d, const uint8_t* input, int inputLength)
{
    // A null handle is caught here, so both decode functions return 0 for it. A frame longer than
    // the inputBufferSize given at init is refused.
    if (!d || !input || inputLength <= 0 || inputLength > d->inputBufferSize)
        return nullptr;
    // The caller closes each frame with the start of the next (FF D8); the
    // decoder needs the frame alone.
    if (inputLength >= 2 && input[inputLength - 2] == 0xFF && input[inputLength - 1] == 0xD8)
        inputLength -= 2;
    // Any result other than a finished picture yields nullptr.
    if (d->codec.Decode(input, inputLength) != CKDAVCodec::RESULT_PICTURE)
        return nullptr;
    return d->codec.Picture();
}

} // namespace

uint8_t CZXPGDecodeFrame(ZXPGHandle handle, const uint8_t* input, int inputLength, uint8_t* output, int outputSize)
{
    auto* d = static_cast<ZxpgDecoder*>(handle);
    if (!output || outputSize <= 0)
        return 0;
    const AVFrame* pic = DecodePicture(d, input, inputLength);
    // The picture must fill outputSize exactly: 640 x 480 needs 921600. long long keeps the
    // product from overflowing int.
    if (!pic || static_cast<long long>(pic->width) * pic->height * 3 != outputSize)
        return 0;
    // Rows are packed at width x 3 bytes, with no gap between them.
    return d->codec.Convert(pic, OUTPUT_FORMAT_RGB24, pic->width, pic->height, output, pic->width * 3, outputSize) ? 1
                                                                                                                  : 0;
}

uint8_t CZXPGDecodeFrameInto(ZXPGHandle handle, const uint8_t* input, int inputLength, int outputFormat, int width,
                             int height, uint8_t* output, int pitch, int outputSize)
{
    auto* d = static_cast<ZxpgDecoder*>(handle);
    // The format is checked before decoding, so a call refused for its format leaves the decoder's
    // state unchanged.
    if (!output || outputSize <= 0 ||
        (outputFormat != static_cast<int>(OUTPUT_FORMAT_RGB24) && outputFormat != static_cast<int>(OUTPUT_FORMAT_RGB32)))
        return 0;
    const AVFrame* pic = DecodePicture(d, input, inputLength);
    if (!pic || pic->width != width || pic->height != height)
        return 0;
    return d->codec.Convert(pic, outputFormat, width, height, output, pitch, outputSize) ? 1 : 0;
}

void CZXPGFree(ZXPGHandle handle)
{
    // Deleting nullptr does nothing, so freeing a null handle is harmless.
    delete static_cast<ZxpgDecoder*>(handle);
}
