/*
 * Parses skin definition lines. Comma-separated control lines become SKINCTRLDEF or SKINNAMEDRECT,
 * four numbers become a QRect, and '|'-joined style names are looked up in an INI file. It also
 * draws a picture with one colour keyed out. Fields splits a line and hands its fields out in
 * order, so each parser reads a fixed sequence and fails when a required field is missing or
 * empty.
 */
#include "uikit/skinparse.h"

#include "platform/settings/inifile.h"

#include <QImage>
#include <QPainter>
#include <QRect>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr const char* kBlanks = " \t\r\n";

std::string Trim(const std::string& s, const char* set)
{
    const auto b = s.find_first_not_of(set);
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(set);
    return s.substr(b, e - b + 1);
}

std::string Cut(std::string s, size_t max)
{
    if (s.size() > max)
        s.resize(max);
    return s;
}

// The fields of a line in order; an empty field reads as missing.
class Fields
{
public:
    Fields(const char* line, char sep)
    {
        std::string cur;
        for (const char* p = line; *p; ++p) {
            if (*p == sep) {
                // Each field is trimmed of blanks and limited to 255 bytes.
                m_fields.push_back(Cut(Trim(cur, kBlanks), 255));
                cur.clear();
            } else {
                cur += *p;
            }
        }
        // The last field is always pushed, then dropped if the line ends in the separator. So
        // "a,b," gives two fields, while "a,,b" keeps an empty one in the middle.
        m_fields.push_back(Cut(Trim(cur, kBlanks), 255));
        // A trailing separator ends the line.
        if (!m_fields.empty() && m_fields.back().empty() && std::strlen(line) > 0 && line[std::strlen(line) - 1] == sep)
            m_fields.pop_back();
    }
    bool Ended() const { return m_next >= m_fields.size(); }
    // The next field, or nothing when it is empty or the line has ended.
    std::optional<std::string> Next()
    {
        if (Ended())
            return std::nullopt;
        std::string f = m_fields[m_next++];
        // An empty field is used up but reported as missing, so an optional field can be left out
        // as ",,".
        if (f.empty())
            return std::nullopt;
        return f;
    }

private:
    std::vector<std::string> m_fields;
    size_t m_next = 0;
};

uint32_t Dec(const std::string& s)
{
    return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10));
}

uint32_t Hex(const std::string& s)
{
    return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 16));
}

bool IEquals(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

} // namespace

bool ParseControlLine(const char* line, SKINCTRLDEF* def)
{
    if (!def)
        return false;
    *def = SKINCTRLDEF{};
    if (!line || !*line)
        return false;
    Fields f(line, ',');
    auto first = f.Next();
    if (!first)
        return false;
    // A quoted first field is the control's text, and the name follows in the next field.
    // Otherwise the first field is the name.
    if ((*first)[0] == '"') {
        def->text = Trim(*first, "\"");
        auto name = f.Next();
        if (!name)
            return false;
        def->name = *name;
    } else {
        def->name = *first;
    }
    auto cls = f.Next();
    if (!cls)
        return false;
    def->className = Trim(*cls, "\"");
    auto style = f.Next();
    if (!style)
        return false;
    def->styleText = *style;
    // Every entry of values is required, and a missing or empty one fails the line.
    for (auto& v : def->values) {
        auto field = f.Next();
        if (!field)
            return false;
        v = Dec(*field);
    }
    if (auto extra = f.Next())
        def->extraText = *extra;
    if (auto number = f.Next())
        def->number = Dec(*number);
    if (f.Ended())
        return true;
    const bool button = IEquals(def->className, "Button");
    if (button || IEquals(def->className, "Static")) {
        // Up to five hex state colours are read. An empty field leaves that colour and its flag at
        // zero but still uses up one of the five slots.
        for (int i = 0; i < 5 && !f.Ended(); ++i) {
            if (auto c = f.Next()) {
                def->stateColors[i] = Hex(*c);
                def->colorFlags[i] = 1;
            }
        }
        // The font, field after field while they are present.
        SKINFONTDEF& font = def->font;
        // take stops the chain at the first missing or empty field, so font fields apply only up
        // to that point. fontFlag is set only when all fourteen fields, ending with the face, are
        // present.
        auto take = [&](auto setter) {
            auto field = f.Next();
            if (!field)
                return false;
            setter(*field);
            return true;
        };
        // Flag-like fields keep only the low byte of their hex value, so "1FF" gives 0xFF. Height
        // and width are signed decimal.
        auto byte = [](const std::string& s) { return static_cast<uint8_t>(Hex(s) & 0xFF); };
        (void)(take([&](const std::string& s) { font.height = static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10)); }) &&
               take([&](const std::string& s) { font.width = static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10)); }) &&
               take([&](const std::string& s) { font.escapement = Hex(s); }) &&
               take([&](const std::string& s) { font.orientation = Hex(s); }) &&
               take([&](const std::string& s) { font.weight = Hex(s); }) &&
               take([&](const std::string& s) { font.italic = byte(s); }) &&
               take([&](const std::string& s) { font.underline = byte(s); }) &&
               take([&](const std::string& s) { font.strikeOut = byte(s); }) &&
               take([&](const std::string& s) { font.charSet = byte(s); }) &&
               take([&](const std::string& s) { font.outPrecision = byte(s); }) &&
               take([&](const std::string& s) { font.clipPrecision = byte(s); }) &&
               take([&](const std::string& s) { font.quality = byte(s); }) &&
               take([&](const std::string& s) { font.pitchAndFamily = byte(s); }) &&
               take([&](const std::string& s) {
                   font.faceName = Cut(s, 31);
                   def->fontFlag = 1;
               }));
    }
    if (f.Ended())
        return true;
    if (button) {
        auto kind = f.Next();
        if (kind) {
            def->classExtras = 1;
            struct Kind { const char* word; uint32_t value; };
            static const Kind kinds[] = {{"BS_PUSHBUTTON", 0}, {"BS_DEFPUSHBUTTON", 1}, {"BS_AUTOCHECKBOX", 3},
                                         {"BS_AUTORADIOBUTTON", 9}, {"BS_AUTO3STATE", 6}};
            bool known = false;
            for (const Kind& k : kinds)
                if (IEquals(*kind, k.word)) {
                    def->buttonKind = k.value;
                    known = true;
                }
            // Kind names match case-insensitively, and an unknown button kind fails the whole
            // line.
            if (!known)
                return false;
            // The three numbers default to 0, -1, -1, and reading stops at the first missing one,
            // leaving the rest at their defaults.
            def->extraValues = {0, -1, -1};
            for (int i = 0; i < 3; ++i) {
                auto v = f.Next();
                if (!v)
                    break;
                def->extraValues[i] = static_cast<int32_t>(std::strtol(v->c_str(), nullptr, 10));
            }
        }
    } else if (IEquals(def->className, "msctls_trackbar32")) {
        // A trackbar needs its first text. The second text and the two numbers are optional.
        auto t1 = f.Next();
        if (!t1)
            return false;
        def->trackbarText1 = *t1;
        def->classExtras = 1;
        if (auto t2 = f.Next())
            def->trackbarText2 = *t2;
        for (int i = 0; i < 2; ++i) {
            auto v = f.Next();
            if (!v)
                break;
            def->extraValues[i] = static_cast<int32_t>(std::strtol(v->c_str(), nullptr, 10));
        }
    } else if (IEquals(def->className, "SysListView32")) {
        // A list view needs its text. Of the numbers after it, the first two are decimal and the
        // third is hex.
        auto t = f.Next();
        if (!t)
            return false;
        def->listText = *t;
        def->classExtras = 1;
        if (auto v = f.Next())
            def->listValues[0] = Dec(*v);
        if (auto v = f.Next())
            def->listValues[1] = Dec(*v);
        if (auto v = f.Next())
            def->listValues[2] = Hex(*v);
    }
    // Any other class ignores whatever is left on the line.
    return true;
}

