// The caption written into the top left corner of every decoded picture: the
// camera name and recording time of the frame, over a darkened box.
//
// Text is rendered into a glyph mask by a TextRasterizer (FreeType with a
// font chosen by fontconfig in the product; tests use a fake) and blended
// into the frame by a pixel writer for the output's RGB format.
#pragma once

#include "platform/dshow/dshow.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the caption asks a font for. height < 0: character height in pixels
// (as a LOGFONT gives it); 0: the default font.
struct CaptionFont {
    int lfHeight = -12;
    int lfWeight = 400;
    bool lfItalic = false;
    int lfEscapement = 0;
    int lfOrientation = 0;
    std::string lfFaceName = "Arial";
};

// A rendered line of text: cx x cy pixels, top row first, one byte per
// pixel, non-zero where a glyph covers the pixel.
struct GlyphMask {
    int cx = 0;
    int cy = 0;
    std::vector<uint8_t> bits;
    bool At(int x, int y) const { return bits[size_t(y) * size_t(cx) + size_t(x)] != 0; }
};

class TextRasterizer
{
public:
    virtual ~TextRasterizer() = default;
    // font == nullptr: the default font. False when nothing could be rendered.
    virtual bool Render(const std::string& text, const CaptionFont* font, GlyphMask* out) = 0;
};

// FreeType over the font fontconfig matches for the face name (default font:
// "sans-serif" at 13 pixels). One FT_Library per rasterizer: nothing global.
std::unique_ptr<TextRasterizer> CreateFreeTypeRasterizer();

class CCaptionPixelWriter
{
public:
    explicit CCaptionPixelWriter(int bytes) : m_nBytes(bytes) {}
    virtual ~CCaptionPixelWriter() = default;
    virtual void WriteColor(uint8_t*) {}
    virtual void Darken(uint8_t*) {}
    virtual void Invert(uint8_t* p)
    {
        for (int i = 0; i < m_nBytes; ++i)
            p[i] = uint8_t(~p[i]);
    }
    virtual void PackColor() {}
    void SetColor(uint8_t r, uint8_t g, uint8_t b)
    {
        m_r = r;
        m_g = g;
        m_b = b;
        PackColor();
    }
    int Bytes() const { return m_nBytes; }

protected:
    uint8_t m_r = 0, m_g = 0, m_b = 0;
    uint16_t m_nPacked = 0;
    uint8_t m_nIndex = 10;
    int m_nBytes;
};

// Pixel modes of the output formats.
enum { CAPTION_MODE_NONE = 0, CAPTION_MODE_RGB8 = 1, CAPTION_MODE_RGB555 = 2, CAPTION_MODE_RGB565 = 3,
       CAPTION_MODE_RGB24 = 4, CAPTION_MODE_RGB32 = 5 };
int CaptionModeFromSubtype(const GUID& subtype);

class CFrameCaption
{
public:
    // rasterizer == nullptr: the FreeType one.
    explicit CFrameCaption(std::unique_ptr<TextRasterizer> rasterizer = nullptr);
    virtual ~CFrameCaption();

    virtual void SetText(const char* text, size_t length);
    virtual bool Prepare();
    virtual void Reset();
    virtual bool CanRender() { return true; }
    // First and last frame of the display window from its start and end
    // seconds and the frame rate (no end: last frame -1).
    virtual void RecomputeWindow();
    // Whether the frame counter lies in the display window; a frame outside
    // it is counted here.
    virtual bool InWindow();
    virtual void Advance() { ++m_nFrame; }
    virtual bool Blit(uint8_t* frame);

    void SetPixelMode(int mode);
    void SetVideoInfo(const VideoInfo& vi);
    void SetColor(uint8_t r, uint8_t g, uint8_t b);
    void SetFont(const CaptionFont& font);
    void SetStride(int bytes) { m_nStride = bytes; m_bStrideSet = true; }
    void SetBackgroundBox(bool on) { m_bBox = on; }
    // Display window in seconds from the first frame drawn (end <= 0: none).
    void SetDisplayWindow(double startSeconds, double endSeconds);
    void SetFrameRate(double fps);
    void SetPosition(int x, int y)
    {
        m_x = x;
        m_y = y;
    }
    int X() const { return m_x; }
    int Y() const { return m_y; }
    // true: glyphs get the colour; false: glyph pixels are inverted.
    void SetColorMode(bool bColor) { m_bColorMode = bColor; }
    int64_t FirstFrame() const { return m_nFirstFrame; }
    int64_t LastFrame() const { return m_nLastFrame; }
    // The rows the picture really fills (a picture centred in a taller frame).
    void SetPictureHeight(int rows) { m_nHeight = rows > 0 ? rows : 0; }
    // Blends the prepared text into the frame (frameSize bytes: nothing is
    // written outside them).
    void Draw(uint8_t* frame, size_t frameSize);

