/*
 * Prepares pictures for snapshots and writes them as JPEG or BMP files. Every save first makes a
 * private copy of the caller's DIB in PreparePicture, which may double the rows of a field picture
 * and draw a time stamp into the copy. SaveSnapshot then picks the file name, hands the copy to a
 * save function and may open the written file. GetLayout and Pixel turn a BITMAPINFOHEADER into
 * row addresses for the drawing helpers, and the width and height variants build a 24-bit header
 * before calling the header versions.
 */
#include "engine/render/kdsnapshooter.h"

#include "engine/decode/kdjpgutil.h"
#include "platform/core/tempfile.h"
#include "platform/core/trace.h"
#include "platform/ui/desktopopen.h"
#include "recording/kdfile.h"
#include "recording/kdutil.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <random>
#include <sys/stat.h>

namespace {

// Geometry that GetLayout derives from a header: bytes per pixel, the absolute height, whether the
// first stored row is the bottom one, and the row distance padded to 4 bytes.
struct Layout {
    int width = 0, height = 0, bpp = 0, stride = 0;
    bool bottomUp = true;
};

// Only 24 and 32 bits with a positive width and a nonzero height pass. The stride rounds width x
// bytes per pixel up to a multiple of 4: width 101 at 24 bits gives 303, rounded to 304. The size
// check is made in 64 bits, so a large header cannot overflow into a pass.
bool GetLayout(const BITMAPINFOHEADER* pHeader, int length, Layout* out)
{
    if (!pHeader || (pHeader->biBitCount != 24 && pHeader->biBitCount != 32) || pHeader->biWidth <= 0 ||
        pHeader->biHeight == 0)
        return false;
    out->width = pHeader->biWidth;
    out->height = pHeader->biHeight < 0 ? -pHeader->biHeight : pHeader->biHeight;
    out->bottomUp = pHeader->biHeight > 0;
    out->bpp = pHeader->biBitCount / 8;
    out->stride = (out->width * out->bpp + 3) & ~3;
    return static_cast<long long>(out->stride) * out->height <= length;
}

// Takes coordinates with y = 0 as the top row: in a bottom-up picture that row is stored last, so
// a picture 240 rows high maps y 0 to stored row 239.
uint8_t* Pixel(uint8_t* pixels, const Layout& l, int x, int y)
{
    const int row = l.bottomUp ? l.height - 1 - y : y;
    return pixels + static_cast<size_t>(row) * l.stride + static_cast<size_t>(x) * l.bpp;
}

// The stamp's font: the desktop's fixed-pitch font at a fixed pixel size,
// drawn without antialiasing so the same text gives the same pixels.
QFont StampFont()
{
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(13);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

} // namespace

CKDSnapshooter::CKDSnapshooter(QWidget* pOwner, bool bOpenAfterSaving, int nQuality)
    : m_pOwner(pOwner), m_bOpenAfterSaving(bOpenAfterSaving), m_nQuality(nQuality)
{
}

CKDSnapshooter::StampBox CKDSnapshooter::AddTimeStamp(QWidget*, BITMAPINFOHEADER* pHeader, uint8_t* pixels,
                                                      int length, const char* pszTime, const char* pszTitle)
{
    StampBox box;
    if (!pszTime || !*pszTime || !pixels)
        return box;
    Layout l;
    if (!GetLayout(pHeader, length, &l))
        return box;
    // QFontMetrics and text drawing need a QGuiApplication; a plain core application gets an empty
    // box, even with a time text given.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        TraceF("[CKDSnapshooter::AddTimeStamp] no fonts without a GUI application\n");
        return box;
    }
    const QString text = pszTitle && *pszTitle ? QString::fromUtf8(pszTime) + QLatin1Char(' ') + QString::fromUtf8(pszTitle)
                                               : QString::fromUtf8(pszTime);
    const QFont font = StampFont();
    const QFontMetrics fm(font);
    // Measured from (1,1) in a rectangle far wider than any stamp, so the text never wraps. Ends
    // are exclusive: a text measured to right 120 and bottom 15 gives a box x 1..124 (three pixels
    // of margin) and y 1..15, both clipped to the picture.
    const QRect measured = fm.boundingRect(QRect(1, 1, 100000, 1000), 0, text);
    box.left = 1;
    box.top = 1;
    box.right = std::min(measured.right() + 1 + 3, l.width);
    box.bottom = std::min(measured.bottom() + 1 - 1, l.height);
    if (box.IsEmpty())
        return StampBox{};

