// The picture window of a view ("Video Stream View"): shows the last
// presented picture, stretched over the window from the zoom's source
// rectangle. The decode thread either writes the picture straight into the
// top-down RGB32 image the window paints (GetImageBuffer, PresentImage: the
// usual case, one pass) or fills the 24-bit frame buffer and presents it
// (GetFrameBuffer, PresentFrame: the rows are handed over as they are and
// converted into such an image by the paint that draws them, so pictures
// superseded before a paint are never converted); the picture is handed
// over under the lock, and the GUI thread is woken once (CGuiWaker). Only
// the GUI thread paints (paintEvent), drawing a shared reference to the
// image (no copy); repaints asked for by the decode thread come at most
// once per kMinRepaintMs. Mouse and key input is sent on to the message
// drain (the view).
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/decode/bitmapinfoheader.h"
#include "engine/render/guiwaker.h"
#include "platform/core/lock.h"

class CGDIStreamRender : public QWidget {
    Q_OBJECT
public:
    // bFlip: keep a bottom-up copy of each presented picture (the GDI
    // adapter's render); snapshots read the rows in that order.
    explicit CGDIStreamRender(bool bFlip = false);
    // Shortest time between two repaints asked for by the decode thread.
    static constexpr int kMinRepaintMs = 10;
    // Bytes after the last row of the frame buffer (for libswscale's writes
    // past a row's end; see CKDAVCodec::Convert).
    static constexpr size_t kFrameBufferSlack = 64;
    ~CGDIStreamRender() override;

    // A render with row flipping off.
    static CGDIStreamRender* CreateObject();

    // Places the window: with a parent a child at (x, y) of size cx x cy,
    // else a top-level window. The id is kept for the owner's look-ups.
    bool Create(QWidget* pParent, int x, int y, int cx, int cy, unsigned nID, bool bVisible);
    // Frees the buffers and takes the window down (hidden, no parent).
    bool DestroyWindow();
    bool IsCreated() const { return m_bCreated; }
    // Shown on screen (any thread; the GUI thread records show and hide).
    bool IsShown() const { return m_bVisible.load(); }
    unsigned GetControlId() const { return m_nID; }

    virtual void RedrawBackground();
    virtual void RedrawVideo();

    void SetMessageDrain(QWidget* pDrain);
    QWidget* GetMessageDrain() const { return m_pMessageDrain.data(); }

    void SetVideoSize(int width, int height);
    int GetStride() const;
    int GetVideoWidth() const;
    int GetVideoHeight() const;
    BITMAPINFOHEADER GetPictureHeader() const;

    // Decode thread: the buffer for the next picture (packed rows of
    // width x 3 bytes, top row first) and its size; grows, never shrinks.
    // Valid until the next call of PresentFrame, SetVideoSize or
    // ReleaseBuffers: ask again for each picture.
    uint8_t* GetFrameBuffer(int* pSize);
    // Decode thread: the frame buffer becomes the picture shown. Its rows
    // are converted for the screen only when a paint draws them.
    void PresentFrame();
    // Decode thread: the image for the next picture, top-down RGB32 (B, G, R,
    // x), rows *pPitch bytes apart (a multiple of 64), *pSize bytes
    // including kFrameBufferSlack after the last row; nullptr without a size
    // or memory. Valid until the next call of PresentImage, PresentFrame,
    // SetVideoSize or ReleaseBuffers.
    uint8_t* GetImageBuffer(int* pPitch, int* pSize);
    // Decode thread: the image GetImageBuffer handed out becomes the picture
    // shown; the fourth byte of each pixel is never read.
    void PresentImage();
    // Copies the current picture as 24-bit rows (bottom-up with row flipping
    // on, else top-down), or the frame buffer before anything was presented;
    // with pDst null only the needed size.
    bool CopyCurrentImage(int* pLen, uint8_t* pDst);
    void ReleaseBuffers();
    // Any thread: the picture shown goes (the window paints black) and a
    // picture presented before it is never shown; the buffers handed out
    // stay valid, and the frame buffer is blanked so that a copy of the
    // current picture finds nothing of the old one.
    void ClearPicture();
    int GetPaintMode() const { return m_nPaintMode.load(); }
    // Pictures presented as rows that a paint converted so far.
    uint64_t GetConvertedCount() const { return m_nConverted.load(); }