bool ParseControlLine2(const char* line, SKINNAMEDRECT* def)
{
    if (!def)
        return false;
    *def = SKINNAMEDRECT{};
    if (!line || !*line)
        return false;
    Fields f(line, ',');
    auto name = f.Next();
    if (!name)
        return false;
    def->name = *name;
    for (auto& v : def->values) {
        auto field = f.Next();
        if (!field)
            return false;
        v = Dec(*field);
    }
    return true;
}

bool ParseRect(const char* text, QRect* rect)
{
    if (!text || !*text || !rect)
        return false;
    int v[4];
    int n = 0;
    const char* p = text;
    while (n < 4) {
        // Runs of separators count as one, so ",,1,2,3,4" and "1,,2,3,4" both give four values.
        // Fewer than four values fails, and text after the fourth is ignored.
        while (*p == ',')
            ++p; // separators in a row count as one
        if (!*p)
            return false;
        const char* end = std::strchr(p, ',');
        const std::string tok = end ? std::string(p, static_cast<size_t>(end - p)) : std::string(p);
        // atoi gives 0 for text that is not a number, so "a,b,c,d" parses as an empty rectangle at
        // the origin.
        v[n++] = std::atoi(tok.c_str());
        if (!end) {
            p += tok.size();
        } else {
            p = end;
        }
    }
    // QRect's right and bottom are inclusive. So 10,20,110,220 becomes setCoords(10,20,109,219), a
    // rectangle 100 wide and 200 high.
    rect->setCoords(v[0], v[1], v[2] - 1, v[3] - 1); // left, top, right, bottom (exclusive)
    return true;
}

bool ReadWindowStyleFlag(const char* iniPath, const char* styleText, DWORD* style)
{
    if (!iniPath || !*iniPath || !styleText || !*styleText || !style)
        return false;
    Fields f(styleText, '|');
    int terms = 0;
    // The style starts from the caller's value. Each term ORs in its INI value under "Windows
    // Style", and an unknown name adds 0.
    while (!f.Ended()) {
        auto term = f.Next();
        if (!term)
            continue;
        ++terms;
        // "NOT WS_VISIBLE" clears the bit instead, so the order of terms matters: a later term can
        // set the bit again.
        if (IEquals(*term, "NOT WS_VISIBLE"))
            *style &= ~WS_VISIBLE;
        else
            *style |= GetPrivateProfileInt("Windows Style", *term, 0, iniPath);
    }
    // Empty terms are skipped and not counted, so a text made only of separators returns false.
    return terms > 0;
}

bool TransparentBlt(QPainter* dest, const QImage& picture, int x, int y, COLORREF transparent)
{
    if (!dest || picture.isNull())
        return false;
    QImage img = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = ToQColor(transparent).rgb();
    for (int j = 0; j < img.height(); ++j) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(j));
        // Alpha is forced to opaque before comparing, so only the colour channels have to match
        // the key. A matching pixel becomes fully transparent in the copy that is drawn.
        for (int i = 0; i < img.width(); ++i)
            if ((line[i] | 0xFF000000u) == key)
                line[i] = 0;
    }
    dest->drawImage(x, y, img);
    return true;
}
