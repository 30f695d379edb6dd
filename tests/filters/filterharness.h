// Small helpers to drive a filter the way a graph would, with a fake text
// rasterizer whose glyph mask is known.
#pragma once

#include "filters/common/caption.h"
#include "filters/common/videofilter.h"
#include "platform/dshow/dshow.h"
#include "tests/support/recordings/recordings.h"

#include <cstring>
#include <vector>

namespace ftest {

// A glyph mask of cx x cy with glyph pixels on a checkerboard of 2x2 cells.
class FakeRasterizer : public TextRasterizer
{
public:
    FakeRasterizer(int cx = 20, int cy = 6) : m_cx(cx), m_cy(cy) {}
    bool Render(const std::string& text, const CaptionFont* font, GlyphMask* out) override
    {
        lastText = text;
        lastFontHeight = font ? font->lfHeight : 0;
        ++calls;
        *out = Mask(m_cx, m_cy);
        return true;
    }
    static GlyphMask Mask(int cx, int cy)
    {
        GlyphMask m;
        m.cx = cx;
        m.cy = cy;
        m.bits.resize(size_t(cx) * size_t(cy));
        for (int y = 0; y < cy; ++y)
            for (int x = 0; x < cx; ++x)
                m.bits[size_t(y) * size_t(cx) + size_t(x)] = ((x / 2 + y / 2) % 2) ? 1 : 0;
        return m;
    }
    std::string lastText;
    int lastFontHeight = 0;
    int calls = 0;
    int m_cx, m_cy;
};

inline CMediaType InputType(uint32_t fourcc, int width, int height)
{
    VideoInfo vi;
    vi.bmiHeader.biWidth = width;
    vi.bmiHeader.biHeight = height;
    vi.bmiHeader.biCompression = fourcc;
    vi.bmiHeader.biBitCount = 24;
    vi.AvgTimePerFrame = 400000;
    return CMediaType::Video(FourCCGuid(fourcc), vi);
}

inline std::vector<uint8_t> Sample(const std::vector<uint8_t>& payload, int w, int h, int64_t t = 1236236889000,
                                   const std::string& cam = "Camera 1", const char tag[4] = "Z264")
{
    std::vector<uint8_t> s = testrec::MakeFrameHeader(tag, true, w, h, t, cam, uint32_t(payload.size()));
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

// Feeds one sample; returns the delivered output (empty when nothing came out).
struct Runner {
    CTransformFilter& f;
    std::vector<uint8_t> last;
    int delivered = 0;
    explicit Runner(CTransformFilter& filter) : f(filter)
    {
        f.SetDeliver([this](CMediaSample& s) {
            uint8_t* p = nullptr;
            s.GetPointer(&p);
            last.assign(p, p + s.GetActualDataLength());
            ++delivered;
            return S_OK;
        });
    }
    HRESULT Feed(const std::vector<uint8_t>& bytes, bool preroll = false)
    {
        CMediaSample in(0);
        in.Assign(bytes.data(), bytes.size());
        in.SetPreroll(preroll);
        return f.Receive(&in);
    }
};

}  // namespace ftest
