// Exports and snapshots for the checker tests: exports recorded through the
// engine's player, snapshots by the engine's JPEG encoder, watermark on.
#pragma once

#include "engine/decode/kdjpgutil.h"
#include "engine/render/kdavifile.h"
#include "tests/support/exports/exports.h"
#include "tests/support/wmtamper/wmtamper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace checkertest {

class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("NORVALE_TEST_TMP");
        std::string templ = std::string(base ? base : "/tmp") + "/checker-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        m_path = ::mkdtemp(buf.data()) ? buf.data() : "";
    }
    ~TempDir()
    {
        if (!m_path.empty())
            (void)!std::system(("rm -rf '" + m_path + "'").c_str());
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A BGR picture, top row first, of smooth gradients with edges, per seed.
inline std::vector<uint8_t> Picture(int width, int height, int seed, bool padded = false)
{
    const int stride = padded ? (width * 3 + 3) & ~3 : width * 3;
    std::vector<uint8_t> p(static_cast<size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* q = p.data() + static_cast<size_t>(y) * stride + x * 3;
            q[0] = static_cast<uint8_t>(x * 255 / width + seed * 11);
            q[1] = static_cast<uint8_t>(y * 255 / height + seed * 5);
            q[2] = static_cast<uint8_t>(((x / 24 + y / 24 + seed) & 1) ? 210 : 50);
        }
    return p;
}

// An export of frames pictures (30 fps) as the program makes it: FFmpeg's
// MJPEG source played through a player whose render records it. Fails the
// calling test with the reason when no export came.
inline bool MakeExport(const std::string& path, int frames, int width, int height, bool watermark, bool audio = false)
{
    testexport::Spec spec;
    spec.frames = frames;
    spec.width = width;
    spec.height = height;
    spec.watermark = watermark;
    spec.sound = audio;
    const testexport::Export e = testexport::Make(path, spec);
    EXPECT_TRUE(e.Ok()) << path << ": " << e.error;
    return e.Ok() && e.parts.size() == 1;
}

// An AVI with an empty movi, by the engine's writer directly (no player can
// make one: nothing was shown).
inline bool MakeEmptyAvi(const std::string& path, int width, int height)
{
    CAviFile avi(path, false, width, height, 30, 0, true);
    return avi.IsOpen() && avi.Close() == 0;
}

// A watermarked JPEG snapshot.
inline wmtamper::Bytes MakeSnapshot(int width, int height, int seed, bool watermark = true)
{
    // The encoder takes a bottom-up 24-bit DIB with padded rows.
    std::vector<uint8_t> pic = Picture(width, height, seed, true);
    std::vector<uint8_t> jpeg(static_cast<size_t>(width) * height * 3 + 65536);
    const int n = CKDJpgUtil::EncodeJPEGFrame(pic.data(), static_cast<int>(pic.size()), width, height, jpeg.data(),
                                              static_cast<int>(jpeg.size()), 85, watermark);
    jpeg.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return jpeg;
}

} // namespace checkertest
