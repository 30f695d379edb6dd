#include "engine/decode/kdjpgutil.h"

#include "engine/decode/kdwatermark.h"
#include "platform/core/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csetjmp>
#include <memory>
#include <mutex>
#include <new>

#include <jpeglib.h>

namespace {

// Error manager that returns to the caller instead of ending the process.
struct JpegError
{
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void JpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

extern "C" void JpegOutputMessage(j_common_ptr)
{
    // warnings are not shown; a damaged picture decodes as far as it goes
}

void InitError(JpegError& err)
{
    jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.output_message = JpegOutputMessage;
    err.message[0] = '\0';
}

int Stride(int width, int channels)
{
    return ((width * channels) + 3) & ~3;
}

std::mutex g_embedderLock;
CKDJpgUtil::WatermarkEmbedder g_embedder;

// Compresses the picture into a buffer that libjpeg allocates (*out, *outSize,
// freed by the caller with free()), or into the file when file is given.
// Returns false with the library's message in reason on failure.
bool Compress(const BITMAPINFOHEADER* pHeader, uint8_t* picture, int pictureLength, int quality, FILE* file,
              unsigned char** out, unsigned long* outSize, char* reason, size_t reasonSize)
{
    const int width = pHeader->biWidth;
    const int height = pHeader->biHeight < 0 ? -pHeader->biHeight : pHeader->biHeight;
    const bool bottomUp = pHeader->biHeight > 0;
    const int bits = pHeader->biBitCount;
    if ((bits != 24 && bits != 32) || width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION ||
        height > JPEG_MAX_DIMENSION || !picture) {
        std::snprintf(reason, reasonSize, "bad picture format");
        return false;
    }
    const int channels = bits / 8;
    const int stride = bits == 24 ? Stride(width, 3) : width * 4;
    if (static_cast<long long>(stride) * height > pictureLength) {
        std::snprintf(reason, reasonSize, "picture buffer too small");
        return false;
    }
    jpeg_compress_struct cinfo;
    JpegError err;
    InitError(err);
    cinfo.err = &err.mgr;
    if (setjmp(err.jump)) {
        std::snprintf(reason, reasonSize, "%s", err.message);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    if (file)
        jpeg_stdio_dest(&cinfo, file);
    else
        jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = channels;
    // 32-bit pictures are read as BGRX straight from the caller's buffer (the
    // fourth byte is ignored): the caller's picture is never changed.
    cinfo.in_color_space = channels == 3 ? JCS_EXT_BGR : JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    cinfo.comp_info[1].h_samp_factor = cinfo.comp_info[1].v_samp_factor = 1;
    cinfo.comp_info[2].h_samp_factor = cinfo.comp_info[2].v_samp_factor = 1;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_set_quality(&cinfo, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int row = static_cast<int>(cinfo.next_scanline);
        const int srcRow = bottomUp ? height - 1 - row : row;
        JSAMPROW rowPtr = picture + static_cast<size_t>(srcRow) * stride;
        jpeg_write_scanlines(&cinfo, &rowPtr, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// Creates a new file for writing; an existing file is never overwritten (a
// name chosen as free cannot be taken over by someone else in between).
FILE* CreateNew(const std::string& fileName)
{
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    FILE* f = ::fdopen(fd, "wb");
    if (!f)
        ::close(fd);
    return f;
}

bool WriteAll(const std::string& fileName, const uint8_t* data, size_t size)
{
    FILE* f = CreateNew(fileName);
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed)
        std::remove(fileName.c_str());
    return ok && closed;
}

void PutLE16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

namespace CKDJpgUtil {

namespace {

// Where the rows of a picture go: given its size and bytes per pixel, the
// top row's address and the distance between rows, or null (nothing is
// decoded; *pNotHere tells a picture that only does not fit from a failure).
struct RowTarget {
    uint8_t* base = nullptr;
    int pitch = 0;
    long long size = 0;  // bytes from base that may be written
};

// Decodes one JPEG held in memory into the rows place() gives. The rows'
// padding up to the picture's own 4-byte stride is zeroed. Returns the
// number of channels (3 or 4, 4 left as R, G, B, alpha), 0 on failure.
// bBgrx: 1- and 3-channel pictures come as B, G, R, 0xFF (4 bytes a pixel,
// channels 4); a 4-channel picture does not fit then.
template <typename Place>
int DecodeRows(const uint8_t* data, int length, Place place, int* pWidth, int* pHeight, bool* pNotHere,
               bool bBgrx = false)
{
    *pNotHere = false;
    if (!data || length <= 0)
        return 0;

    jpeg_decompress_struct cinfo;
    JpegError err;
    InitError(err);
    cinfo.err = &err.mgr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        TraceF("Error reading JPEG from memory\n");
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(length));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        TraceF("Cannot read JPEG file header from memory: %X\n", 0u);
        std::longjmp(err.jump, 1);
    }
    const int width = static_cast<int>(cinfo.image_width);
    const int height = static_cast<int>(cinfo.image_height);
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
        static_cast<long long>(width) * height > kMaxPicturePixels) {
        TraceF("Cannot read JPEG file header from memory: %X\n", 1u);
        std::longjmp(err.jump, 1);
    }
    int channels;
    switch (cinfo.num_components) {
    case 1:
    case 3:
        cinfo.out_color_space = bBgrx ? JCS_EXT_BGRX : JCS_EXT_BGR;
        channels = bBgrx ? 4 : 3;
        break;
    case 4:
        if (bBgrx) {
            *pNotHere = true;
            jpeg_destroy_decompress(&cinfo);
            return 0;
        }
        // YCCK (or CMYK) back to the four stored bytes: R, G, B, alpha.
        cinfo.out_color_space = JCS_CMYK;
        channels = 4;
        break;
    default:
        cinfo.jpeg_color_space = JCS_UNKNOWN;
        cinfo.out_color_space = JCS_UNKNOWN;
        channels = cinfo.num_components;
        break;
    }
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    const RowTarget target = place(width, height, channels);
    if (!target.base) {
        *pNotHere = true;
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_start_decompress(&cinfo);
    if (static_cast<int>(cinfo.output_components) != channels) {
        TraceF("Cannot read image data from memory %X\n", 0u);
        std::longjmp(err.jump, 1);
    }
    const int pad = std::min(Stride(width, channels), target.pitch) - width * channels;
    while (cinfo.output_scanline < cinfo.output_height) {
        // As many rows as the decoder gives at once (one band of blocks).
        JSAMPROW rows[16];
        const int first = static_cast<int>(cinfo.output_scanline);
        const int n = std::min(16, height - first);
        for (int i = 0; i < n; ++i) {
            const long long at = static_cast<long long>(first + i) * target.pitch;
            rows[i] = target.base + at;
            // The padding only where the destination holds it: a last row that
            // just fits has none.
            const long long room = std::min<long long>(pad, target.size - at - width * channels);
            if (room > 0)
                std::memset(rows[i] + width * channels, 0, static_cast<size_t>(room));
        }
        if (jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(n)) == 0) {
            TraceF("Cannot read image data from memory %X\n", 1u);
            std::longjmp(err.jump, 1);
        }
    }
    // Every row is read: the picture is complete. What follows the scan (the
    // end-of-image marker, or the start of the next frame) is not looked at.
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    *pWidth = width;
    *pHeight = height;
    return channels;
}

} // namespace

uint8_t* DecodeJPEG(const uint8_t* data, int length, BITMAPINFOHEADER* pHeader, int* pSize)
{
    if (!data || length <= 0)
        return nullptr;  // the out values stay as they were
    std::unique_ptr<uint8_t[]> picture;
    long long total = 0;
    auto place = [&](int width, int height, int channels) {
        const int stride = Stride(width, channels);
        total = static_cast<long long>(stride) * height;
        picture.reset(new (std::nothrow) uint8_t[static_cast<size_t>(total)]);
        if (!picture)
            TraceF("Cannot allocate memory for image\n");
        return RowTarget{picture.get(), stride, total};
    };
    int width = 0, height = 0;
    bool notHere = false;
    const int channels = DecodeRows(data, length, place, &width, &height, &notHere);
    if (channels == 0) {
        if (pSize)
            *pSize = 0;
        return nullptr;
    }
    uint8_t* result = picture.release();
    if (channels == 4)
        ConvertRGBAToBGRA(result, width * height);
    if (pHeader) {
        *pHeader = BITMAPINFOHEADER{};
        pHeader->biSize = 40;
        pHeader->biWidth = width;
        pHeader->biHeight = height;
        pHeader->biPlanes = 1;
        pHeader->biBitCount = static_cast<uint16_t>(channels * 8);
        pHeader->biCompression = 0;
        pHeader->biSizeImage = static_cast<uint32_t>(total);
    }
    if (pSize)
        *pSize = static_cast<int>(total);
    return result;
}

int DecodeJPEGInto(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize, int* pWidth,
                   int* pHeight, bool bBgrx)
{
    if (!dst || dstPitch <= 0 || dstSize <= 0)
        return -1;
    const int wanted = bBgrx ? 4 : 3;
    auto place = [&](int width, int height, int channels) {
        const long long row = static_cast<long long>(width) * channels;
        if (channels != wanted || row > dstPitch || static_cast<long long>(dstPitch) * (height - 1) + row > dstSize)
            return RowTarget{};
        return RowTarget{dst, dstPitch, dstSize};
    };
    int width = 0, height = 0;
    bool notHere = false;
    if (DecodeRows(data, length, place, &width, &height, &notHere, bBgrx) == 0)
        return notHere ? -1 : 0;
    if (pWidth)
        *pWidth = width;
    if (pHeight)
        *pHeight = height;
    return 1;
}

int EncodeJPEG(uint8_t* jpeg, int capacity, const BITMAPINFOHEADER* pHeader, uint8_t* picture, int pictureLength,
               int quality, bool bWatermark)
{
    if (!jpeg || capacity <= 0 || !pHeader) {
        TraceF("Can't initialize Intel(R) JPEG library\n");
        return 0;
    }
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    char reason[JMSG_LENGTH_MAX] = "";
    if (!Compress(pHeader, picture, pictureLength, quality, nullptr, &out, &outSize, reason, sizeof reason)) {
        TraceF("Can't write image [Reason:%s]\n", reason);
        std::free(out);
        return 0;
    }
    if (outSize > static_cast<unsigned long>(capacity)) {
        TraceF("Can't write image [Reason:%s]\n", "output buffer too small");
        std::free(out);
        return 0;
    }
    std::memcpy(jpeg, out, outSize);
    std::free(out);
    int length = static_cast<int>(outSize);
    if (bWatermark)
        length = EmbedWatermark(jpeg, length, capacity, pHeader);
    return length;
}

int EncodeJPEGFrame(uint8_t* picture, int pictureLength, int width, int height, uint8_t* jpeg, int capacity,
                    int quality, bool bWatermark)
{
    BITMAPINFOHEADER header;
    MakeBitmapInfoHeader(&header, width, height, 24, 0);
    return EncodeJPEG(jpeg, capacity, &header, picture, pictureLength, quality, bWatermark);
}

bool WriteJPEGFile(const std::string& fileName, const BITMAPINFOHEADER* pHeader, uint8_t* picture, int pictureLength,
                   int quality)
{
    if (!pHeader) {
        TraceF("Can't initialize Intel(R) JPEG library\n");
        return false;
    }
    FILE* f = CreateNew(fileName);
    if (!f) {
        TraceF("Can't write image\n");
        return false;
    }
    char reason[JMSG_LENGTH_MAX] = "";
    const bool ok = Compress(pHeader, picture, pictureLength, quality, f, nullptr, nullptr, reason, sizeof reason);
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
        TraceF("Can't write image\n");
        std::remove(fileName.c_str());
        return false;
    }
    return true;
}

bool SaveJPG(const std::string& fileName, const BITMAPINFOHEADER* pHeader, uint8_t* picture, int pictureLength,
             int quality, bool bWatermark)
{
    if (!bWatermark)
        return WriteJPEGFile(fileName, pHeader, picture, pictureLength, quality);
    if (pictureLength <= 0 || !pHeader)
        return false;
    // Room for the largest JPEG the encoder can make of this picture plus the
    // tag: a tiny or noisy picture can compress to more than its raw length.
    const long long capacity = JpegBound(pHeader->biWidth, pHeader->biHeight) + KDWatermark::kGrowth;
    if (capacity <= 0 || capacity > INT32_MAX)
        return false;
    uint8_t* buffer = new (std::nothrow) uint8_t[static_cast<size_t>(capacity)];
    if (!buffer)
        return false;
    const int length = EncodeJPEG(buffer, static_cast<int>(capacity), pHeader, picture, pictureLength, quality, true);
    bool written = false;
    if (length > 0)
        written = WriteAll(fileName, buffer, static_cast<size_t>(length));
    delete[] buffer;
    return written;
}

bool MakeBitmapInfoHeader(BITMAPINFOHEADER* pHeader, int width, int height, int bitCount, int compression)
{
    if (!pHeader)
        return false;
    *pHeader = BITMAPINFOHEADER{};
    pHeader->biSize = 40;
    pHeader->biWidth = width;
    pHeader->biHeight = height;
    pHeader->biPlanes = 1;
    pHeader->biBitCount = static_cast<uint16_t>(bitCount);
    pHeader->biCompression = static_cast<uint32_t>(compression);
    const long long rowBytes = ((static_cast<long long>(width) * bitCount + 31) & ~31LL) / 8;
    const long long rows = height < 0 ? -static_cast<long long>(height) : height; // top-down pictures too
    pHeader->biSizeImage = static_cast<uint32_t>(rowBytes * rows);
    return true;
}

bool WriteBMPFile(const std::string& fileName, const BITMAPINFOHEADER& header, const uint8_t* picture,
                  uint32_t length)
{
    if (!picture && length != 0)
        return false;
    if (length > UINT32_MAX - 54)
        return false;
    uint8_t head[54] = {};
    head[0] = 'B';
    head[1] = 'M';
    PutLE32(head + 2, length + 54);
    PutLE32(head + 10, 54);
    PutLE32(head + 14, header.biSize);
    PutLE32(head + 18, static_cast<uint32_t>(header.biWidth));
    PutLE32(head + 22, static_cast<uint32_t>(header.biHeight));
    PutLE16(head + 26, header.biPlanes);
    PutLE16(head + 28, header.biBitCount);
    PutLE32(head + 30, header.biCompression);
    PutLE32(head + 34, header.biSizeImage);
    PutLE32(head + 38, static_cast<uint32_t>(header.biXPelsPerMeter));
    PutLE32(head + 42, static_cast<uint32_t>(header.biYPelsPerMeter));
    PutLE32(head + 46, header.biClrUsed);
    PutLE32(head + 50, header.biClrImportant);
    FILE* f = CreateNew(fileName);
    if (!f)
        return false;
    bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head;
    ok = ok && std::fwrite(picture, 1, length, f) == length;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok)
        std::remove(fileName.c_str());
    return ok;
}

bool SaveBMP(const std::string& fileName, const BITMAPINFOHEADER* pHeader, const uint8_t* picture, int pictureLength)
{
    if (!pHeader || !picture || pictureLength < 0)
        return false;
    const int bytesPerPixel = pHeader->biBitCount == 32 ? 4 : 3;
    const int height = pHeader->biHeight < 0 ? -pHeader->biHeight : pHeader->biHeight;
    const long long stride = (static_cast<long long>(pHeader->biWidth) * bytesPerPixel + 3) & ~3LL;
    long long imageSize = stride * height;
    if (imageSize > pictureLength)
        imageSize = pictureLength;
    if (imageSize < 0)
        imageSize = 0;
    BITMAPINFOHEADER header;
    header.biWidth = pHeader->biWidth;
    header.biHeight = pHeader->biHeight;
    header.biBitCount = static_cast<uint16_t>(bytesPerPixel * 8);
    header.biSizeImage = static_cast<uint32_t>(imageSize);
    return WriteBMPFile(fileName, header, picture, static_cast<uint32_t>(imageSize));
}

void ConvertRGBAToBGRA(uint8_t* picture, int pixelCount)
{
    for (int i = 0; picture && i < pixelCount; ++i) {
        uint8_t* p = picture + static_cast<size_t>(i) * 4;
        const unsigned a = p[3];
        const uint8_t r = p[0];
        p[0] = static_cast<uint8_t>((p[2] * a + 1) >> 8);
        p[1] = static_cast<uint8_t>((p[1] * a + 1) >> 8);
        p[2] = static_cast<uint8_t>((r * a + 1) >> 8);
    }
}

void SwapRedBlue(uint8_t* picture, int pixelCount)
{
    for (int i = 0; picture && i < pixelCount; ++i) {
        uint8_t* p = picture + static_cast<size_t>(i) * 4;
        const uint8_t t = p[0];
        p[0] = p[2];
        p[2] = t;
    }
}

long long JpegBound(int width, int height)
{
    if (height < 0)
        height = -height;
    if (width <= 0 || height <= 0)
        return 0;
    // Whole 16x16 macroblocks of 4:2:0 (six 8x8 blocks of 64 coefficients),
    // at most a few bytes per coefficient in the worst case, plus the headers.
    const long long w = (width + 15LL) & ~15LL;
    const long long h = (height + 15LL) & ~15LL;
    return w * h * 3 + 2048;
}

void SetWatermarkEmbedder(WatermarkEmbedder embedder)
{
    std::lock_guard<std::mutex> g(g_embedderLock);
    g_embedder = std::move(embedder);
}

int EmbedWatermark(uint8_t* jpeg, int length, int capacity, const BITMAPINFOHEADER* pHeader)
{
    WatermarkEmbedder embedder;
    {
        std::lock_guard<std::mutex> g(g_embedderLock);
        embedder = g_embedder;
    }
    try {
        const int r = embedder ? embedder(jpeg, length, capacity, pHeader) : KDWatermark::Embed(jpeg, length, capacity);
        return r > 0 && r <= capacity ? r : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace CKDJpgUtil
