/*
 * Draws a rasterized text caption into raw RGB frames in five pixel layouts. A pixel writer per
 * layout holds the caption colour and writes, darkens or inverts one pixel. CFrameCaption picks
 * the writer from the pixel mode, takes width, height, stride and row order from the video info
 * and renders the text once in Prepare into a glyph mask. On each Draw it copies that mask inside
 * a frame-number window. A writer, set through SetPixelMode, and a successful Prepare must come
 * before Draw draws anything. CScrollCaption moves the text leftwards across the frame, and
 * CClockCaption renders the current time on each frame; free functions build caption strings from
 * frame headers.
 */
#include "filters/common/caption.h"

#include "platform/core/systime.h"
#include "platform/core/utf8.h"
#include "recording/kdframe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

class CCaptionPixelWriter8 : public CCaptionPixelWriter
{
public:
    CCaptionPixelWriter8() : CCaptionPixelWriter(1) {}
    void WriteColor(uint8_t* p) override { p[0] = m_nIndex; }
};

class CCaptionPixelWriter555 : public CCaptionPixelWriter
{
public:
    CCaptionPixelWriter555() : CCaptionPixelWriter(2) {}
    void WriteColor(uint8_t* p) override
    {
        // The packed value is stored low byte first.
        p[0] = uint8_t(m_nPacked);
        p[1] = uint8_t(m_nPacked >> 8);
    }
    // Five bits per channel: r 255, g 128, b 64 gives 31<<10 | 16<<5 | 8 = 0x7E08.
    void PackColor() override { m_nPacked = uint16_t((m_r / 8) << 10 | (m_g / 8) << 5 | m_b / 8); }
};

class CCaptionPixelWriter565 : public CCaptionPixelWriter555
{
public:
    // Green gets six bits here (g / 4), so 255 becomes 63. The 2-byte size and WriteColor come
    // from the 555 writer.
    void PackColor() override { m_nPacked = uint16_t((m_r / 8) << 11 | (m_g / 4) << 5 | m_b / 8); }
};

class CCaptionPixelWriter24 : public CCaptionPixelWriter
{
public:
    CCaptionPixelWriter24() : CCaptionPixelWriter(3) {}
    void WriteColor(uint8_t* p) override
    {
        // Bytes go in blue, green, red order.
        p[0] = m_b;
        p[1] = m_g;
        p[2] = m_r;
    }
    void Darken(uint8_t* p) override
    {
        p[0] >>= 1;
        p[1] >>= 1;
        p[2] >>= 1;
    }
};

class CCaptionPixelWriter32 : public CCaptionPixelWriter
{
public:
    CCaptionPixelWriter32() : CCaptionPixelWriter(4) {}
    void WriteColor(uint8_t* p) override
    {
        p[0] = m_b;
        p[1] = m_g;
        p[2] = m_r;
        // The fourth byte is always zeroed, whether the pixel is written or darkened.
        p[3] = 0;
    }
    void Darken(uint8_t* p) override
    {
        p[0] >>= 1;
        p[1] >>= 1;
        p[2] >>= 1;
        p[3] = 0;
    }
};

}  // namespace

int CaptionModeFromSubtype(const GUID& s)
{
    if (s == MEDIASUBTYPE_RGB32)
        return CAPTION_MODE_RGB32;
    if (s == MEDIASUBTYPE_RGB24)
        return CAPTION_MODE_RGB24;
    if (s == MEDIASUBTYPE_RGB555)
        return CAPTION_MODE_RGB555;
    if (s == MEDIASUBTYPE_RGB565)
        return CAPTION_MODE_RGB565;
    if (s == MEDIASUBTYPE_RGB8)
        return CAPTION_MODE_RGB8;
    // Any other subtype gives CAPTION_MODE_NONE, for which no writer is made, so Prepare fails.
    return CAPTION_MODE_NONE;
}

CFrameCaption::CFrameCaption(std::unique_ptr<TextRasterizer> rasterizer) : m_raster(std::move(rasterizer))
{
    if (!m_raster)
        m_raster = CreateFreeTypeRasterizer();
}

