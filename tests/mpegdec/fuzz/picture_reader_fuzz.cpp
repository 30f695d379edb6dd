// Fuzz target of a reader other than MPEG-4 (the stream type is given when the
// target is built): the headers are searched in the whole input, then the
// input is cut at every picture start code and each piece decoded from a
// buffer of exactly its own length, so that AddressSanitizer catches any read
// past the given length or write past the destination. The intermediate
// format (stream types 5 and up) is read picture after picture, each piece
// starting where the last one ended. Every picture is also re-coded through
// one of the library's writers (the input's last byte picks which) into a
// write buffer of a small size, so that the writers meet what the readers make
// of any input and a write past the writer's capacity shows up as well.
// MPEG-1/2: a piece may also hold the picture after it, so that a field pair
// is read as one picture, and the MPEG-2 writer may write field pairs.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mpegdec/mpegvideodecoder.h"
#include "tests/mpegdec/fuzz/fuzz_output.h"

#ifndef FUZZ_STREAM_TYPE
#error FUZZ_STREAM_TYPE must name the stream type
#endif

namespace {

constexpr size_t kMaxDestination = 8u << 20;
constexpr int kMaxPictures = 64;

// Output types to re-code into, with the settings' modeFlag: MPEG-1, MPEG-2,
// H.261, H.263, MPEG-4 (standard and private syntax), texture copy, JPEG, the
// intermediate format.
struct Output {
    int type;
    int modeFlag;
};
constexpr Output kOutputs[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 2}, {5, 0}, {8, 0}, {9, 0}};

// A picture starts here: H.263's start code (16 zero bits, 1000 00), H.261's
// on a byte boundary (15 zero bits, a one, four zeros), MPEG picture start
// codes 00 00 01 00.
bool IsPictureStart(const uint8_t* p, size_t left)
{
    if (left < 4 || p[0] != 0)
        return false;
    if (FUZZ_STREAM_TYPE == MPEG_STREAM_H261)
        return p[1] == 0x01 && (p[2] & 0xF0) == 0x00;
    if (p[1] != 0)
        return false;
    if (FUZZ_STREAM_TYPE == MPEG_STREAM_H263)
        return (p[2] & 0xFC) == 0x80;
    return p[2] == 1 && p[3] == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1u << 20))
        return 0;
    CMpegVideoDecoder* dec = nullptr;
    const Output& output = kOutputs[data[size - 1] % (sizeof kOutputs / sizeof kOutputs[0])];
    CreateMpegVideoDecoder(&dec, FUZZ_STREAM_TYPE, output.type, output.modeFlag, nullptr);
    if (!dec)
        return 0;
    dec->SetFieldPairs((data[size - 1] & 32) != 0); // MPEG-2 output as field pairs
    MpegStreamSettings settings{};
    int32_t headerBytes = 0, consumed = 0;
    if (dec->DecodeHeaders(&settings, &headerBytes, nullptr, &consumed, data, static_cast<uint32_t>(size)) == 0) {
        MpegOutputArea area{static_cast<int8_t>(size % 10), 0, 0, 0, 0};
        const uint8_t format = size % 2 ? MPEG_OUTPUT_RGB24 : MPEG_OUTPUT_YUY2;
        if (dec->SetOutputFormat(format, 3, 3, &area, nullptr, 0, nullptr, -1) == 0) {
            const int32_t row = dec->GetOutputRowBytes();
            const size_t dstSize = OutputPictureBytes(dec);
            if (dstSize > 0 && dstSize <= kMaxDestination) {
                std::vector<uint8_t> dst(dstSize);
                // Sometimes too small for a picture: the writer must stop at its end.
                std::vector<uint8_t> written(64u << (data[0] & 15));
                dec->SetWriteBufferSize(static_cast<uint32_t>(written.size()));
                int pictures = 0;
                constexpr bool kSequential = FUZZ_STREAM_TYPE >= 5;
                for (size_t i = 0; kSequential && i < size && pictures < kMaxPictures; ++pictures) {
                    std::vector<uint8_t> piece(data + i, data + size);
                    double t = 0;
                    int32_t used = 0, counts[8] = {};
                    dec->DecodeFrame(&t, dst.data(), row, static_cast<uint32_t>(dst.size()), nullptr,
                                     static_cast<uint32_t>(piece.size()), counts, written.data(), &used,
                                     piece.data());
                    if (used <= 0)
                        break;
                    i += static_cast<size_t>(used);
                }
                for (size_t i = 0; !kSequential && i < size && pictures < kMaxPictures;) {
                    if (!IsPictureStart(data + i, size - i)) {
                        ++i;
                        continue;
                    }
                    // MPEG-2 field pairs: the input's last byte decides
                    // whether a piece also holds the picture after it (the
                    // second field of a pair is read with the first).
                    const int spanned = (FUZZ_STREAM_TYPE <= MPEG_STREAM_MPEG2 && (data[size - 1] & 16)) ? 2 : 1;
                    size_t end = i + 4;
                    for (int k = 0; k < spanned; ++k) {
                        if (k)
                            end += 4;
                        while (end < size && !IsPictureStart(data + end, size - end))
                            ++end;
                    }
                    end = end < size ? end : size;
                    std::vector<uint8_t> piece(data + i, data + end);
                    double t = 0;
                    int32_t used = 0, counts[8] = {};
                    dec->DecodeFrame(&t, dst.data(), row, static_cast<uint32_t>(dst.size()), nullptr,
                                     static_cast<uint32_t>(piece.size()), counts, written.data(), &used,
                                     piece.data());
                    ++pictures;
                    i = end;
                }
            }
        }
    }
    DestroyMpegVideoDecoder(dec);
    return 0;
}
