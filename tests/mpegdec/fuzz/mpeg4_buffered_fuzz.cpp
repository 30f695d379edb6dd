// Fuzz target: the buffered mode given arbitrary bytes. The input is appended
// in pieces (their size taken from the input's length), repeated until the
// stream buffer has wrapped, and pictures are decoded from the frame index
// ring whenever two are waiting or an append finds no room.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mpegdec/mpegvideodecoder.h"
#include "tests/mpegdec/fuzz/fuzz_output.h"

namespace {

constexpr size_t kMaxDestination = 8u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1u << 20))
        return 0;
    CMpegVideoDecoder* dec = nullptr;
    CreateMpegVideoDecoder(&dec, MPEG_STREAM_MPEG4, 4, 0, nullptr);
    if (!dec)
        return 0;
    static const size_t kPieces[] = {1, 7, 188, 4096, 65536, 131072};
    const size_t piece = kPieces[size % (sizeof kPieces / sizeof kPieces[0])];
    std::vector<uint8_t> dst;
    int32_t row = 0;
    bool ready = false;
    auto decode = [&]() {
        double t = 0;
        dec->DecodeFrame(&t, dst.empty() ? nullptr : dst.data(), row, static_cast<uint32_t>(dst.size()),
                         nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    };
    // Enough rounds to pass the buffer's end at least once.
    const size_t rounds = size >= (2u << 20) ? 1 : ((2u << 20) / size > 40 ? 40 : (2u << 20) / size + 1);
    size_t appended = 0;
    for (size_t round = 0; round < rounds; ++round) {
        for (size_t at = 0; at < size;) {
            const size_t n = size - at < piece ? size - at : piece;
            const int rc = dec->AppendStreamData(data + at, static_cast<int32_t>(n));
            int32_t depth = 0;
            (void)dec->GetBufferState(&depth);
            if (!ready) {
                MpegOutputArea area{0, 0, 0, 0, 0};
                if (dec->SetOutputFormat(MPEG_OUTPUT_RGB24, 3, 0, &area, nullptr, 0, nullptr, -1) == 0) {
                    row = dec->GetOutputRowBytes();
                    const size_t bytes = OutputPictureBytes(dec);
                    if (bytes > kMaxDestination)
                        break;
                    dst.assign(bytes, 0);
                    ready = true;
                }
            }
            if (ready && (depth >= 2 || rc != 0))
                decode();
            if (rc != 0 && depth < 2) {
                dec->AppendStreamData(nullptr, 0); // stuck: start over
                ready = false;
            }
            if (rc == 0)
                at += n;
            else if (depth < 2)
                at += n;
            appended += n;
            if (appended > (16u << 20))
                break;
        }
    }
    DestroyMpegVideoDecoder(dec);
    return 0;
}
