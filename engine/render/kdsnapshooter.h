// Snapshots: writes the picture a view shows into a JPEG file in the snapshot
// folder (unique name, line doubling of half-height field pictures, time
// stamp, watermark) and opens it with the desktop's picture viewer. The
// static drawing helpers (time stamp, brightness) also serve the AVI writer
// on the render's threads: they draw into the caller's pixels with QPainter on
// a QImage of their own, never on a widget, so any thread may call them.
//
// Pictures are DIBs: a BITMAPINFOHEADER (24 or 32 bits, bottom-up when the
// height is positive) and the pixel bytes, rows padded to 4 bytes.
#pragma once

#include "engine/decode/bitmapinfoheader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;

class CKDSnapshooter {
public:
    // Box of the time stamp in picture coordinates (top row 0), from the
    // measured text: x 1 .. right + 3, y 1 .. bottom - 1 (exclusive ends).
    struct StampBox {
        int left = 0, top = 0, right = 0, bottom = 0;
        bool IsEmpty() const { return right <= left || bottom <= top; }
    };

    CKDSnapshooter(QWidget* pOwner, bool bOpenAfterSaving, int nQuality);
    virtual ~CKDSnapshooter() = default;

    void SetOwner(QWidget* pOwner) { m_pOwner = pOwner; }
    void SetFolder(const std::string& folder) { m_strFolder = folder; }
    void SetLineDoubling(bool bOn) { m_bLineDoubling = bOn; }

    // The path of the written file, or "" when nothing was written. An empty
    // path picks a new name in the folder (the private temporary folder when
    // no folder is set). Files are created exclusively: a generated name
    // that someone else took meanwhile is replaced by the next one; a given
    // path that exists is not overwritten (nothing is written).
    std::string SnapshotJPEG(const uint8_t* pixels, int length, const BITMAPINFOHEADER* pHeader,
                             const char* pszTime, const char* pszTitle, const std::string& path, bool bWatermark);
    // The same for a 24-bit bottom-up picture of width x height.
    std::string SnapshotJPEG(const uint8_t* pixels, int length, int width, int height, const char* pszTime,
                             const char* pszTitle, const std::string& path, bool bWatermark);

    // Draws "time title" (or the time alone) in yellow at the top left over
    // a box darkened to half; nothing for an empty time text. Returns the box
    // drawn (empty when nothing was drawn). Needs a QGuiApplication for its
    // font; without one nothing is drawn.
    static StampBox AddTimeStamp(QWidget* pOwner, BITMAPINFOHEADER* pHeader, uint8_t* pixels, int length,
                                 const char* pszTime, const char* pszTitle);
    static StampBox AddTimeStampRaw(QWidget* pOwner, int width, int height, uint8_t* pixels, int length,
                                    const char* pszTime, const char* pszTitle);
    // Red, green and blue of every pixel become value x num / den, at most 255.
    static bool ScaleBrightness(QWidget* pOwner, const BITMAPINFOHEADER* pHeader, uint8_t* pixels, int length,
                                unsigned num, unsigned den);
    static bool ScaleBrightnessRaw(QWidget* pOwner, int width, int height, uint8_t* pixels, int length, unsigned num,
                                   unsigned den);
    // 720 x 240 and 720 x 288 field pictures: a new buffer (delete[]) of
    // twice the rows, odd rows the mean of their neighbours; the header and
    // *pLength doubled. Any other picture: pixels itself, unchanged.
    static uint8_t* DoubleFieldLines(BITMAPINFOHEADER* pHeader, uint8_t* pixels, int* pLength);
    // <folder>/<first 3 prefix characters><4 hex digits>.<extension> that
    // does not exist yet; the private temporary folder when folder is empty.
    static std::string MakeSnapshotFileName(const std::string& folder, const char* pszPrefix,
                                            const char* pszExtension);
    // Hands a non-empty file to the desktop's opener (never through a
    // shell); true when the request was handed over. Kind 1 BMP, 2 JPEG: the
    // desktop picks the viewer by the file, so the kind changes nothing.
    bool OpenSnapshot(const std::string& path, int kind);

    // Not used by the programs. SnapshotJPEG's work written as a BMP file
    // (without a watermark): a new name KDS + 4 hex digits + ".BMP", or the
    // given path when it does not exist yet; opened after saving when the
    // object says so.
    std::string SnapshotBMP(const uint8_t* pixels, int length, const BITMAPINFOHEADER* pHeader, const char* pszTime,
                            const char* pszTitle, const std::string& path);
    // The picture with its time stamp as a BMP file at path only (no line
    // doubling, no opening); false when path is empty or exists.
    static bool SnapshotBMPToPath(QWidget* pOwner, const uint8_t* pixels, int length, const BITMAPINFOHEADER* pHeader,
                                  const char* pszTime, const char* pszTitle, const std::string& path);
    // A 24-bit bottom-up picture of width x height, line-doubled (when the
    // object doubles) and stamped, as a JPEG of the object's quality in the
    // caller's buffer (with the watermark when asked): its length, 0 when it
    // could not be made or does not fit capacity. The caller's pixels stay
    // as they are.
    int EncodeSnapshot(const uint8_t* pixels, int length, int width, int height, const char* pszTime,
                       const char* pszTitle, uint8_t* jpeg, int capacity, bool bWatermark);

private:
    // A copy of the picture, line-doubled when bDouble, stamped when a text
    // is given; header describes it. Null when the picture does not fit its
    // header or memory runs out.
    static std::unique_ptr<uint8_t[]> PreparePicture(QWidget* pOwner, const uint8_t* pixels, int length,
                                                     BITMAPINFOHEADER* pHeader, int* pLength, bool bDouble,
                                                     const char* pszTime, const char* pszTitle);
    // SnapshotJPEG and SnapshotBMP: the path, the prepared picture, save,
    // retry a generated name that someone took meanwhile, open.
    std::string SaveSnapshot(const uint8_t* pixels, int length, const BITMAPINFOHEADER* pHeader, const char* pszTime,
                             const char* pszTitle, const std::string& path, int kind,
                             const std::function<bool(const std::string&, const BITMAPINFOHEADER&, uint8_t*, int)>& save);

    QWidget* m_pOwner;
    bool m_bLineDoubling = true;
    bool m_bOpenAfterSaving;
    int m_nQuality;
    std::string m_strFolder;
};

// The picture as a new BMP file: the 40-byte header as given, then length
// bytes of pixels. Never overwrites a file; false when the file exists, the
// pixels are fewer than the header's uncompressed rows need, or writing
// fails (nothing is left then).
bool SaveBMPFile(const std::string& path, const uint8_t* pixels, int length, const BITMAPINFOHEADER* pHeader);
