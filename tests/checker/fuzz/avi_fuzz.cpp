#include "checker/avicheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const AviStructure s = CheckAviStructure(data, size);
    // A complete file holds at least one picture.
    if (s.bComplete && s.nVideoChunks == 0)
        __builtin_trap();
    return 0;
}
