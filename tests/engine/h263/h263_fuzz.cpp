// Fuzz target: any bytes as H.263 pictures for a QCIF decoder, one picture
// per input, then the same input once more as the next picture.
#include "engine/decode/h263decodercore.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static CH263DecoderCore core;
    static bool ready = core.Initialize(176, 144) == 0;
    if (!ready)
        return 0;
    static std::vector<uint8_t> out(176 * 144 * 2);
    // A private copy, so that a read beyond the input is seen as one.
    std::vector<uint8_t> input(data, data + size);
    core.DecodeFrame(input.data(), static_cast<int>(input.size()), out.data(), 352);
    core.DecodeFrame(input.data(), static_cast<int>(input.size()), out.data(), 352);
    return 0;
}
