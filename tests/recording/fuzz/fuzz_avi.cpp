/*
 * Fuzz entry point that runs the shared reader exercise on the AVI reader.
 */
#include "recording/avireader.h"
#include "tests/recording/fuzz/fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReader<CKDAviFileReader>(data, size);
}