    // Digital zoom (see the adapter for the result bits).
    bool IsDigitalZoomEnabled() const;
    bool EnableDigitalZoom(bool bOn);
    bool ResetDigitalZoom();
    uint32_t SetDigitalZoomParam(unsigned x, unsigned y, unsigned zoom);
    bool GetDigitalZoomParam(unsigned* px, unsigned* py, unsigned* pzoom) const;
    uint32_t ZoomIn(int step);
    uint32_t ZoomOut(int step);
    QRect GetSourceRect() const;

    // The lock that guards picture, buffers and zoom state.
    CCriticalSection& GetLock() { return m_cs; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void UpdateSourceRectLocked();
    bool PrepareSpareImageLocked();
    bool TakeRowsForPaintLocked();
    void ConvertTakenRows();
    void ShowConvertedRowsLocked();
    void ResetDigitalZoomLocked();
    void RequestRepaint();
    void RepaintAtMostEvery10Ms();

    std::atomic<int> m_nPaintMode{0};
    mutable CCriticalSection m_cs;
    QPointer<QWidget> m_pParent;
    QPointer<QWidget> m_pMessageDrain;
    unsigned m_nID = 0;
    bool m_bCreated = false;
    int m_nStride = 0;
    int m_nBitCount = 24;
    BITMAPINFOHEADER m_bih{};
    std::vector<uint8_t> m_frameBuffer;   // its size is the buffer size
    int m_nWidth = 0;
    int m_nHeight = 0;
    const bool m_bFlip;
    // The picture shown: top-down RGB32, width x height, over a buffer of our
    // own (aligned rows, slack after the last). A paint holds a reference
    // while it draws and drops it under the lock; the decode thread writes
    // (or converts) the next picture into m_spareImage when nobody else holds
    // it (else into a new image), then the two are exchanged under the lock.
    QImage m_image;
    QImage m_spareImage;
    QImage m_heldImage;  // a spare a paint still held when it was wanted; taken again once free
    // The newest picture presented as rows and not yet converted (pending),
    // m_rowsSize and m_nRowsStride as at PresentFrame. A paint takes them
    // into m_convRows under the lock, converts them into m_convImage outside
    // it (GUI thread only while m_bConverting) and shows the image unless
    // the image shown was replaced meanwhile (m_nImageGeneration counts
    // PresentImage, ReleaseBuffers and pictures that cannot be shown).
    std::vector<uint8_t> m_rows;
    QSize m_rowsSize;
    int m_nRowsStride = 0;
    bool m_bRowsPending = false;
    std::vector<uint8_t> m_convRows;
    QImage m_convImage;
    QSize m_convSize;
    int m_nConvStride = 0;
    uint64_t m_nConvGeneration = 0;
    bool m_bConverting = false;
    uint64_t m_nImageGeneration = 0;
    std::atomic<uint64_t> m_nConverted{0};
    bool m_bZoomOn = false;
    unsigned m_nXCenterIn1920 = 960;
    unsigned m_nYCenterIn1200 = 600;
    unsigned m_CentiZoomFactor = 100;
    QRect m_rcSource;                      // left, top, width, height in picture pixels
    std::atomic<bool> m_bRepaintPending{false};  // a wake or a repaint is on its way and not yet asked of Qt
    std::atomic<bool> m_bVisible{false};         // shown on screen (GUI thread writes, on show and hide)
    // GUI thread only: the last repaint asked for, and the timer that brings
    // a repaint asked for too soon after it.
    QElapsedTimer m_lastRepaint;
    QTimer m_repaintTimer;
    std::unique_ptr<CGuiWaker> m_waker;    // set in the constructor, before any other thread sees the window
};