    // The text alone, drawn on a transparent mask of the box's size.
    QImage mask(box.right, box.bottom, QImage::Format_ARGB32);
    // The mask is box.right x box.bottom, so its coordinates equal the picture's; its column 0 and
    // row 0 are never read.
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setFont(font);
        p.setPen(QColor(255, 255, 0));
        p.drawText(QRect(1, 1, 100000, 1000), 0, text);
    }
    // Covered mask pixels become blue 0, green 255, red 255 in the DIB's byte order, which is
    // yellow; the rest of the box is halved. Only the first three bytes of a pixel change, so a
    // 32-bit picture keeps its fourth byte.
    for (int y = box.top; y < box.bottom; ++y) {
        const QRgb* m = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = box.left; x < box.right; ++x) {
            uint8_t* px = Pixel(pixels, l, x, y);
            if (qAlpha(m[x]) >= 128) {
                px[0] = 0;
                px[1] = 255;
                px[2] = 255;
            } else {
                px[0] >>= 1;
                px[1] >>= 1;
                px[2] >>= 1;
            }
        }
    }
    return box;
}

// A 24-bit header of width x height, as CKDJpgUtil makes it, then the header version.
CKDSnapshooter::StampBox CKDSnapshooter::AddTimeStampRaw(QWidget* pOwner, int width, int height, uint8_t* pixels,
                                                         int length, const char* pszTime, const char* pszTitle)
{
    BITMAPINFOHEADER header;
    CKDJpgUtil::MakeBitmapInfoHeader(&header, width, height, 24, 0);
    return AddTimeStamp(pOwner, &header, pixels, length, pszTime, pszTitle);
}

