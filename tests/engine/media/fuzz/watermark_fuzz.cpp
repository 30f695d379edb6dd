// The watermark check of a JPEG file given arbitrary bytes: decoding, the
// search for the end of image and the tag, the block comparison and the
// marking in check mode. Byte 0 picks check mode; the rest is the file.
#include "engine/render/watermarkfilter.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const std::string path = "/tmp/watermark_fuzz_" + std::to_string(::getpid()) + ".jpg";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    CWatermarkFilter filter;
    filter.Initialize();
    filter.SetCheckMode(data[0] & 1);
    int result = 0;
    std::unique_ptr<uint8_t[]> picture(filter.CheckJpegFile(path.c_str(), &result));
    std::remove(path.c_str());
    return 0;
}