CFrameCaption::~CFrameCaption() = default;

void CFrameCaption::SetText(const char* text, size_t length)
{
    // A null text becomes empty, and length is then ignored.
    m_text.assign(text ? text : "", text ? length : 0);
}

void CFrameCaption::SetPixelMode(int mode)
{
    // An unchanged mode keeps the current writer.
    if (mode == m_nPixelMode)
        return;
    m_writer.reset();
    m_nPixelMode = mode;
    CreatePixelWriter();
}

void CFrameCaption::CreatePixelWriter()
{
    switch (m_nPixelMode) {
    case CAPTION_MODE_RGB8: m_writer = std::make_unique<CCaptionPixelWriter8>(); break;
    case CAPTION_MODE_RGB555: m_writer = std::make_unique<CCaptionPixelWriter555>(); break;
    case CAPTION_MODE_RGB565: m_writer = std::make_unique<CCaptionPixelWriter565>(); break;
    case CAPTION_MODE_RGB24: m_writer = std::make_unique<CCaptionPixelWriter24>(); break;
    case CAPTION_MODE_RGB32: m_writer = std::make_unique<CCaptionPixelWriter32>(); break;
    default: m_writer.reset(); return;
    }
    // The new writer receives the stored colour, so a colour set before the mode is kept.
    m_writer->SetColor(m_r, m_g, m_b);
}

void CFrameCaption::SetVideoInfo(const VideoInfo& vi)
{
    const BitmapInfo& bi = vi.bmiHeader;
    m_nWidth = bi.biWidth;
    // A negative height means top-down rows; its magnitude is capped at 0x7fffffff because
    // negating the smallest int overflows.
    m_nHeight = bi.biHeight < 0 ? -int64_t(bi.biHeight) > 0x7fffffff ? 0x7fffffff : -bi.biHeight : bi.biHeight;
    m_nBitCount = bi.biBitCount;
    CaptionFont f;
    f.lfWeight = 400;
    // Widths from 320 up to 1279 leave the font as it was.
    if (m_nWidth < 320) {
        f.lfHeight = -9;
        SetFont(f);
    } else if (m_nWidth >= 1280) {
        f.lfHeight = -40;
        SetFont(f);
    }
    if (vi.AvgTimePerFrame > 0) {
        // AvgTimePerFrame is in 100 ns units: 400000 gives 25 frames per second.
        m_dFrameRate = 10000000.0 / double(vi.AvgTimePerFrame);
        RecomputeWindow();
    }
    // A stride given explicitly is kept. Without one, bit counts that are not whole bytes fall
    // back to one byte per pixel.
    if (!m_bStrideSet) {
        if (m_nBitCount == 0 || m_nBitCount % 8 != 0)
            m_nStride = m_nWidth;
        else
            m_nStride = Align4(int64_t(m_nBitCount / 8) * m_nWidth);
    }
    m_bBottomUp = bi.biHeight > 0;
}

void CFrameCaption::SetColor(uint8_t r, uint8_t g, uint8_t b)
{
    m_r = r;
    m_g = g;
    m_b = b;
    if (m_writer)
        m_writer->SetColor(r, g, b);
}

void CFrameCaption::SetFont(const CaptionFont& font)
{
    m_font = font;
    m_bFontSet = true;
    m_font.lfEscapement = 0;
    m_font.lfOrientation = 0;
}

bool CFrameCaption::Prepare()
{
    // Cleared first, so any failure leaves Draw drawing nothing.
    m_bPrepared = false;
    if (!m_writer || !m_raster)
        return false;
    GlyphMask mask;
    if (!m_raster->Render(m_text, m_bFontSet ? &m_font : nullptr, &mask))
        return false;
    // Refuses a mask whose bit count is not cx * cy.
    if (mask.cx < 0 || mask.cy < 0 || mask.bits.size() != size_t(mask.cx) * size_t(mask.cy))
        return false;
    m_mask = std::move(mask);
    m_bPrepared = true;
    return true;
}

