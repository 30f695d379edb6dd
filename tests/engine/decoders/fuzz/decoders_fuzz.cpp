// The video decoders and the JPEG decoder given arbitrary bytes.
//
// Input: byte 0 picks the decoder, bytes 1 and 2 the picture size
// (2 x (8 + b) pixels each way), byte 3 the output format; the rest are
// frames separated by the four bytes "FRM!", decoded in order by one decoder.
#include "engine/decode/kdjpgutil.h"
#include "engine/decode/kdvideodecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const unsigned kTypes[] = {STREAM_TYPE_RGB24, STREAM_TYPE_YUY2, STREAM_TYPE_MJPEG, STREAM_TYPE_ZKD3,
                           STREAM_TYPE_ZMP4, STREAM_TYPE_Z264, STREAM_TYPE_ZXPG, 0};
const int kFormats[] = {static_cast<int>(OUTPUT_FORMAT_RGB24), static_cast<int>(OUTPUT_FORMAT_RGB32),
                        static_cast<int>(OUTPUT_FORMAT_YUY2)};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const unsigned type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    const int width = 2 * (8 + data[1] % 64);
    const int height = 2 * (8 + data[2] % 64);
    int format = kFormats[data[3] % 3];
    data += 4;
    size -= 4;

    std::vector<std::pair<const uint8_t*, size_t>> frames;
    size_t start = 0;
    for (size_t i = 0; i + 4 <= size; ++i) {
        if (std::memcmp(data + i, "FRM!", 4) == 0) {
            frames.emplace_back(data + start, i - start);
            start = i + 4;
            i += 3;
        }
    }
    frames.emplace_back(data + start, size - start);

    if (type == 0) {
        for (const auto& f : frames) {
            int len = 0;
            std::unique_ptr<uint8_t[]> pic(CKDJpgUtil::DecodeJPEG(f.first, static_cast<int>(f.second), nullptr, &len));
        }
        return 0;
    }
    std::unique_ptr<CKDVideoDecoder> dec(CreateVideoDecoder(type));
    if (!dec || dec->SelectOutputFormat(&format, 1, nullptr) != S_OK) {
        format = OUTPUT_FORMAT_RGB24;
        if (!dec || dec->SelectOutputFormat(&format, 1, nullptr) != S_OK)
            return 0;
    }
    dec->Initialize(width, height);
    const int pitch = width * OutputFormatBytesPerPixel(static_cast<uint32_t>(format));
    std::vector<uint8_t> dst(static_cast<size_t>(pitch) * height);
    for (const auto& f : frames)
        dec->DecodeFrame(f.first, static_cast<int>(f.second), dst.data(), pitch, static_cast<int>(dst.size()));
    return 0;
}
