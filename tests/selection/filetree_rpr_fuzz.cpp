// Fuzz target: any bytes through the selection-file reader, and every path it
// yields through the writer's own checks.
#include "selection/rprfile.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t skipped = 0;
    for (const std::string& path : ParseRprText(text, &skipped)) {
        if (path.empty() || path.size() > text.size() * 2 + 2)
            __builtin_trap(); // a path is never empty nor longer than a folder and a name
        (void)RprTextWritable(path);
        (void)RprJoin(path, path);
    }
    return 0;
}