    int PixelMode() const { return m_nPixelMode; }
    bool HasFont() const { return m_bFontSet; }
    const CaptionFont& Font() const { return m_font; }
    const GlyphMask& Mask() const { return m_mask; }
    const std::string& Text() const { return m_text; }
    bool IsPrepared() const { return m_bPrepared; }
    double FrameRate() const { return m_dFrameRate; }
    int Stride() const { return m_nStride; }
    int64_t FrameCounter() const { return m_nFrame; }

protected:
    // Blends the mask with its top-left corner at (x, y) of the picture as
    // displayed; parts outside the picture are clipped (x may be negative).
    // bBox: background pixels are darkened.
    bool BlitAt(uint8_t* frame, int x, int y, bool bBox);
    int FrameWidth() const { return m_nWidth; }
    int FrameHeight() const { return m_nHeight; }

private:
    void CreatePixelWriter();

    std::unique_ptr<TextRasterizer> m_raster;
    std::unique_ptr<CCaptionPixelWriter> m_writer;
    bool m_bPrepared = false;
    bool m_bColorMode = true;
    bool m_bBox = false;
    int64_t m_nFrame = 0;
    std::string m_text;
    GlyphMask m_mask;
    uint8_t m_r = 0, m_g = 128, m_b = 0;
    int m_x = 0, m_y = 0;
    CaptionFont m_font;
    bool m_bFontSet = false;
    int m_nPixelMode = CAPTION_MODE_NONE;
    int m_nWidth = 0, m_nHeight = 0, m_nStride = 0, m_nBitCount = 0;
    bool m_bStrideSet = false;
    bool m_bBottomUp = true;
    double m_dFrameRate = 25.0;
    double m_dStart = 0.0, m_dEnd = -1.0;
    int64_t m_nFirstFrame = 0, m_nLastFrame = -1;
    size_t m_nFrameSize = 0;
};

// A caption that no module shows: the text runs from the right edge to the
// left, by a step per frame (10 pixels, or the whole way across in the
// display window when one is set), along the bottom edge (or the top), and
// begins again once it has left the picture. Only glyph pixels are drawn.
class CScrollCaption : public CFrameCaption
{
public:
    explicit CScrollCaption(std::unique_ptr<TextRasterizer> rasterizer = nullptr);
    void SetAtTop(bool bTop) { m_bTop = bTop; }
    void SetStep(double pixels) { m_dStep = pixels; }
    double Step() const;
    bool Blit(uint8_t* frame) override;
    void Reset() override;

private:
    bool m_bTop = false;
    double m_dStep = 10.0;
    double m_dOffset = 0.0; // pixels moved so far
};

// A caption that no module shows: the local clock at the top left as
// "YYYY-MM-DD(hh:mm:ss)", rendered anew for every frame.
class CClockCaption : public CFrameCaption
{
public:
    using Clock = std::function<std::tm()>;
    // clock == nullptr: the local time of the system clock.
    explicit CClockCaption(std::unique_ptr<TextRasterizer> rasterizer = nullptr, Clock clock = nullptr);
    bool InWindow() override;
    static std::string FormatClock(const std::tm& t);

private:
    Clock m_clock;
};

// "name: date time" from the 56-byte header at hdr (hdrSize bytes there).
// The name is read within its 24 bytes and repaired to valid UTF-8.
bool BuildCaptionText(const uint8_t* hdr, size_t hdrSize, char* buffer, size_t size);
// Milliseconds since 1970 (local wall-clock time, no zone applied) as the
// locale's short date ("%x") and hh:mm:ss. False for a buffer under 25 bytes.
bool FormatFrameTime(const int64_t* t, char* buffer, size_t length);
