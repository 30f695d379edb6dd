/*
 * Checks decoded pictures against a watermark tag stored in a comment segment just before the end
 * of their own JPEG data, and checks JPEG files by decoding them and running the same check.
 * Process derives a picture layout, finds the end of image, reads the tag into 16-bit block values
 * and hands them to WatermarkBlockDigest. Every outcome of Process passes through Finish, which
 * records the reason and calls the callback. CheckJpegFile opens, stats, reads and decodes a file,
 * then calls Process on the result. CJpegWatermarkCheck owns one filter in check mode and routes
 * the callback into its own fields, which it copies out.
 */
#include "engine/render/watermarkfilter.h"

#include "engine/decode/kdjpgutil.h"
#include "platform/core/trace.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

IMPLEMENT_RENDER_FILTER(CWatermarkFilter, "Watermark")

void RegisterWatermarkFilter()
{
    // Hands the class record that IMPLEMENT_RENDER_FILTER defines to the registry, so a program
    // that calls this can add the filter by the name "Watermark".
    RegisterRenderFilterClass(&CWatermarkFilter::classCWatermarkFilter);
}

CWatermarkFilter::~CWatermarkFilter()
{
    Uninitialize();
}

// Can be called again: an existing tag buffer is kept. On allocation failure m_pTag stays null, so
// the next Process retries it.
bool CWatermarkFilter::Initialize()
{
    m_nColumns = KDWatermark::kColumns;
    m_nRows = KDWatermark::kRows;
    m_nBlocks = KDWatermark::kBlocks;
    m_nTagLength = KDWatermark::kTagLength;
    if (!m_pTag)
        m_pTag = new (std::nothrow) uint8_t[m_nTagLength];
    if (!m_pTag) {
        TraceF("CWatermarkFilter: Can't allocate watermarking buffer.");
        return false;
    }
    return true;
}

void CWatermarkFilter::Uninitialize()
{
    delete[] m_pTag;
    m_pTag = nullptr;
}

int CWatermarkFilter::Finish(uint8_t* picture, uint32_t pictureSize, int width, int height, int result,
                             const char* reason)
{
    // On failure the reason is stored; on a pass it is cleared. The callback runs on every
    // outcome, including a null picture, and receives the values exactly as passed.
    m_strReason = result ? "" : reason;
    if (m_pfnCallback)
        m_pfnCallback(m_pCallbackContext, picture, pictureSize, width, height, result);
    return result;
}

int CWatermarkFilter::Process(int width, int height, int64_t, uint32_t pictureSize, uint8_t* picture,
                              uint32_t compressedSize, const uint8_t* compressed)
{
    // Cleared first, so an early return never leaves the blocks from an earlier picture.
    m_failedBlocks.clear();
    if (!picture || !compressed) {
        TraceF("CWatermarkFilter: null frame pointers.");
        return Finish(picture, pictureSize, width, height, 0, "no picture");
    }
    if (!m_pTag && !Initialize())
        return Finish(picture, pictureSize, width, height, 0, "no memory");

    KDWatermark::PictureView view;
    view.data = picture;
    view.size = pictureSize;
    view.width = width;
    view.height = height;
    if (width > 0 && height > 0) {
        // Rows are padded to 4 bytes: a 3-byte layout is recognised by its
        // padded pitch first (for widths below 4 both layouts fill the same
        // bytes, and the encoder writes 3-channel pictures).
        view.pitch = static_cast<int>(pictureSize / static_cast<uint32_t>(height));
        // Width 10 at 3 bytes pads to pitch 32, so 128 bytes over 4 rows gives 3 bytes per pixel.
        // At 4 bytes the size is 160, the pitch is 40, and 40 / 10 gives 4.
        const long long pitch3 = (static_cast<long long>(width) * 3 + 3) & ~3LL;
        view.bytesPerPixel = view.pitch == pitch3 ? 3 : static_cast<int>(view.pitch / width);
    }
    if (width <= 0 || height <= 0 || !view.IsValid()) {
        TraceF("CWatermarkFilter: picture layout not supported (%dx%d, %u bytes).", width, height, pictureSize);
        return Finish(picture, pictureSize, width, height, 0, "picture layout not supported");
    }

    const size_t end = KDWatermark::FindEnd(compressed, compressedSize);
    if (end == 0) {
        TraceF("CWatermarkFilter: JPEG image size error.");
        return Finish(picture, pictureSize, width, height, 0, "no end of image");
    }
    // The tag sits kTailLength bytes before the end. 0xFF 0xFE is the JPEG comment marker, and the
    // tag bytes begin after the marker and its 2-byte length.
    const uint8_t* tail = compressed + end - KDWatermark::kTailLength;
    if (tail[0] == 0xFF && tail[1] == 0xFE) {
        std::memcpy(m_pTag, tail + 4, m_nTagLength);
        uint16_t values[KDWatermark::kBlocks];
        for (int i = 0; i < KDWatermark::kBlocks; ++i)
            values[i] = static_cast<uint16_t>(m_pTag[2 * i] | (m_pTag[2 * i + 1] << 8));
        const bool ok = WatermarkBlockDigest(width / KDWatermark::kColumns, height / KDWatermark::kRows, view, values,
                                             false, m_bCheckMode, &m_failedBlocks);
        return Finish(picture, pictureSize, width, height, ok ? 1 : 0, "blocks differ");
    }

    // An end of image without a tag before it: the whole picture is suspect.
    if (m_bCheckMode) {
        // Steps one pixel at a time and flips the first two bytes of each pixel: zero becomes 1
        // and anything else becomes 0. The test i + 1 < pictureSize keeps the second write inside
        // the buffer. For 3 bytes per pixel and 24 bytes, the last pixel starts at 21 and writes
        // 21 and 22.
        for (uint32_t i = 0; i + 1 < pictureSize; i += static_cast<uint32_t>(view.bytesPerPixel)) {
            picture[i] = picture[i] == 0 ? 1 : 0;
            picture[i + 1] = picture[i + 1] == 0 ? 1 : 0;
        }
    }
    return Finish(picture, pictureSize, width, height, 0, "no watermark");
}

