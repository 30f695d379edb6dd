// Writes the seed corpus of the MPEG-4 decoder fuzz target: a few short
// streams of both encoders with the features the decoder must handle, plus a
// truncated and a damaged one. Run by hand when the corpus needs renewing:
//   mpegdec_fuzz_make_corpus tests/mpegdec/fuzz/corpus
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/mpeg4/mpeg4_streams.h"

using namespace mpeg4test;

int main(int argc, char** argv)
{
    // Exactly one argument, the corpus folder, is accepted; anything else prints usage and exits
    // with 2, apart from the 1 that encoding failures give.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    struct Seed {
        const char* name;
        EncodeOptions o;
    };
    // The three flags are positional in the order mv4, aic, mpegQuant, so swapping two arguments
    // silently changes which features a seed carries.
    auto opt = [](Encoder e, int w, int h, int n, int gop, int q, bool mv4, bool aic, bool mq) {
        EncodeOptions o;
        o.encoder = e;
        o.width = w;
        o.height = h;
        o.frames = n;
        o.gop = gop;
        o.quant = q;
        o.mv4 = mv4;
        o.aic = aic;
        o.mpegQuant = mq;
        return o;
    };
    const Seed seeds[] = {
        {"mpeg4_64x48_mv4.m4v", opt(Encoder::Mpeg4, 64, 48, 6, 3, 5, true, false, false)},
        {"mpeg4_48x48_aic_q2.m4v", opt(Encoder::Mpeg4, 48, 48, 3, 3, 2, false, true, false)},
        {"mpeg4_72x40_mpegquant.m4v", opt(Encoder::Mpeg4, 72, 40, 4, 4, 7, false, false, true)},
        {"xvid_80x64_mv4.m4v", opt(Encoder::Xvid, 80, 64, 5, 5, 4, true, false, false)},
        {"xvid_64x32_mpegquant.m4v", opt(Encoder::Xvid, 64, 32, 4, 2, 9, false, false, true)},
        {"mpeg4_96x64_slices3.m4v", [&] {
             EncodeOptions o = opt(Encoder::Mpeg4, 96, 64, 4, 4, 4, true, false, false);
             o.slices = 3;  // video packets behind resync markers
             return o;
         }()},
        {"mpeg4_64x48_bf2_mv4.m4v", [&] {
             EncodeOptions o = opt(Encoder::Mpeg4, 64, 48, 7, 7, 5, true, false, false);
             o.bFrames = 2;  // B-VOPs
             return o;
         }()},
    };
    // A seed that fails to encode or write is reported and skipped while the rest are still
    // written; any failure makes the exit status 1.
    int failures = 0;
    std::vector<uint8_t> last;
    for (const Seed& s : seeds) {
        std::string err;
        std::vector<uint8_t> data = EncodeStream(s.o, &err);
        if (data.empty() || !WriteFile(dir + "/" + s.name, data)) {
            std::fprintf(stderr, "%s: %s\n", s.name, err.c_str());
            ++failures;
            continue;
        }
        std::printf("%s: %zu bytes\n", s.name, data.size());
        // Holds the last seed that was written, normally the B-VOP stream, which becomes the base
        // of the truncated and damaged files.
        last = data;
    }
    if (!last.empty()) {
        // Keeps the first three fifths of the bytes, e.g. 1000 bytes become 600, ending the stream
        // mid-picture.
        std::vector<uint8_t> cut(last.begin(), last.begin() + static_cast<long>(last.size() * 3 / 5));
        WriteFile(dir + "/truncated.m4v", cut);
        std::vector<uint8_t> damaged = last;
        // A fixed seed for this linear congruential generator makes the damaged file the same on
        // every run.
        uint32_t x = 12345;
        // The first 40 bytes stay intact; from there every 37th byte gets exactly one bit flipped.
        for (size_t i = 40; i < damaged.size(); i += 37) {
            x = x * 1664525u + 1013904223u;
            // The low three bits of the generator's top byte pick which bit, 0 to 7, is flipped.
            damaged[i] ^= static_cast<uint8_t>(1u << ((x >> 24) & 7));
        }
        WriteFile(dir + "/damaged.m4v", damaged);
    }
    return failures ? 1 : 0;
}
