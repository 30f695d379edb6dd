// Writes the seed corpus of engine_decoders_fuzz: real frames of every
// decoder made by the test builders, and damaged copies.
//     engine_decoders_fuzz_make_corpus <dir>
#include "tests/support/recordings/recordings.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Binary mode keeps the bytes unchanged. A path that cannot be opened is skipped with no message,
// and main still returns 0.
void Write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Builds the fuzzer's input layout: the four header bytes, then the frames joined by "FRM!", with
// no separator before the first frame or after the last.
std::vector<uint8_t> Seed(uint8_t selector, uint8_t w, uint8_t h, uint8_t format,
                          const std::vector<std::vector<uint8_t>>& frames)
{
    std::vector<uint8_t> out = {selector, w, h, format};
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i)
            out.insert(out.end(), {'F', 'R', 'M', '!'});
        out.insert(out.end(), frames[i].begin(), frames[i].end());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string dir = argv[1];
    // The fuzzer sizes a picture as 2 × (8 + b): 2 × (8 + 16) = 48 and 2 × (8 + 8) = 32.
    const int w = 48, h = 32; // selector bytes 16 and 8
    std::vector<std::vector<uint8_t>> raw24 = {std::vector<uint8_t>(w * h * 3, 0x40)};
    std::vector<std::vector<uint8_t>> raw16 = {std::vector<uint8_t>(w * h * 2, 0x80)};
    // Selector 0 picks RGB24 and 1 picks YUY2 in the fuzzer's type table. Format byte 1 chooses
    // RGB32 and 0 chooses RGB24.
    Write(dir + "/raw_rgb24", Seed(0, 16, 8, 1, raw24));
    Write(dir + "/raw_yuy2", Seed(1, 16, 8, 0, raw16));

    std::vector<std::vector<uint8_t>> jpegs = {testrec::MakeJpeg(w, h, 1, 60), testrec::MakeJpeg(w, h, 2, 60, true)};
    Write(dir + "/mjpeg", Seed(2, 16, 8, 0, jpegs));
    // Selector 7 wraps to the table's 0 entry, which sends the same frames to the standalone JPEG
    // decoder.
    Write(dir + "/jpeg", Seed(7, 16, 8, 0, jpegs));
    std::vector<std::vector<uint8_t>> mxpeg = {testrec::MakeJpeg(w, h, 3, 90)};
    Write(dir + "/mxpeg", Seed(6, 16, 8, 0, mxpeg));

    // Selectors 3, 4 and 5 reach the ZKD3, ZMP4 and Z264 entries of the fuzzer's table.
    const struct { uint8_t selector; testrec::Codec codec; const char* name; } streams[] = {
        {3, testrec::Codec::Mpeg4, "mpeg4_library"},
        {4, testrec::Codec::Mpeg4, "mpeg4_kit"},
        {5, testrec::Codec::H264, "h264"},
    };
    for (const auto& s : streams) {
        std::vector<std::vector<uint8_t>> frames;
        for (const auto& p : testrec::EncodePictures(s.codec, w, h, 4, 3))
            frames.push_back(p.data);
        Write(dir + "/" + s.name, Seed(s.selector, 16, 8, 0, frames));
        // damaged: the middle of every frame overwritten
        for (auto& f : frames) {
            // XORs up to 8 bytes starting at the middle. The bound on f.size() keeps a frame
            // shorter than 8 bytes from being overrun.
            for (size_t i = f.size() / 2; i < f.size() && i < f.size() / 2 + 8; ++i)
                f[i] ^= 0x5A;
        }
        Write(dir + "/" + std::string(s.name) + "_damaged", Seed(s.selector, 16, 8, 1, frames));
    }
    return 0;
}
