// The caption's text rendered with FreeType, the font found by fontconfig.
#include "filters/common/caption.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// fontconfig's FcInit is not safe to race; one caller at a time finds fonts.
std::mutex g_fontLookup;

std::string FindFontFile(const std::string& family, int weight)
{
    // The lock covers the whole lookup, from loading the config to destroying it.
    std::lock_guard<std::mutex> lock(g_fontLookup);
    std::string path;
    // A fresh config is loaded and destroyed on each call, so nothing from fontconfig is kept
    // between lookups.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config)
        return path;
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Only two weights are asked for: 700 and above is bold, so 400 and 600 both ask for regular.
    FcPatternAddInteger(pat, FC_WEIGHT, weight >= 700 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    // The pattern is completed with the config's rules and the defaults before matching, as
    // FcFontMatch needs.
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pat, &result);
    if (match) {
        FcChar8* file = nullptr;
        // The path is copied before the match is destroyed, since the string belongs to the
        // matched pattern.
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
            path = reinterpret_cast<const char*>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    FcConfigDestroy(config);
    return path;
}

// Next code point of valid UTF-8 (the caption text was repaired before).
char32_t NextCodePoint(const std::string& s, size_t& i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length; a continuation byte or an invalid lead counts as one byte.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut short by the end of the text is read as one byte.
    if (i + size_t(n) > s.size())
        n = 1;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (int k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3f);
    i += size_t(n);
    // A lone non-ASCII byte becomes '?'. "é" as C3 A9: n = 2, cp = (0x03 << 6) | 0x29 = 0xE9.
    return n == 1 && c >= 0x80 ? U'?' : cp;
}

class CFreeTypeRasterizer : public TextRasterizer
{
public:
    // Render refuses to work and the destructor frees nothing unless the library started.
    CFreeTypeRasterizer() { m_bOk = FT_Init_FreeType(&m_lib) == 0; }
    ~CFreeTypeRasterizer() override
    {
        if (m_face)
            FT_Done_Face(m_face);
        if (m_bOk)
            FT_Done_FreeType(m_lib);
    }

    bool Render(const std::string& text, const CaptionFont* font, GlyphMask* out) override
    {
        if (!m_bOk || !out)
            return false;
        const std::string family = font ? font->lfFaceName : std::string("sans-serif");
        // Only the height's magnitude counts, and 0 falls back to 13; no font means sans-serif at
        // 13 pixels, weight 400.
        int px = font ? (font->lfHeight < 0 ? -font->lfHeight : font->lfHeight) : 13;
        if (px <= 0)
            px = 13;
        const int weight = font ? font->lfWeight : 400;
        // The face is selected before the cache is checked, because a new face or size clears the
        // cached mask.
        if (!SelectFace(family, weight, px))
            return false;
        // The caption's text changes once a second at most: the same text
        // in the same face gives the mask rendered last.
        if (m_bLastValid && text == m_lastText) {
            *out = m_last;
            return true;
        }
        // FreeType's metrics are 26.6 fixed point, so >> 6 gives whole pixels (an ascender of 832
        // gives 13); the descender is negative and is negated.
        const int ascent = int(m_face->size->metrics.ascender >> 6);
        const int descent = int(-(m_face->size->metrics.descender >> 6));
        out->cy = std::max(1, ascent + descent);
        // First pass: the extent.
        int cx = 0;
        for (size_t i = 0; i < text.size();) {
            const Glyph& g = GlyphOf(NextCodePoint(text, i));
            if (g.measured)
                cx += g.advance;
        }
        out->cx = cx;
        out->bits.assign(size_t(out->cx) * size_t(out->cy), 0);
        int penX = 0;
        for (size_t i = 0; i < text.size();) {
            const Glyph& g = GlyphOf(NextCodePoint(text, i));
            // A glyph that could not be rendered is skipped without moving the pen.
            if (!g.rendered)
                continue;
            for (int r = 0; r < g.rows; ++r) {
                // Rows are placed from a baseline at ascent: with ascent 12 and a glyph top of 9,
                // its first row lands on mask row 3.
                const int y = ascent - g.top + r;
                if (y < 0 || y >= out->cy)
                    continue;
                const uint8_t* src = g.bits.data() + size_t(r) * size_t(g.width);
                for (int c = 0; c < g.width; ++c) {
                    const int x = penX + g.left + c;
                    if (x >= 0 && x < out->cx && src[c])
                        out->bits[size_t(y) * size_t(out->cx) + size_t(x)] = 1;
                }
            }
            penX += g.renderedAdvance;
        }
        m_last = *out;
        m_lastText = text;
        m_bLastValid = true;
        return true;
    }

private:
    bool SelectFace(const std::string& family, int weight, int px)
    {
        // A new family or weight reloads the face; m_px = 0 then forces the size to be set again.
        if (!m_face || family != m_family || weight != m_weight) {
            if (m_face) {
                FT_Done_Face(m_face);
                m_face = nullptr;
            }
            m_glyphs.clear();
            m_bLastValid = false;
            const std::string file = FindFontFile(family, weight);
            // On failure no face is kept, so the next call tries the lookup again.
            if (file.empty() || FT_New_Face(m_lib, file.c_str(), 0, &m_face) != 0) {
                m_face = nullptr;
                return false;
            }
            m_family = family;
            m_weight = weight;
            m_px = 0;
        }
        if (px != m_px) {
            m_glyphs.clear();
            m_bLastValid = false;
            // On failure m_px is left as it was, so the next call tries the size again.
            if (FT_Set_Pixel_Sizes(m_face, 0, FT_UInt(px)) != 0)
                return false;
            m_px = px;
        }
        return true;
    }

    // A character as both passes of Render see it: its advance as loaded
    // for the extent, and its monochrome bitmap with the advance it was
    // rendered with (hinting for the mono target may round differently).
    struct Glyph {
        bool measured = false, rendered = false;
        int advance = 0, renderedAdvance = 0;
        int left = 0, top = 0, width = 0, rows = 0;
        std::vector<uint8_t> bits;  // rows x width, non-zero where the glyph covers
    };

    // Loaded once per face and size (camera names can bring many characters:
    // the set starts again past a few thousand).
    const Glyph& GlyphOf(char32_t cp)
    {
        // The cache is capped at 4096 characters and cleared only when a new one arrives; a
        // reference that GlyphOf returns holds only until the next GlyphOf call.
        if (m_glyphs.size() >= 4096 && !m_glyphs.count(cp))
            m_glyphs.clear();
        auto [it, fresh] = m_glyphs.try_emplace(cp);
        Glyph& g = it->second;
        if (!fresh)
            return g;
        // Two loads: the default one gives the advance for the extent, the monochrome render gives
        // the bitmap.
        if (FT_Load_Char(m_face, cp, FT_LOAD_DEFAULT) == 0) {
            g.measured = true;
            g.advance = int(m_face->glyph->advance.x >> 6);
        }
        if (FT_Load_Char(m_face, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) == 0) {
            const FT_GlyphSlot slot = m_face->glyph;
            const FT_Bitmap& bm = slot->bitmap;
            g.rendered = true;
            g.renderedAdvance = int(slot->advance.x >> 6);
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.width = int(bm.width);
            g.rows = int(bm.rows);
            g.bits.assign(size_t(g.width) * size_t(g.rows), 0);
            for (int r = 0; r < g.rows; ++r) {
                const unsigned char* src = bm.buffer + int64_t(r) * bm.pitch;
                for (int c = 0; c < g.width; ++c)
                    g.bits[size_t(r) * size_t(g.width) + size_t(c)] =
                        bm.pixel_mode == FT_PIXEL_MODE_MONO ? (src[c >> 3] & (0x80 >> (c & 7))) != 0 : src[c] >= 128;
            }
        }
        return g;
    }

    FT_Library m_lib = nullptr;
    FT_Face m_face = nullptr;
    bool m_bOk = false;
    std::string m_family;
    int m_weight = 0;
    int m_px = 0;
    std::unordered_map<char32_t, Glyph> m_glyphs;  // of m_face at m_px
    GlyphMask m_last;
    std::string m_lastText;
    bool m_bLastValid = false;
};

}  // namespace

std::unique_ptr<TextRasterizer> CreateFreeTypeRasterizer()
{
    // A library that fails to start only shows when Render returns false.
    return std::make_unique<CFreeTypeRasterizer>();
}