void CFrameCaption::Reset()
{
    m_bPrepared = false;
    m_nFrame = 0;
}

void CFrameCaption::Draw(uint8_t* frame, size_t frameSize)
{
    // Stored so that BlitAt can bound the rows to what the buffer holds.
    m_nFrameSize = frameSize;
    if (m_bPrepared && InWindow() && Blit(frame))
        Advance();
}

void CFrameCaption::SetDisplayWindow(double startSeconds, double endSeconds)
{
    m_dStart = startSeconds;
    m_dEnd = endSeconds;
    RecomputeWindow();
}

void CFrameCaption::SetFrameRate(double fps)
{
    if (fps > 0) {
        m_dFrameRate = fps;
        RecomputeWindow();
    }
}

void CFrameCaption::RecomputeWindow()
{
    // Start 2 s at 25 fps gives frame 50; end 4 s gives 100. An end of 0 or less gives -1, meaning
    // no last frame.
    m_nFirstFrame = int64_t(m_dStart * m_dFrameRate);
    m_nLastFrame = m_dEnd > 0 ? int64_t(m_dFrameRate * m_dEnd) : -1;
}

bool CFrameCaption::InWindow()
{
    // Both ends are inclusive. Frames outside the window are counted here, while frames inside are
    // counted only after a successful Blit.
    if (m_nFrame >= m_nFirstFrame && (m_nLastFrame == -1 || m_nLastFrame >= m_nFrame))
        return true;
    ++m_nFrame;
    return false;
}

bool CFrameCaption::Blit(uint8_t* frame)
{
    return BlitAt(frame, m_x, m_y, m_bBox);
}

bool CFrameCaption::BlitAt(uint8_t* frame, int x, int y, bool bBox)
{
    if (!frame || !m_writer || x >= m_nWidth || y >= m_nHeight || m_mask.cx <= 0 || m_mask.cy <= 0)
        return false;
    const int bpp = m_writer->Bytes();
    const int64_t stride = m_nStride;
    // Rows the buffer really holds, and pixels per row that fit its stride.
    if (stride <= 0)
        return false;
    // Frame size 1000 with stride 32 gives 31 whole rows.
    const int64_t rowsThere = int64_t(m_nFrameSize / size_t(stride));
    const int rows = int(std::min<int64_t>({int64_t(m_nHeight) - y, m_mask.cy, rowsThere - y}));
    // Limiting columns to stride / bpp keeps a stride narrower than the width from being overrun.
    const int cols = int(std::min<int64_t>({int64_t(m_nWidth) - x, m_mask.cx, stride / bpp - x}));
    // A text left or above of the picture is clipped there.
    const int firstCol = x < 0 ? -x : 0;
    const int firstRow = y < 0 ? -y : 0;
    for (int i = firstRow; i < rows; ++i) {
        // Bottom-up frames store the top row last: height 100, y 0, i 0 lands on row 99.
        const int64_t frameRow = m_bBottomUp ? int64_t(m_nHeight) - 1 - (int64_t(y) + i) : int64_t(y) + i;
        if (frameRow < 0 || frameRow >= rowsThere)
            continue;
        uint8_t* row = frame + frameRow * stride;
        for (int j = firstCol; j < cols; ++j) {
            uint8_t* px = row + (int64_t(x) + j) * bpp;
            if (!m_mask.At(j, i)) {
                if (bBox)
                    m_writer->Darken(px);
            } else if (m_bColorMode) {
                m_writer->WriteColor(px);
            } else {
                m_writer->Invert(px);
            }
        }
    }
    return true;
}

// --- the dormant captions

CScrollCaption::CScrollCaption(std::unique_ptr<TextRasterizer> rasterizer) : CFrameCaption(std::move(rasterizer)) {}

// The text crosses width + cx pixels over the window: width 640, cx 160 and 400 frames give 2
// pixels per frame.
double CScrollCaption::Step() const
{
    const int64_t span = LastFrame() - FirstFrame();
    if (LastFrame() != -1 && span > 0)
        return double(FrameWidth() + Mask().cx) / double(span);
    return m_dStep;
}

