// Fuzz target: the MPEG-4 decoder given arbitrary bytes as an elementary
// stream. The headers are searched in the whole input; every piece that starts
// with a VOP start code is then decoded from a buffer of exactly its own
// length, so any read past the given length or write past the destination is
// caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mpegdec/mpegvideodecoder.h"
#include "tests/mpegdec/fuzz/fuzz_output.h"

namespace {

constexpr size_t kMaxDestination = 8u << 20;  // keep single inputs quick
constexpr int kMaxPictures = 64;

bool IsVopStart(const uint8_t* p, size_t left)
{
    return left >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB6;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1u << 20))
        return 0;
    CMpegVideoDecoder* dec = nullptr;
    CreateMpegVideoDecoder(&dec, MPEG_STREAM_MPEG4, 4, 0, nullptr);
    if (!dec)
        return 0;

    // Output format and code path from the input's length, so that the corpus
    // reaches all of them without changing its bytes.
    static const uint8_t kFormats[] = {MPEG_OUTPUT_RGB24, MPEG_OUTPUT_RGB32, MPEG_OUTPUT_YUY2,
                                       MPEG_OUTPUT_UYVY, MPEG_OUTPUT_RGB32_FLIPPED};
    const uint8_t format = kFormats[size % sizeof kFormats];
    dec->SetAcceleration(static_cast<int>((size / 5) % 2));

    MpegStreamSettings settings{};
    int32_t headerBytes = 0, consumed = 0;
    if (dec->DecodeHeaders(&settings, &headerBytes, nullptr, &consumed, data, static_cast<uint32_t>(size)) == 0) {
        MpegOutputArea area{0, 0, 0, 0, 0};
        // Level 3 also reconstructs B-VOPs.
        if (dec->SetOutputFormat(format, 3, 0, &area, nullptr, 0, nullptr, -1) == 0) {
            const int32_t row = dec->GetOutputRowBytes();
            const size_t dstSize = OutputPictureBytes(dec);
            if (dstSize > 0 && dstSize <= kMaxDestination) {
                std::vector<uint8_t> dst(dstSize);
                int pictures = 0;
                size_t i = 0;
                while (i < size && pictures < kMaxPictures) {
                    if (!IsVopStart(data + i, size - i)) {
                        ++i;
                        continue;
                    }
                    size_t end = i + 4;
                    while (end < size && !IsVopStart(data + end, size - end))
                        ++end;
                    std::vector<uint8_t> vop(data + i, data + end);
                    double t = 0;
                    MpegPictureState state{};
                    int32_t used = 0;
                    dec->DecodeFrame(&t, dst.data(), row, static_cast<uint32_t>(dst.size()), &state,
                                     static_cast<uint32_t>(vop.size()), nullptr, nullptr, &used, vop.data());
                    (void)dec->GetLastConsumedBytes();
                    int32_t cw = 0, ch = 0;
                    if (const MpegMacroblockMotion* m = dec->GetMotionVectors(&cw, &ch)) {
                        volatile int sink = 0;
                        for (int32_t k = 0; k < cw * ch; ++k)
                            sink = sink + m[k].mode;
                    }
                    ++pictures;
                    i = end;
                }
                // The whole input once more as one unit, headers in front, as a
                // recorder's key frame arrives.
                {
                    double t = 0;
                    int32_t used = 0;
                    dec->DecodeFrame(&t, dst.data(), row, static_cast<uint32_t>(dst.size()), nullptr,
                                     static_cast<uint32_t>(size), nullptr, nullptr, &used, data);
                }
                // The last picture again into a second destination.
                std::vector<uint8_t> copy(dstSize);
                dec->CopyLastPicture(copy.data(), row, static_cast<uint32_t>(copy.size()));
            }
        }
    }
    DestroyMpegVideoDecoder(dec);
    return 0;
}
