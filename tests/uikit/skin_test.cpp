// The committed skin pictures are what the generator draws today.
#include "uitest.h"

#include "skinpainter.h"

#include <QFile>
#include <gtest/gtest.h>

TEST(SkinPictures, CommittedPicturesEqualAFreshRun)
{
    TestApp();
    const QString dir = qEnvironmentVariable("NORVALE_SOURCE_DIR") + "/uikit/skin/";
    for (unsigned id : skingen::SkinPictureIds()) {
        for (int scale : {1, 2}) {
            const QString name = dir + QString::number(id) + (scale == 2 ? "@2x" : "") + ".png";
            ASSERT_TRUE(QFile::exists(name)) << name.toStdString() << " (run tools/skingen)";
            const QImage committed = QImage(name).convertToFormat(QImage::Format_RGB32);
            const QImage fresh = skingen::PaintSkinPicture(id, scale).convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(committed.size(), QSize(skingen::kSkinWidth * scale, skingen::kSkinHeight * scale));
            EXPECT_TRUE(committed == fresh) << name.toStdString() << " differs from a fresh run of tools/skingen";
        }
    }
}

TEST(SkinPictures, ShapeKeyColourOnlyOutsideTheWindow)
{
    TestApp();
    const QImage shape = skingen::PaintSkinPicture(470, 1);
    const QImage normal = skingen::PaintSkinPicture(311, 1);
    EXPECT_EQ(shape.pixel(0, 0), skingen::kKeyColour);
    EXPECT_EQ(shape.pixel(skingen::kSkinWidth - 1, skingen::kSkinHeight - 1), skingen::kKeyColour);
    // Inside, away from the controls that can be hidden, the shape picture
    // is the normal skin (it is the background).
    for (QPoint p : {QPoint(400, 300), QPoint(880, 100), QPoint(20, 20)})
        EXPECT_EQ(shape.pixel(p), normal.pixel(p)) << p.x() << "," << p.y();
    // No key-coloured pixel inside the window.
    for (int x = 20; x < skingen::kSkinWidth - 20; x += 7)
        ASSERT_NE(shape.pixel(x, skingen::kSkinHeight / 2), skingen::kKeyColour);
    // The window's edge is not tinted by the key around it (its outline is
    // antialiased over black, not over the key): magenta's red and blue do
    // not stand out over green in any pixel beside the key.
    for (int scale : {1, 2}) {
        const QImage pic = skingen::PaintSkinPicture(470, scale).convertToFormat(QImage::Format_RGB32);
        int tinted = 0;
        for (int y = 1; y + 1 < pic.height(); ++y)
            for (int x = 1; x + 1 < pic.width(); ++x) {
                if (pic.pixel(x, y) == skingen::kKeyColour)
                    continue;
                bool besideKey = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        besideKey = besideKey || pic.pixel(x + dx, y + dy) == skingen::kKeyColour;
                const QColor c = pic.pixelColor(x, y);
                tinted += besideKey && std::min(c.red(), c.blue()) - c.green() >= 10 ? 1 : 0;
            }
        EXPECT_EQ(tinted, 0) << "edge pixels tinted by the key at " << scale << "x";
    }
}

TEST(SkinPictures, StatesDifferWhereTheButtonsAre)
{
    TestApp();
    // Play/Pause (67, 538, 51 x 33) looks different in every state.
    const QRect play(67, 538, 51, 33);
    std::vector<QImage> faces;
    for (unsigned id : {311u, 313u, 312u, 314u, 315u, 317u, 316u, 318u})
        faces.push_back(skingen::PaintSkinPicture(id, 1).copy(play));
    for (size_t i = 0; i < faces.size(); ++i)
        for (size_t j = i + 1; j < faces.size(); ++j)
            EXPECT_NE(faces[i], faces[j]) << i << " vs " << j;
    // The video area is black in every state.
    EXPECT_EQ(skingen::PaintSkinPicture(313, 1).pixel(300, 200), qRgb(0, 0, 0));
}

// Where a control can be hidden, the background shows only its flat panel;
// the controls that always show keep their faces on it. The disabled
// pictures show the rate panel bare where the rates lie (the rates are
// never disabled; the panel is, and stays while an export hides them).
TEST(SkinPictures, BackgroundCarriesOnlyTheFacesThatAlwaysShow)
{
    TestApp();
    auto flat = [](const QImage& img, const QRect& r) {
        const QRect inner = r.adjusted(3, 3, -3, -3);
        const QRgb c = img.pixel(inner.topLeft());
        for (int y = inner.top(); y <= inner.bottom(); ++y)
            for (int x = inner.left(); x <= inner.right(); ++x)
                if (img.pixel(x, y) != c)
                    return false;
        return true;
    };
    const QImage background = skingen::PaintSkinPicture(470, 1);
    const QImage normal = skingen::PaintSkinPicture(311, 1);
    int hideable = 0;
    for (const skingen::SkinButton& b : skingen::MainWindowButtons()) {
        EXPECT_EQ(flat(background, b.rect), b.hideable) << b.id;
        if (b.id != 194) {
            EXPECT_FALSE(flat(normal, b.rect)) << b.id << " has a face in the normal picture";
        }
        hideable += b.hideable ? 1 : 0;
    }
    EXPECT_EQ(hideable, 37);
    for (unsigned id : {314u, 318u}) {
        const QImage disabled = skingen::PaintSkinPicture(id, 1);
        for (const skingen::SkinButton& b : skingen::MainWindowButtons()) {
            if (b.id >= 115 && b.id <= 123) {
                EXPECT_TRUE(flat(disabled, b.rect)) << id << " rate " << b.id;
            }
        }
    }
}