uint8_t* CWatermarkFilter::CheckJpegFile(const char* path, int* pResult)
{
    int dummy = 0;
    // Lets every path below write the code without testing pResult.
    int& result = pResult ? *pResult : dummy;
    m_failedBlocks.clear();
    // Non-blocking open: a FIFO named like a picture must not hang the check
    // (it is refused below as not a regular file).
    const int fd = path ? ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    FILE* f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    // Only when fdopen fails is the descriptor still ours to close; otherwise fclose closes it.
    if (fd >= 0 && !f)
        ::close(fd);
    if (!f) {
        result = kCannotOpen;
        m_strReason = "cannot open the file";
        return nullptr;
    }
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxJpegFileSize) {
        std::fclose(f);
        result = kCannotRead;
        // A failed fstat leaves st zeroed, so its mode reads as not regular.
        m_strReason = !S_ISREG(st.st_mode) ? "not a regular file"
                      : st.st_size <= 0    ? "an empty file, not a JPEG picture"
                                           : "larger than 256 MiB, no JPEG snapshot";
        return nullptr;
    }
    const size_t length = static_cast<size_t>(st.st_size);
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[length]);
    // A short read counts as a failure. The unique_ptr frees the bytes on every return.
    const bool read = data && std::fread(data.get(), 1, length, f) == length;
    std::fclose(f);
    if (!read) {
        result = kCannotRead;
        m_strReason = "cannot read the file";
        return nullptr;
    }
    BITMAPINFOHEADER header;
    int size = 0;
    uint8_t* picture = CKDJpgUtil::DecodeJPEG(data.get(), static_cast<int>(length), &header, &size);
    if (!picture) {
        result = kCannotDecode;
        m_strReason = "not a JPEG picture";
        return nullptr;
    }
    // The size cap keeps the file length within uint32_t. The file bytes serve as the compressed
    // data.
    const int ok = Process(header.biWidth, header.biHeight, 0, static_cast<uint32_t>(size), picture,
                           static_cast<uint32_t>(length), data.get());
    result = ok == 1 ? 0 : -1;
    // The decoded picture is returned even when the check failed, so the caller can see the marks.
    return picture;
}

CJpegWatermarkCheck::~CJpegWatermarkCheck()
{
    delete m_pFilter;
}

void CJpegWatermarkCheck::OnResult(void* pContext, uint8_t*, uint32_t pictureSize, int width, int height, int result)
{
    auto* self = static_cast<CJpegWatermarkCheck*>(pContext);
    self->m_nSize = static_cast<int>(pictureSize);
    self->m_nWidth = width;
    self->m_nHeight = height;
    self->m_nVerdict = result;
}

uint8_t* CJpegWatermarkCheck::CheckJpegFileEx(const char* path, int* pSize, int* pWidth, int* pHeight, int* pVerdict,
                                              int* pResult)
{
    // If the filter cannot be created, returns nullptr with none of the outputs written.
    if (!m_pFilter) {
        m_pFilter = new (std::nothrow) CWatermarkFilter;
        if (m_pFilter && !m_pFilter->Initialize()) {
            delete m_pFilter;
            m_pFilter = nullptr;
        }
        if (!m_pFilter)
            return nullptr;
    }
    // Zeroed so that a file failing before Process (open, read or decode) reports zeros, since the
    // callback never runs then.
    m_nSize = m_nWidth = m_nHeight = m_nVerdict = 0;
    m_pFilter->SetCheckMode(true);
    m_pFilter->SetCallback(&CJpegWatermarkCheck::OnResult, this);
    int result = 0;
    uint8_t* picture = m_pFilter->CheckJpegFile(path, &result);
    if (pSize)
        *pSize = m_nSize;
    if (pWidth)
        *pWidth = m_nWidth;
    if (pHeight)
        *pHeight = m_nHeight;
    if (pVerdict)
        *pVerdict = picture && result == 0 ? m_nVerdict : 0;
    if (pResult)
        *pResult = result;
    return picture;
}
