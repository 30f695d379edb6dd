// The dialogs' helpers: ranges, folder kinds, dates, versions, logins, paths,
// tokens and the skin drawing helpers.
#include "uitest.h"

#include "platform/core/systime.h"
#include "platform/core/tempfile.h"
#include "platform/ui/msgbox.h"
#include "uikit/generalutil.h"
#include "uikit/skinutil.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

namespace {
// Builds a KDTime on one fixed day with only the time of day varying, so the overlap cases differ
// only in hours, minutes, seconds and milliseconds.
KDTime At(int h, int m, int s, int ms = 0)
{
    SYSTEMTIME st{};
    st.wYear = 2009;
    st.wMonth = 3;
    st.wDay = 5;
    st.wHour = static_cast<uint16_t>(h);
    st.wMinute = static_cast<uint16_t>(m);
    st.wSecond = static_cast<uint16_t>(s);
    st.wMilliseconds = static_cast<uint16_t>(ms);
    return SystemTimeToKDTime(&st);
}
} // namespace

// Range a runs from 10:00:00 to 11:00:00, and overlap is judged in whole seconds. A range starting
// at 11:00:00.400 shares a's last second and overlaps, but one starting at 11:00:01 does not. A
// range ending on a's start overlaps, but one ending at 9:59:59.999 does not. A range that wholly
// covers a is expected to count as not overlapping.
TEST(GeneralUtil, TimeRangeOverlapInWholeSeconds)
{
    const CKDTimeRange a(At(10, 0, 0), At(11, 0, 0));
    struct Case { KDTime s, e; bool overlap; };
    const Case cases[] = {
        {At(11, 0, 0, 400), At(12, 0, 0), true},   // same second as a's end
        {At(11, 0, 1), At(12, 0, 0), false},
        {At(9, 0, 0), At(12, 0, 0), false},        // covers a: not reported
        {At(9, 0, 0), At(10, 0, 0), true},         // ends on a's start
        {At(9, 0, 0), At(9, 59, 59, 999), false},
        {At(10, 30, 0), At(10, 40, 0), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsTimeRangeOverlapped(a, CKDTimeRange(c.s, c.e)), c.overlap) << c.s;
}

// Alarm recordings give 1 and plain recordings 2, matched without regard to case and with either
// slash. A path ending in the folder name, as \\nas\record_nvr or /record_nvr, gives 0, while the
// same name with a trailing separator gives 2. A drive-letter path such as C:\record_nvr\x gives 0
// even though a component follows.
TEST(GeneralUtil, RecordingTypeFromPathWithReversedCodes)
{
    struct Case { const char* path; int type; };
    const Case cases[] = {
        {"\\\\nas\\record_nvr_alarm\\ch01\\x", 1}, {"/RECORD_NVR_ALARM/ch01/x", 1}, {"\\\\nas\\record_nvr\\ch01", 2},
        {"/record_nvr/ch01/x.kd3", 2}, {"\\\\nas\\record_nvr", 0}, {"C:\\record_nvr\\x", 0}, {"/record_nvr", 0},
        {"/other/x", 0}, {"", 0}, {"\\\\nas\\Record_NVR\\", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetRecordingTypeFromPath(c.path), c.type) << c.path;
}

// The parser returns true only when both the date and the time are read, but it writes every part
// it did read. A date alone fills year, month and day and still returns false. Leading spaces are
// skipped, and a year that is not a number reads as 0 without failing, as in x-1-2 3:4:5. Empty
// text fails after writing only the year, as 0.
TEST(GeneralUtil, DateTimeParsing)
{
    struct Case { const char* text; bool ok; int v[6]; };
    const Case cases[] = {
        {"2009-03-05 07:08:09", true, {2009, 3, 5, 7, 8, 9}},
        {"2009-03-05", false, {2009, 3, 5, -1, -1, -1}},
        {"  2010-12-31 23:59:58", true, {2010, 12, 31, 23, 59, 58}},
        {"x-1-2 3:4:5", true, {0, 1, 2, 3, 4, 5}},
        {"", false, {0, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        // Preset to -1 so the expected values show which outputs the parser wrote and which it
        // left alone.
        int v[6] = {-1, -1, -1, -1, -1, -1};
        EXPECT_EQ(ParseDateTimeString(c.text, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), c.ok) << c.text;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(v[i], c.v[i]) << c.text << " part " << i;
    }
}

// The size counts the terminator, so ten characters need 11 bytes to come through whole. Smaller
// sizes give the shorter texts listed, and a two-byte UTF-8 character is dropped rather than
// split.
TEST(GeneralUtil, VersionTextIsCutCleanly)
{
    struct Case { const char* value; unsigned size; const char* out; };
    const Case cases[] = {
        {"1, 0, 0, 1", 4, "1,"},
        {"1, 0, 0, 1", 11, "1, 0, 0, 1"},
        {"1, 0, 0, 1", 10, "1, 0, 0,"},
        {"1, 0, 0, 1", 2, ""},
        {"1, 0, 0, 1", 1, ""},
        {"v\xC3\xA9rsion", 4, "v"}, // never half a character
    };
    for (const Case& c : cases) {
        char buf[32];
        // The X fill makes any byte written at or past c.size visible to the check below.
        std::memset(buf, 'X', sizeof buf);
        ASSERT_TRUE(CopyVersionValue(c.value, buf, c.size));
        EXPECT_STREQ(buf, c.out) << c.value << " in " << c.size;
        for (unsigned i = c.size; i < sizeof buf; ++i)
            ASSERT_EQ(buf[i], 'X') << "wrote past the buffer at " << i;
    }
    char one;
    EXPECT_FALSE(CopyVersionValue("x", &one, 0));
}

// ChooseVersionTranslation returns an index into the entries. An entry matching the system
// language is taken at once. Otherwise the last English or neutral entry is chosen. A single entry
// that matches nothing is still returned as index 0.
TEST(GeneralUtil, VersionTranslationChoice)
{
    const std::vector<VersionTranslation> entries = {{1033, 1252}, {0, 1200}};
    EXPECT_EQ(ChooseVersionTranslation(entries, 1031), 1u) << "the last English or neutral entry";
    EXPECT_EQ(ChooseVersionTranslation(entries, 1033), 0u) << "the system language wins at once";
    EXPECT_EQ(ChooseVersionTranslation({{1031, 1252}, {1036, 1252}}, 1036), 1u);
    EXPECT_EQ(ChooseVersionTranslation({{1031, 1252}}, 1033), 0u);

    // Each key joins \StringFileInfo\, the language and the code page as four hex digits each, and
    // the value name. 1033 is 0x0409 and 1252 is 0x04E4, giving 040904e4. 0 and 1200 (0x04B0) give
    // 000004b0. The key with a space inside is a near miss that must not be read.
    VersionBlock block;
    block.translations = entries;
    block.values["\\StringFileInfo\\04090 4e4\\FileVersion"] = "wrong key";
    block.values["\\StringFileInfo\\040904e4\\FileVersion"] = "2, 1, 0, 7";
    block.values["\\StringFileInfo\\000004b0\\FileVersion"] = "neutral";
    RegisterFileVersionBlock("/opt/norvale/scanvel", block);
    char out[32];
    // System language 1033 selects entry 0, so the lookup reads the 040904e4 key.
    ASSERT_TRUE(GetFileVersionString("/opt/norvale/scanvel", "FileVersion", out, sizeof out, 1033));
    EXPECT_STREQ(out, "2, 1, 0, 7");
    // With 1031 no entry matches, so the neutral entry 1 and its 000004b0 key are used.
    ASSERT_TRUE(GetFileVersionString("/opt/norvale/scanvel", "FileVersion", out, sizeof out, 1031));
    EXPECT_STREQ(out, "neutral");
    // A value name with no key in the block fails, as does a path that was never registered.
    EXPECT_FALSE(GetFileVersionString("/opt/norvale/scanvel", "ProductName", out, sizeof out));
    EXPECT_FALSE(GetFileVersionString("/nowhere", "FileVersion", out, sizeof out));
}

// The login text is split at its first colon, so any later colons stay in the password. Each part
// then goes through the converter passed as the last argument.
TEST(GeneralUtil, LoginSplitAtTheFirstColon)
{
    auto identity = [](const char* in, char* out, int size) {
        std::strncpy(out, in, static_cast<size_t>(size) - 1);
        return static_cast<int>(std::strlen(out));
    };
    auto failing = [](const char*, char*, int) { return -1; };
    struct Case { const char* text; bool ok; const char* user; const char* pass; };
    const Case cases[] = {
        {"admin:se:cret", true, "admin", "se:cret"},
        {"admin:", true, "admin", ""},
        {":pw", true, "", "pw"},
        {"nocolon", false, "keep", "keep"},
    };
    for (const Case& c : cases) {
        // Both outputs start as keep so the no-colon case can show that they are left untouched on
        // failure.
        std::string user = "keep", pass = "keep";
        EXPECT_EQ(PreparePlaybackData(c.text, user, pass, identity), c.ok) << c.text;
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(pass, c.pass);
    }
    std::string user, pass;
    // A converter that reports -1 makes the whole call fail, and so does a null text.
    EXPECT_FALSE(PreparePlaybackData("a:b", user, pass, failing));
    EXPECT_FALSE(PreparePlaybackData(nullptr, user, pass, identity));
    // A text longer than the old buffer is cut, not overrun.
    const std::string longText = std::string(300, 'u') + ":p";
    EXPECT_FALSE(PreparePlaybackData(longText.c_str(), user, pass, identity));
}

// In these cases only an empty path and a missing file in an existing folder give false. A path
// whose folder is missing, or whose folder is really a file, counts as present.
TEST(GeneralUtil, FileTestOnTemporaryFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // checks run.
    std::ofstream(root + "/help.pdf") << "x";
    struct Case { std::string path; bool found; };
    const Case cases[] = {
        {root + "/help.pdf", true},
        {root, true},                          // a folder
        {root + "/missing.pdf", false},        // missing file in an existing folder
        {root + "/nofolder/help.pdf", true},   // folder missing: kept as "present"
        {root + "/help.pdf/inner", true},      // a file used as a folder
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsFileFound(c.path), c.found) << c.path;
}

// RunProgram passes its text unchanged to the opener set with SetDocumentOpener. Empty text
// returns false without calling the opener.
TEST(GeneralUtil, RunProgramOpensDocumentsNeverCommandLines)
{
    std::vector<std::string> opened;
    SetDocumentOpener([&](const std::string& p) {
        opened.push_back(p);
        return true;
    });
    EXPECT_FALSE(RunProgram(""));
    EXPECT_TRUE(opened.empty()) << "an empty text asks nobody";
    EXPECT_TRUE(RunProgram("/opt/norvale/help/Scanvel.pdf"));
    EXPECT_EQ(opened, std::vector<std::string>{"/opt/norvale/help/Scanvel.pdf"});
    // Clears the opener so that no later test calls this lambda, which refers to the local vector
    // opened.
    SetDocumentOpener({});
}

// GetToken reads from pos up to the next separator and moves pos past it. On a,,b the first call
// gives a and leaves pos at 2. At 2 the token is empty, so the call returns false but still moves
// pos to 3. The last token, b, sets pos to -1, and a call starting at -1 returns false.
TEST(SkinUtil, TokensAndTrimming)
{
    char out[16];
    int pos = 0;
    EXPECT_TRUE(GetToken("a,,b", ",", &pos, out, sizeof out));
    EXPECT_STREQ(out, "a");
    EXPECT_EQ(pos, 2);
    EXPECT_FALSE(GetToken("a,,b", ",", &pos, out, sizeof out));
    EXPECT_EQ(pos, 3);
    EXPECT_TRUE(GetToken("a,,b", ",", &pos, out, sizeof out));
    EXPECT_STREQ(out, "b");
    EXPECT_EQ(pos, -1);
    EXPECT_FALSE(GetToken("a,,b", ",", &pos, out, sizeof out));
    pos = 0;
    char small[3];
    // Three bytes hold two characters and the terminator, so abcdef comes back as ab and the call
    // still succeeds.
    EXPECT_TRUE(GetToken("abcdef,x", ",", &pos, small, sizeof small));
    EXPECT_STREQ(small, "ab") << "cut to the buffer";
    pos = 0;
    EXPECT_TRUE(GetTrimmedToken(" x ,y", ",", &pos, out, sizeof out, " "));
    EXPECT_STREQ(out, "x");

    char t[] = "  x  ";
    EXPECT_EQ(TrimChars(t, " "), 1);
    EXPECT_STREQ(t, "x");
    char u[] = " y";
    EXPECT_EQ(TrimLeftChars(u, ""), 0);
    EXPECT_STREQ(u, " y");
    EXPECT_FALSE(HasDBCSChar("plain"));
    // The UTF-8 é adds bytes above 0x7F, which plain ASCII never has.
    EXPECT_TRUE(HasDBCSChar("caf\xC3\xA9"));
}

// A shape picture at a ratio: the window is every logical pixel holding at
// least one pixel of the picture that is not the key, so nothing of the
// window is ever cut; at ratio 1 exactly the pixels that are not the key.
TEST(SkinUtil, ShapeFromColorKeyKeepsEveryPixelOfTheWindow)
{
    TestApp();
    const QRgb key = 0xFFFF00FF;
    struct Case {
        const char* what;
        double ratio;
        QSize size;
        std::vector<QPoint> own;  // the pixels that are not the key
        QRegion expected;         // logical
    };
    // Picture pixels map to logical ones by dividing by the ratio. At ratio 2, (3,1) falls in
    // logical (1,0) and (4,5) in (2,2). At ratio 1.5, pixel (1,1) spans 0.67 to 1.33 on each axis.
    // It therefore touches logical pixels 0 and 1 both ways, giving the 2 x 2 square.
    const Case cases[] = {
        {"ratio 1: the pixels themselves", 1.0, {6, 5}, {{1, 1}, {2, 1}, {4, 3}}, QRegion(1, 1, 2, 1) + QRegion(4, 3, 1, 1)},
        {"ratio 2: one of four is enough", 2.0, {8, 6}, {{3, 1}, {4, 5}}, QRegion(1, 0, 1, 1) + QRegion(2, 2, 1, 1)},
        {"ratio 2: a logical pixel all key stays out", 2.0, {4, 4}, {}, QRegion()},
        {"ratio 1.5: every logical pixel a picture pixel touches", 1.5, {3, 3}, {{1, 1}},
         QRegion(0, 0, 2, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage img(c.size, QImage::Format_RGB32);
        img.fill(key);
        for (QPoint p : c.own)
            img.setPixel(p, 0xFF203040);
        // The ratio is set after the pixels are placed, so the points in own are picture pixels,
        // not logical ones.
        img.setDevicePixelRatio(c.ratio);
        EXPECT_EQ(ShapeFromColorKey(img, key), c.expected);
    }
    // The same through any alpha the key comes with.
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(key);
    img.setPixel(2, 2, 0xFF000000);
    // The key is passed without its alpha byte yet still matches the opaque key pixels, so only
    // the colour is compared.
    EXPECT_EQ(ShapeFromColorKey(img, key & 0x00FFFFFF), QRegion(2, 2, 1, 1));
    EXPECT_TRUE(ShapeFromColorKey(QImage(), key).isEmpty());
}

// Key pixels take the colour of the nearest pixel that is not the key; the
// picture's own pixels stay. Scaled smoothly to any size, the result holds
// neither the key nor anything blended with it.
TEST(SkinUtil, FillColorKeyContinuesTheEdgeOutwards)
{
    TestApp();
    const QRgb key = 0xFFFF00FF;
    const QRgb edge = 0xFF343A44, inside = 0xFF1E2128;
    // A rounded window: key outside a circle, an edge ring, then the inside.
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(key);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // This is the distance from the middle of the 40 x 30 grid. Under 12 is inside, 12 to
            // 14 is the edge ring, and the rest stays key. The ring is thus the outermost colour,
            // and the nearest picture pixel to any key pixel is an edge pixel.
            const double d = std::hypot(x - 19.5, y - 14.5);
            if (d < 12)
                img.setPixel(x, y, inside);
            else if (d < 14)
                img.setPixel(x, y, edge);
        }
    img.setDevicePixelRatio(2.0);
    const QImage filled = FillColorKey(img, key);
    ASSERT_EQ(filled.size(), img.size());
    EXPECT_EQ(filled.devicePixelRatio(), 2.0);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            if (img.pixel(x, y) != key)
                ASSERT_EQ(filled.pixel(x, y), img.pixel(x, y)) << x << "," << y << " is the picture's own";
            else
                ASSERT_EQ(filled.pixel(x, y), edge) << x << "," << y << " continues the edge";
        }
    for (QSize to : {QSize(25, 19), QSize(30, 22), QSize(50, 37), QSize(80, 60)}) {
        const QImage scaled = filled.scaled(to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        for (int y = 0; y < scaled.height(); ++y)
            for (int x = 0; x < scaled.width(); ++x) {
                const QColor c = scaled.pixelColor(x, y);
                // min(red, blue) - green measures how magenta a pixel is. The key gives 255 - 0 =
                // 255, the edge min(52, 68) - 58 = -6, and the inside min(30, 40) - 33 = -3. Any
                // smooth blend with the key would raise the value, so staying under 12 at every
                // size shows that no key colour survived.
                ASSERT_LT(std::min(c.red(), c.blue()) - c.green(), 12) << to.width() << ": " << x << "," << y;
            }
    }
    // A picture that is all key, or has none, comes back as it was.
    QImage all(5, 5, QImage::Format_RGB32);
    all.fill(key);
    // With no pixel other than the key there is nothing to copy outwards.
    EXPECT_EQ(FillColorKey(all, key), all);
    QImage none(5, 5, QImage::Format_RGB32);
    none.fill(edge);
    EXPECT_EQ(FillColorKey(none, key), none);
}

TEST(SkinUtil, RegionFromPictureAndFrameLines)
{
    TestApp();
    QImage img(6, 5, QImage::Format_RGB32);
    img.fill(0xFFFF00FF);
    for (int y = 1; y < 4; ++y)
        for (int x = 1; x < 5; ++x)
            img.setPixel(x, y, 0xFF203040);
    QRegion r;
    // No key is passed. In both pictures the pixels left out are those of the corner colour, so
    // the magenta border drops and the all-black picture yields nothing.
    ASSERT_TRUE(CreateRegionFromBitmap(&r, img));
    EXPECT_EQ(r, QRegion(1, 1, 4, 3)) << "the inner pixels only";
    QImage flat(4, 4, QImage::Format_RGB32);
    flat.fill(0xFF000000);
    // Every pixel has the key colour: the whole picture goes.
    EXPECT_TRUE(CreateRegionFromBitmap(&r, flat));
    EXPECT_TRUE(r.isEmpty());
    EXPECT_FALSE(CreateRegionFromBitmap(nullptr, img));

    QImage canvas(12, 12, QImage::Format_RGB32);
    canvas.fill(0xFF000000);
    {
        QPainter p(&canvas);
        // Drawn at 0,0 with size 10, the light colour lies on row 0 and column 0 up to index 9.
        // The dark colour is found at (10,0), (0,10) and (10,10), one pixel past the given size on
        // the right and bottom.
        ASSERT_TRUE(DrawFrameLines(&p, 0, 0, 10, 10, RGB(255, 255, 255), RGB(128, 0, 0), false));
    }
    EXPECT_EQ(canvas.pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(canvas.pixel(0, 9), 0xFFFFFFFFu);
    EXPECT_EQ(canvas.pixel(9, 0), 0xFFFFFFFFu);
    EXPECT_EQ(canvas.pixel(10, 10), 0xFF800000u) << "the corner is dark";
    EXPECT_EQ(canvas.pixel(10, 0), 0xFF800000u);
    EXPECT_EQ(canvas.pixel(0, 10), 0xFF800000u);
    EXPECT_FALSE(DrawFrameLines(nullptr, 0, 0, 1, 1, 0, 0, false));
}

// The hook replaces the real box and records the text and caption. Empty text or a null caption
// returns IDCANCEL and shows nothing. Ids 64000 and 64001 yield no string here, so the texts
// passed with them are shown. The Ex form appends its suffix to the caption, and longer text is
// cut to 255 characters.
TEST(SkinUtil, MessageBoxFromIdsFallsBackAndRefusesEmptyTexts)
{
    TestApp();
    std::vector<std::pair<std::string, std::string>> shown;
    auto old = SetMessageBoxHook([&](HWND, const std::string& text, const std::string& caption, UINT) {
        shown.emplace_back(text, caption);
        return IDOK;
    });
    EXPECT_EQ(MessageBoxFromIds(nullptr, 0, "", 0, "Warning", MB_OK), IDCANCEL);
    EXPECT_EQ(MessageBoxFromIds(nullptr, 0, "text", 0, nullptr, MB_OK), IDCANCEL);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(MessageBoxFromIds(nullptr, 64000, "Cannot connect.", 64001, "Warning", MB_ICONWARNING), IDOK);
    EXPECT_EQ(MessageBoxFromIdsEx(nullptr, 0, "t", 0, "Warning", " - NVR 1", MB_OK), IDOK);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], std::make_pair(std::string("Cannot connect."), std::string("Warning")));
    EXPECT_EQ(shown[1].second, "Warning - NVR 1");
    const std::string longText(400, 'x');
    MessageBoxFromIds(nullptr, 0, longText.c_str(), 0, "c", MB_OK);
    EXPECT_EQ(shown.back().first.size(), 255u);
    // Puts back the previous hook so that later tests do not reach this lambda's local vector.
    SetMessageBoxHook(old);
}

// --- the text-skin kit

#include "uikit/skinparse.h"

// A control line holds an optional quoted text, the name, the class, the style text and four
// values. All the fields after those are optional.
TEST(SkinParse, ControlLines)
{
    SKINCTRLDEF d;
    // Ends after the fourth value: true, no extra text, number 0.
    ASSERT_TRUE(ParseControlLine("\"Play\", btnPlay, \"Button\", WS_CHILD|WS_VISIBLE, 67, 538, 51, 33", &d));
    EXPECT_EQ(d.text, "Play");
    EXPECT_EQ(d.name, "btnPlay");
    EXPECT_EQ(d.className, "Button");
    EXPECT_EQ(d.styleText, "WS_CHILD|WS_VISIBLE");
    EXPECT_EQ(d.values, (std::array<uint32_t, 4>{67, 538, 51, 33}));
    EXPECT_EQ(d.extraText, "");
    EXPECT_EQ(d.number, 0u);
    EXPECT_EQ(d.classExtras, 0u);

    // Without a quoted text the first field is the name.
    ASSERT_TRUE(ParseControlLine("seek,msctls_trackbar32,WS_CHILD,69,490,631,20,extra,7,Seek", &d));
    EXPECT_EQ(d.text, "");
    EXPECT_EQ(d.name, "seek");
    EXPECT_EQ(d.extraText, "extra");
    EXPECT_EQ(d.number, 7u);
    EXPECT_EQ(d.trackbarText1, "Seek");
    EXPECT_EQ(d.classExtras, 1u);

    // A full button line: colours, font, kind and extra values.
    const char* full = "\"OK\",ok,Button,WS_CHILD,1,2,3,4,x,5,"
                       "FFFFFF,C0C0C0,,808080,404040,"
                       "-12,0,0,0,2BC,1,0,0,0,0,0,0,22,Tahoma,"
                       "BS_AUTOCHECKBOX,9";
    // After the number come five hex colours with the third slot empty, giving colorFlags
    // 1,1,0,1,1. The font fields follow, with 2BC and 22 read as hex. Last come the face name, the
    // button style (expected as buttonKind 3) and one extra value, while the other two slots stay
    // -1.
    ASSERT_TRUE(ParseControlLine(full, &d));
    EXPECT_EQ(d.stateColors[0], 0xFFFFFFu);
    EXPECT_EQ(d.colorFlags, (std::array<uint32_t, 5>{1, 1, 0, 1, 1}));
    EXPECT_EQ(d.font.height, -12);
    EXPECT_EQ(d.font.weight, 0x2BCu);
    EXPECT_EQ(d.font.italic, 1);
    EXPECT_EQ(d.font.pitchAndFamily, 0x22);
    EXPECT_EQ(d.font.faceName, "Tahoma");
    EXPECT_EQ(d.fontFlag, 1u);
    EXPECT_EQ(d.buttonKind, 3u);
    EXPECT_EQ(d.extraValues, (std::array<int32_t, 3>{9, -1, -1}));

    // The lines expected to fail are: too few fields, a quoted text alone, an empty class, three
    // values, a button line ending in BS_GROUPBOX, a trackbar line with an empty slot before T2,
    // and empty text.
    for (const char* bad : {"a,Button,WS_CHILD", "\"t\"", "a,,WS_CHILD,1,2,3,4", "a,Static,WS_CHILD,1,2,3",
                            "\"OK\",ok,Button,WS_CHILD,1,2,3,4,x,5,1,2,3,4,5,-12,0,0,0,2BC,1,0,0,0,0,0,0,22,Tahoma,BS_GROUPBOX",
                            "l,msctls_trackbar32,WS_CHILD,1,2,3,4,x,5,,T2", ""})
        EXPECT_FALSE(ParseControlLine(bad, &d)) << bad;
    EXPECT_FALSE(ParseControlLine("a,b,c,1,2,3,4", nullptr));
    // A trailing separator ends the line.
    EXPECT_TRUE(ParseControlLine("l,msctls_trackbar32,WS_CHILD,1,2,3,4,x,5,", &d));
    // A face name is cut to 31 characters.
    const std::string longFace = "\"t\",n,Static,S,1,2,3,4,x,5,1,2,3,4,5,1,2,3,4,5,6,7,8,9,A,B,C,D," + std::string(60, 'F');
    ASSERT_TRUE(ParseControlLine(longFace.c_str(), &d));
    EXPECT_EQ(d.font.faceName.size(), 31u);
}

// ParseControlLine2 takes a name and exactly four values, trimming the spaces around each. Three
// values, or an empty field among them, fail.
TEST(SkinParse, NamedRectsRectsAndStyles)
{
    SKINNAMEDRECT n;
    ASSERT_TRUE(ParseControlLine2(" view , 60, 6 ,700,486", &n));
    EXPECT_EQ(n.name, "view");
    EXPECT_EQ(n.values, (std::array<uint32_t, 4>{60, 6, 700, 486}));
    EXPECT_FALSE(ParseControlLine2("view,60,6,700", &n));
    EXPECT_FALSE(ParseControlLine2("view,60,,6,700", &n));

    QRect r;
    // Empty fields are skipped, leaving 10, 20, 30 and 40 as left, top, right and bottom. QRect's
    // bottom-right corner is inclusive, so 30 and 40 become 29 and 39.
    ASSERT_TRUE(ParseRect(",,10,,20,30,40", &r));
    EXPECT_EQ(r, QRect(QPoint(10, 20), QPoint(29, 39)));
    EXPECT_FALSE(ParseRect("1,2,3", &r));
    EXPECT_FALSE(ParseRect("", &r));

    QTemporaryDir dir;
    const std::string ini = dir.path().toStdString() + "/skin.ini";
    std::ofstream(ini) << "[Windows Style]\nWS_CHILD=0x40000000\nWS_BORDER=0x00800000\n";
    // The style starts as WS_VISIBLE | 1. WS_CHILD and WS_BORDER are ORed in from the ini section,
    // and not ws_visible clears WS_VISIBLE despite its lower case. UNKNOWN is skipped, and bit 1,
    // named nowhere, is kept.
    DWORD style = WS_VISIBLE | 1;
    ASSERT_TRUE(ReadWindowStyleFlag(ini.c_str(), "WS_CHILD | not ws_visible | WS_BORDER | UNKNOWN", &style));
    EXPECT_EQ(style, DWORD(0x40000000 | 0x00800000 | 1));
    EXPECT_FALSE(ReadWindowStyleFlag(ini.c_str(), " | ", &style));
    EXPECT_FALSE(ReadWindowStyleFlag(ini.c_str(), "WS_CHILD", nullptr));
}

TEST(SkinParse, TransparentColourLeavesTheDestination)
{
    TestApp();
    QImage pic(4, 4, QImage::Format_RGB32);
    pic.fill(0xFFFF00FF);
    pic.setPixel(1, 1, 0xFF123456);
    QImage canvas(6, 6, QImage::Format_RGB32);
    canvas.fill(0xFF0000FF);
    {
        QPainter p(&canvas);
        // Drawn at (1,1), the picture's pixel (1,1) lands on canvas (2,2). Its key pixel (0,0)
        // lands on canvas (1,1) and leaves the blue there.
        ASSERT_TRUE(TransparentBlt(&p, pic, 1, 1, RGB(255, 0, 255)));
    }
    EXPECT_EQ(canvas.pixel(2, 2), 0xFF123456u);
    EXPECT_EQ(canvas.pixel(1, 1), 0xFF0000FFu);
    EXPECT_FALSE(TransparentBlt(nullptr, pic, 0, 0, 0));
}