void CScrollCaption::Reset()
{
    CFrameCaption::Reset();
    m_dOffset = 0.0;
}

bool CScrollCaption::Blit(uint8_t* frame)
{
    const int cx = Mask().cx;
    // Once the text has left the picture it begins again at the right edge.
    if (m_dOffset >= double(FrameWidth() + cx))
        m_dOffset = 0.0;
    // Offset 0 puts the text at x = width, wholly off the right edge.
    const int x = FrameWidth() - int(m_dOffset);
    const int y = m_bTop ? 0 : FrameHeight() - Mask().cy;
    m_dOffset += Step();
    // A text still wholly right of the picture draws nothing but moves on.
    if (x >= FrameWidth())
        return frame != nullptr;
    return BlitAt(frame, x, y, false);
}

CClockCaption::CClockCaption(std::unique_ptr<TextRasterizer> rasterizer, Clock clock)
    : CFrameCaption(std::move(rasterizer)), m_clock(std::move(clock))
{
}

std::string CClockCaption::FormatClock(const std::tm& t)
{
    char buf[100];
    std::snprintf(buf, sizeof buf, "%4d-%02d-%02d(%02d:%02d:%02d)", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

// Re-renders the current time on every frame at the top-left. Without an injected clock it uses
// local time. If Prepare fails, the frame is not counted.
bool CClockCaption::InWindow()
{
    std::tm now{};
    if (m_clock) {
        now = m_clock();
    } else {
        const std::time_t t = std::time(nullptr);
        localtime_r(&t, &now);
    }
    const std::string text = FormatClock(now);
    SetText(text.data(), text.size());
    SetPosition(0, 0);
    if (!Prepare())
        return false;
    return CFrameCaption::InWindow();
}

bool FormatFrameTime(const int64_t* t, char* buffer, size_t length)
{
    if (!t || !buffer || length < 25)
        return false;
    // Floor division keeps times before 1970 on the right day.
    const int64_t ms = *t;
    // ms = -1 gives days 0 and rest -1, which become day -1 with rest 86399999, which is 23:59:59.
    int64_t days = ms / 86400000;
    int64_t rest = ms % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, &year, &month, &day);
    const unsigned sec = unsigned(rest / 1000);
    const unsigned hh = sec / 3600, mm = sec / 60 % 60, ss = sec % 60;
    char date[260] = {};
    size_t n = 0;
    // The locale date from strftime is used only for years 1900 to 9999. Outside that range, or
    // when strftime writes nothing, the numeric month/day/year form is used.
    if (year >= 1900 && year <= 9999) {
        std::tm tm{};
        tm.tm_year = int(year - 1900);
        tm.tm_mon = int(month) - 1;
        tm.tm_mday = int(day);
        n = std::strftime(date, sizeof date, "%x", &tm);
    }
    if (n > 0)
        std::snprintf(buffer, length, "%s %02u:%02u:%02u", date, hh, mm, ss);
    else
        std::snprintf(buffer, length, "%02u/%02u/%lld %02u:%02u:%02u", month, day, static_cast<long long>(year),
                      hh, mm, ss);
    return true;
}

bool BuildCaptionText(const uint8_t* hdr, size_t hdrSize, char* buffer, size_t size)
{
    if (!hdr || !buffer || size == 0)
        return false;
    FrameHeader h;
    if (!ParseFrameHeader(hdr, hdrSize, &h))
        return false;
    // The name field starts 24 bytes into the raw header.
    const std::string name = Utf8FromField(hdr + 24, FRAME_HEADER_NAME_SIZE);
    char when[30] = {};
    int64_t t = h.llTime;
    FormatFrameTime(&t, when, sizeof when);
    std::snprintf(buffer, size, "%s: %s", name.c_str(), when);
    // Never leave a UTF-8 sequence cut by the buffer's end.
    const size_t len = std::strlen(buffer);
    // snprintf may have cut a multi-byte character of the name at the end of the buffer.
    buffer[Utf8TruncateLength(std::string_view(buffer, len), len)] = '\0';
    return true;
}
