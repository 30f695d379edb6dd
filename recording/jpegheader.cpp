#include "recording/jpegheader.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "platform/core/trace.h"

namespace {

struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// The library's fatal errors jump back to the caller instead of ending the process.
void OnJpegError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Warnings and messages go to the trace sink, never to stderr.
void OnJpegMessage(j_common_ptr cinfo)
{
    if (!TraceEnabled())
        return;
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    TraceF("CKDJpgUtil: %s", text);
}

void OnJpegEmit(j_common_ptr cinfo, int level)
{
    if (level < 0)
        OnJpegMessage(cinfo);
}

// Kept apart from the function that calls setjmp, so that nothing it
// touches lives across the jump.
bool ReadHeader(jpeg_decompress_struct* cinfo, const uint8_t* data, size_t length, int* w, int* h)
{
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(length));
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
        TraceF("Cannot read JPEG file header from memory: %X\n", 0u);
        return false;
    }
    *w = static_cast<int>(cinfo->image_width);
    *h = static_cast<int>(cinfo->image_height);
    return true;
}

}  // namespace

namespace CKDJpgUtil {

bool ReadJPEGHeader(const uint8_t* pData, size_t nLength, int* pnWidth, int* pnHeight)
{
    if (!pData || nLength == 0 || nLength > 0x7FFFFFFFu)
        return false;
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnJpegError;
    err.pub.output_message = OnJpegMessage;
    err.pub.emit_message = OnJpegEmit;
    volatile bool created = false;
    int w = 0, h = 0;
    if (setjmp(err.jump)) {
        TraceF("Cannot read JPEG file header from memory: %X\n", static_cast<unsigned>(err.pub.msg_code));
        TraceF("Error reading JPEG from memory\n");
        if (created)
            jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    created = true;
    bool ok = ReadHeader(&cinfo, pData, nLength, &w, &h);
    jpeg_destroy_decompress(&cinfo);
    if (!ok)
        return false;
    if (pnWidth)
        *pnWidth = w;
    if (pnHeight)
        *pnHeight = h;
    return true;
}

}  // namespace CKDJpgUtil