// Integer scaling that truncates and then clips: with num 3 and den 2, 100 becomes 150 and 200
// becomes 300, stored as 255. Rows go in storage order, which does not matter since each pixel is
// treated alike; a zero den is refused.
bool CKDSnapshooter::ScaleBrightness(QWidget*, const BITMAPINFOHEADER* pHeader, uint8_t* pixels, int length,
                                     unsigned num, unsigned den)
{
    Layout l;
    if (!pixels || den == 0 || !GetLayout(pHeader, length, &l))
        return false;
    for (int y = 0; y < l.height; ++y) {
        uint8_t* px = pixels + static_cast<size_t>(y) * l.stride;
        for (int x = 0; x < l.width; ++x, px += l.bpp) {
            for (int c = 0; c < 3; ++c) {
                const unsigned v = px[c] * num / den;
                px[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
        }
    }
    return true;
}

bool CKDSnapshooter::ScaleBrightnessRaw(QWidget* pOwner, int width, int height, uint8_t* pixels, int length,
                                        unsigned num, unsigned den)
{
    BITMAPINFOHEADER header;
    CKDJpgUtil::MakeBitmapInfoHeader(&header, width, height, 24, 0);
    return ScaleBrightness(pOwner, &header, pixels, length, num, den);
}

// Only a 720-pixel width with 240 or 288 rows of either sign is doubled. The row length comes from
// biSizeImage / height, not from the width: 622080 bytes over 288 rows gives 2160. Any refusal
// returns pixels with the header and *pLength untouched.
uint8_t* CKDSnapshooter::DoubleFieldLines(BITMAPINFOHEADER* pHeader, uint8_t* pixels, int* pLength)
{
    if (!pHeader || !pixels || !pLength || pHeader->biWidth != 720 ||
        (pHeader->biHeight != 240 && pHeader->biHeight != 288 && pHeader->biHeight != -240 &&
         pHeader->biHeight != -288))
        return pixels;
    const int height = pHeader->biHeight < 0 ? -pHeader->biHeight : pHeader->biHeight;
    const int row = static_cast<int>(pHeader->biSizeImage) / height;
    if (row <= 0 || static_cast<long long>(row) * height > *pLength)
        return pixels;
    uint8_t* out = new (std::nothrow) uint8_t[static_cast<size_t>(row) * height * 2];
    if (!out)
        return pixels;
    for (int i = 0; i < height; ++i) {
        const uint8_t* a = pixels + static_cast<size_t>(i) * row;
        // The last row has no row below it, so its odd row copies it. Each byte is halved before
        // the sum, so two 255s give 254 and the sum never overflows a byte.
        const uint8_t* b = i + 1 < height ? a + row : a;
        uint8_t* even = out + static_cast<size_t>(2 * i) * row;
        uint8_t* odd = even + row;
        std::copy(a, a + row, even);
        for (int k = 0; k < row; ++k)
            odd[k] = static_cast<uint8_t>((a[k] >> 1) + (b[k] >> 1));
    }
    pHeader->biHeight *= 2;
    pHeader->biSizeImage = static_cast<uint32_t>(row) * height * 2;
    *pLength = row * height * 2;
    return out;
}

std::string CKDSnapshooter::MakeSnapshotFileName(const std::string& folder, const char* pszPrefix,
                                                 const char* pszExtension)
{
    // An empty folder means the private temporary folder; when that is unknown too, no name comes
    // back.
    std::string base = folder.empty() ? GetPrivateTempFolder() : folder;
    if (base.empty())
        return {};
    if (base.back() != '/')
        base += '/';
    // At most three prefix characters, "KDS" when none is given, then four hex digits of a value
    // below 32768 (0000 to 7FFF), as in KDS1A2F.JPG.
    const std::string prefix = std::string(pszPrefix && *pszPrefix ? pszPrefix : "KDS").substr(0, 3);
    // Seeded with the time at every call: two snapshots in one second draw
    // the same numbers, and the second takes the next free one.
    std::minstd_rand random(static_cast<unsigned>(std::time(nullptr)));
    // Only existence is checked here: a file made between this check and the save is met by
    // SaveSnapshot's retry. After 65536 draws without a free name the result is empty.
    for (int attempt = 0; attempt < 65536; ++attempt) {
        char unique[8];
        std::snprintf(unique, sizeof unique, "%04X", static_cast<unsigned>(random() % 32768));
        std::string name = base + prefix + unique;
        if (pszExtension && *pszExtension)
            name += std::string(".") + pszExtension;
        if (!FileExists(name.c_str()))
            return name;
    }
    return {};
}

std::unique_ptr<uint8_t[]> CKDSnapshooter::PreparePicture(QWidget* pOwner, const uint8_t* pixels, int length,
                                                          BITMAPINFOHEADER* pHeader, int* pLength, bool bDouble,
                                                          const char* pszTime, const char* pszTitle)
{
    if (!pixels || length <= 0)
        return nullptr;
    // Our own copy: the caller's picture stays as it is.
    std::unique_ptr<uint8_t[]> picture(new (std::nothrow) uint8_t[static_cast<size_t>(length)]);
    if (!picture)
        return nullptr;
    std::copy(pixels, pixels + length, picture.get());
    *pLength = length;
    // When the rows are doubled, the copy is replaced by the new buffer, which
    // unique_ptr<uint8_t[]> frees with delete[]; pHeader and *pLength then describe the doubled
    // picture.
    if (bDouble) {
        uint8_t* d = DoubleFieldLines(pHeader, picture.get(), pLength);
        if (d != picture.get())
            picture.reset(d);
    }
    // The stamp's result is not checked: a picture whose stamp could not be drawn is still used.
    if (pszTime || pszTitle)
        AddTimeStamp(pOwner, pHeader, picture.get(), *pLength, pszTime, pszTitle);
    return picture;
}

std::string CKDSnapshooter::SaveSnapshot(
    const uint8_t* pixels, int length, const BITMAPINFOHEADER* pHeader, const char* pszTime, const char* pszTitle,
    const std::string& path, int kind,
    const std::function<bool(const std::string&, const BITMAPINFOHEADER&, uint8_t*, int)>& save)
{
    if (!pixels || !pHeader || length <= 0)
        return {};
    // An empty path means a generated name; only then is the snapshot folder created first.
    const bool generated = path.empty();
    if (generated && !m_strFolder.empty())
        CreateBackupDirectory(m_strFolder.c_str());
    // A copy of the header, so doubling changes only what describes the prepared picture and never
    // the caller's header.
    BITMAPINFOHEADER header = *pHeader;
    int pictureLength = 0;
    std::unique_ptr<uint8_t[]> picture =
        PreparePicture(m_pOwner, pixels, length, &header, &pictureLength, m_bLineDoubling, pszTime, pszTitle);
    if (!picture)
        return {};
    const char* extension = kind == 1 ? "BMP" : "JPG";
    std::string target = generated ? MakeSnapshotFileName(m_strFolder, "KDS", extension) : path;
    // At most 16 tries. A failed save is retried only for a generated name that now exists, with a
    // fresh name; a given path, or a failure that left no file, ends it with an empty result.
    for (int attempt = 0; !target.empty() && attempt < 16; ++attempt) {
        if (save(target, header, picture.get(), pictureLength)) {
            if (m_bOpenAfterSaving)
                OpenSnapshot(target, kind);
            return target;
        }
        // A generated name that appeared meanwhile: take the next one.
        if (!generated || !FileExists(target.c_str()))
            break;
        target = MakeSnapshotFileName(m_strFolder, "KDS", extension);
    }
    return {};
}

std::string CKDSnapshooter::SnapshotJPEG(const uint8_t* pixels, int length, const BITMAPINFOHEADER* pHeader,
                                         const char* pszTime, const char* pszTitle, const std::string& path,
                                         bool bWatermark)
{
    // The lambda captures this for the quality; kind 2 gives the JPG extension.
    const std::string written = SaveSnapshot(
        pixels, length, pHeader, pszTime, pszTitle, path, 2,
        [&](const std::string& target, const BITMAPINFOHEADER& header, uint8_t* picture, int pictureLength) {
            return CKDJpgUtil::SaveJPG(target, &header, picture, pictureLength, m_nQuality, bWatermark);
        });
    if (written.empty())
        TraceF("[CKDSnapshooter::SnapshotJPEG] CKDJpgUtil::SaveJPG Error !!\n");
    return written;
}

std::string CKDSnapshooter::SnapshotBMP(const uint8_t* pixels, int length, const BITMAPINFOHEADER* pHeader,
                                        const char* pszTime, const char* pszTitle, const std::string& path)
{
    const std::string written = SaveSnapshot(
        pixels, length, pHeader, pszTime, pszTitle, path, 1,
        [](const std::string& target, const BITMAPINFOHEADER& header, uint8_t* picture, int pictureLength) {
            return SaveBMPFile(target, picture, pictureLength, &header);
        });
    if (written.empty())
        TraceF("[CKDSnapshooter::SnapshotBMP] SaveBMPFile Error !!\n");
    return written;
}

bool CKDSnapshooter::SnapshotBMPToPath(QWidget* pOwner, const uint8_t* pixels, int length,
                                       const BITMAPINFOHEADER* pHeader, const char* pszTime, const char* pszTitle,
                                       const std::string& path)
{
    if (path.empty() || !pHeader)
        return false;
    BITMAPINFOHEADER header = *pHeader;
    int pictureLength = 0;
    std::unique_ptr<uint8_t[]> picture =
        PreparePicture(pOwner, pixels, length, &header, &pictureLength, false, pszTime, pszTitle);
    return picture && SaveBMPFile(path, picture.get(), pictureLength, &header);
}

int CKDSnapshooter::EncodeSnapshot(const uint8_t* pixels, int length, int width, int height, const char* pszTime,
                                   const char* pszTitle, uint8_t* jpeg, int capacity, bool bWatermark)
{
    BITMAPINFOHEADER header;
    CKDJpgUtil::MakeBitmapInfoHeader(&header, width, height, 24, 0);
    // The header is made first so its image size can be checked against length before anything is
    // copied; a buffer shorter than the picture is refused.
    if (!jpeg || capacity <= 0 || width <= 0 || height <= 0 || header.biSizeImage > static_cast<uint32_t>(length))
        return 0;
    int pictureLength = 0;
    std::unique_ptr<uint8_t[]> picture =
        PreparePicture(m_pOwner, pixels, length, &header, &pictureLength, m_bLineDoubling, pszTime, pszTitle);
    if (!picture)
        return 0;
    return CKDJpgUtil::EncodeJPEG(jpeg, capacity, &header, picture.get(), pictureLength, m_nQuality, bWatermark);
}

std::string CKDSnapshooter::SnapshotJPEG(const uint8_t* pixels, int length, int width, int height,
                                         const char* pszTime, const char* pszTitle, const std::string& path,
                                         bool bWatermark)
{
    BITMAPINFOHEADER header;
    CKDJpgUtil::MakeBitmapInfoHeader(&header, width, height, 24, 0);
    return SnapshotJPEG(pixels, length, &header, pszTime, pszTitle, path, bWatermark);
}

bool CKDSnapshooter::OpenSnapshot(const std::string& path, int)
{
    struct stat st {};
    // Only an existing, regular, non-empty file is handed on; kind is not read.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return false;
    return OpenFileWithDesktop(path);
}

bool SaveBMPFile(const std::string& path, const uint8_t* pixels, int length, const BITMAPINFOHEADER* pHeader)
{
    if (!pixels || !pHeader || length < 0)
        return false;
    // Uncompressed rows must all be there, or a reader would take bytes
    // beyond the file for the picture.
    if (pHeader->biCompression == BI_RGB) {
        const long long height = pHeader->biHeight < 0 ? -static_cast<long long>(pHeader->biHeight) : pHeader->biHeight;
        const long long stride = ((static_cast<long long>(pHeader->biWidth) * pHeader->biBitCount + 31) & ~31LL) / 8;
        if (pHeader->biWidth <= 0 || height == 0 || pHeader->biBitCount == 0 || stride * height > length)
            return false;
    }
    return CKDJpgUtil::WriteBMPFile(path, *pHeader, pixels, static_cast<uint32_t>(length));
}
