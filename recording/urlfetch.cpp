/*
 * Fetches the body of one http URL into a buffer from new[] and can turn a JPEG body into RGB
 * pixels. Both fetchers first run the URL through SplitHttpUrl, which refuses other schemes and
 * anything that could add a line to the request. HttpGetRaw then speaks HTTP/1.0 by hand over
 * HTTPTran, while HttpGetLibrary leaves the transfer to libcurl; each requires status 200, stops
 * at URL_BODY_LIMIT and hands its result out through Give. GetUrlResource picks one of the two by
 * flag, and LoadImageFromUrl chains it to DecodeJpeg and frees the buffer afterwards.
 */
#include "recording/urlfetch.h"

#include <curl/curl.h>
#include <jpeglib.h>
#include <strings.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/core/trace.h"
#include "recording/httptran.h"

namespace {

// The pieces of an http URL as SplitHttpUrl leaves them; object keeps its leading '/' and stays
// "/" when the URL has no path.
struct UrlParts {
    std::string host;
    unsigned port = 80;
    std::string object = "/";
};

bool SplitHttpUrl(const char* url, UrlParts* out)
{
    if (url == nullptr || strncasecmp(url, "http://", 7) != 0)
        return false;
    std::string rest = url + 7;
    const size_t slash = rest.find('/');
    std::string hostport = rest.substr(0, slash);
    if (slash != std::string::npos)
        out->object = rest.substr(slash);
    // rfind takes the last '@', so everything up to and including it is dropped, even when the
    // user info itself holds an '@'.
    const size_t at = hostport.rfind('@');
    if (at != std::string::npos)
        hostport.erase(0, at + 1);  // credentials come from the arguments only
    const size_t colon = hostport.rfind(':');
    if (colon != std::string::npos) {
        // strtol stops at the first non-digit, so "cam:80x" is taken as port 80.
        const long p = strtol(hostport.c_str() + colon + 1, nullptr, 10);
        if (p <= 0 || p > 65535)
            return false;
        out->port = static_cast<unsigned>(p);
        hostport.erase(colon);
    }
    out->host = hostport;
    // Nothing from the URL may add a line to the request.
    return !out->host.empty() && out->host.find_first_of("\r\n ") == std::string::npos &&
           out->object.find_first_of("\r\n ") == std::string::npos;
}

// Adds a NUL that *pnLength does not count, so a text body can be read as a C string; the buffer
// comes from new char[], so it must be freed through a char pointer with delete[].
void Give(const std::string& body, void** ppData, int* pnLength)
{
    auto* data = new char[body.size() + 1];
    memcpy(data, body.data(), body.size());
    data[body.size()] = '\0';
    *ppData = data;
    *pnLength = static_cast<int>(body.size());
}

}  // namespace

int64_t GetContentLength(const char* pszHeader)
{
    if (pszHeader == nullptr)
        return -1;
    const char* name = "content-length:";
    // Tries every position, not only line starts, and the first match wins.
    for (const char* p = pszHeader; *p != '\0'; ++p) {
        if (strncasecmp(p, name, 15) != 0)
            continue;
        p += 15;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p < '0' || *p > '9')
            return -1;
        int64_t v = 0;
        // Stops taking digits once the value passes URL_BODY_LIMIT, so a long digit run cannot
        // overflow and still comes back above the limit, which HttpGetRaw refuses.
        while (*p >= '0' && *p <= '9' && v <= URL_BODY_LIMIT)
            v = v * 10 + (*p++ - '0');
        return v;
    }
    return -1;
}

bool HttpGetRaw(void** ppData, int* pnLength, const char* pszUrl, const char* pszContentType, const char* pszUser,
                const char* pszPassword)
{
    if (ppData == nullptr || pnLength == nullptr)
        return false;
    *ppData = nullptr;
    *pnLength = 0;
    UrlParts url;
    if (!SplitHttpUrl(pszUrl, &url))
        return false;
    const char* type = pszContentType != nullptr && pszContentType[0] != '\0' ? pszContentType : "text/*";
    if (strpbrk(type, "\r\n") != nullptr)
        return false;
    std::string request = "GET " + url.object + " HTTP/1.0\r\nAccept: */*\r\nHost: " + url.host + ":" +
                          std::to_string(url.port) + "\r\n";
    // Authorization is sent only for a non-empty user with a non-null password; the local buffer
    // is wiped once its text is in the request.
    if (pszUser != nullptr && pszUser[0] != '\0' && pszPassword != nullptr) {
        char auth[1024];
        if (!MakeBasicAuth(pszUser, pszPassword, auth, sizeof(auth)))
            return false;
        request += std::string("Authorization: Basic ") + auth + "\r\n";
        memset(auth, 0, sizeof(auth));
    }
    request += std::string("Content-type: ") + type + "\r\n\r\n";
    HTTPTran tran;
    // The same budget variable is handed by address to Connect, Send and every Recv of this
    // request.
    unsigned budget = 5000;
    if (!tran.Create() || !tran.Connect(url.host.c_str(), static_cast<unsigned short>(url.port), &budget) ||
        !tran.Send(request.data(), static_cast<int>(request.size()), &budget))
        return false;
    // The header, then the announced body.
    std::string data;
    char buf[8192];
    size_t headerEnd = std::string::npos;
    while (headerEnd == std::string::npos) {
        // One byte at a time, so no body byte is taken into the header; a header of 8192 bytes or
        // more without its blank line fails.
        const unsigned n = tran.Recv(buf, 1, &budget);  // the header byte by byte
        if (n == 0 || data.size() >= sizeof(buf))
            return false;
        data.push_back(buf[0]);
        headerEnd = data.find("\r\n\r\n");
    }
    // The header keeps the first CRLF of its terminator, and ParseHttpStatus gets the second one
    // added back.
    const std::string header = data.substr(0, headerEnd + 2);
    if (ParseHttpStatus((header + "\r\n").c_str(), true) != 200)
        return false;
    const int64_t length = GetContentLength(header.c_str());
    if (length > URL_BODY_LIMIT)
        return false;
    // Without a length the body runs to the end of the connection.
    std::string body(static_cast<size_t>(length >= 0 ? length : 0), '\0');
    size_t got = 0;
    // Without a length the body is read until Recv returns 0, failing past the limit; got is then
    // set to the full size, so the counted loop below does nothing.
    if (length < 0) {
        for (;;) {
            const unsigned n = tran.Recv(buf, sizeof(buf), &budget);
            if (n == 0)
                break;
            if (body.size() + n > URL_BODY_LIMIT)
                return false;
            body.append(buf, n);
        }
        got = body.size();
    }
    // Counted read for an announced length; a length of 0 succeeds here with an empty buffer.
    while (got < body.size()) {
        const unsigned n = tran.Recv(body.data() + got, static_cast<unsigned>(body.size() - got), &budget);
        if (n == 0)
            break;
        got += n;
    }
    // A reply that announced bytes and did not bring them all is a failure.
    if (got != body.size())
        return false;
    Give(body, ppData, pnLength);
    return true;
}

namespace {

// libcurl write callback: returning 0 instead of size * count makes curl_easy_perform fail with a
// write error, so a body over the limit fails the request.
size_t AppendBody(char* data, size_t size, size_t count, void* user)
{
    auto* body = static_cast<std::string*>(user);
    if (body->size() + size * count > URL_BODY_LIMIT)
        return 0;
    body->append(data, size * count);
    return size * count;
}

}  // namespace

bool HttpGetLibrary(void** ppData, int* pnLength, const char* pszUrl, const char* pszContentType,
                    const char* pszUser, const char* pszPassword)
{
    if (ppData == nullptr || pnLength == nullptr)
        return false;
    *ppData = nullptr;
    *pnLength = 0;
    UrlParts parts;
    if (!SplitHttpUrl(pszUrl, &parts))
        return false;
    // call_once runs curl_global_init a single time even when the first calls race.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* h = curl_easy_init();
    if (h == nullptr)
        return false;
    std::string body;
    curl_slist* headers = nullptr;
    // A type holding CR or LF is left out of the request rather than refused, but it is still
    // checked against the reply below.
    if (pszContentType != nullptr && pszContentType[0] != '\0' && strpbrk(pszContentType, "\r\n") == nullptr)
        headers = curl_slist_append(headers, (std::string("Content-type: ") + pszContentType).c_str());
    curl_easy_setopt(h, CURLOPT_URL, pszUrl);
    // Only http is allowed, and no redirect option is set, so a 3xx reply ends with its own status
    // and fails.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "LR Get Resource From URL/1.0");
    // Keeps libcurl from using signals for its time-outs, which a program with several threads
    // needs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 25L);
    // A transfer slower than 1 byte per second for 25 s is aborted; connecting may take at most 25
    // s.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 25L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (pszUser != nullptr && pszUser[0] != '\0') {
        curl_easy_setopt(h, CURLOPT_USERNAME, pszUser);
        curl_easy_setopt(h, CURLOPT_PASSWORD, pszPassword != nullptr ? pszPassword : "");
    }
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_off_t length = -1;
    char* type = nullptr;
    // Read whatever perform returned; unlike HttpGetRaw, an announced length of 0 or an empty body
    // without a length fails here.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
    // A length with nothing behind it is a failure; without a length the
    // body is what came until the server closed.
    bool ok = rc == CURLE_OK && status == 200 &&
              (length < 0 ? !body.empty() : length > 0 && static_cast<size_t>(length) == body.size());
    // The lowercased Content-Type of the reply must contain the requested type as written, so
    // callers pass it in lower case: "Image/JPEG; q=1" matches "image/jpeg".
    if (ok && pszContentType != nullptr && pszContentType[0] != '\0') {
        std::string lower = type != nullptr ? type : "";
        for (char& c : lower)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        ok = lower.find(pszContentType) != std::string::npos;
    }
    // Only transport errors are traced; a wrong status, length or type fails without a trace.
    if (rc != CURLE_OK)
        TraceF("HTTP access error: %s", curl_easy_strerror(rc));
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    if (!ok)
        return false;
    Give(body, ppData, pnLength);
    return true;
}

bool GetUrlResource(void** ppData, int* pnLength, const char* pszUrl, const char* pszContentType,
                    const char* pszUser, const char* pszPassword, bool bRawSocket)
{
    // Both paths fill the outputs the same way; the flag only changes the transport.
    return bRawSocket ? HttpGetRaw(ppData, pnLength, pszUrl, pszContentType, pszUser, pszPassword)
                      : HttpGetLibrary(ppData, pnLength, pszUrl, pszContentType, pszUser, pszPassword);
}

namespace {

// pub comes first so the pointer libjpeg keeps in cinfo->err, which points at pub, can be cast
// back to the whole struct.
struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Replaces libjpeg's default error exit, which ends the process, with a jump back to the setjmp in
// DecodeJpeg.
void OnJpegError(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
// Warnings and trace messages are dropped.
void OnJpegMessage(j_common_ptr) {}

bool DecodeJpeg(const uint8_t* data, size_t size, int* w, int* h, std::vector<uint8_t>* pixels)
{
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnJpegError;
    err.pub.output_message = OnJpegMessage;
    // Any libjpeg error after this point lands here, and the decoder is destroyed before failing.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    // Each side is capped at 16384, so the pixel vector holds at most 16384 * 16384 * 3 =
    // 805,306,368 bytes.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.image_width > 16384 || cinfo.image_height > 16384) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const size_t stride = static_cast<size_t>(cinfo.output_width) * 3;
    pixels->assign(stride * cinfo.output_height, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each row goes straight into the vector at its scanline, top row first; a width of 640
        // gives a stride of 1920 bytes.
        JSAMPROW row = pixels->data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    *w = static_cast<int>(cinfo.output_width);
    *h = static_cast<int>(cinfo.output_height);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

bool LoadImageFromUrl(const char* pszUrl, int* pnWidth, int* pnHeight, std::vector<uint8_t>* pPixels,
                      bool bRawSocket)
{
    void* data = nullptr;
    int length = 0;
    // Asks for "image/jpeg" without credentials; a null pixel vector is refused before anything is
    // fetched.
    if (pPixels == nullptr || !GetUrlResource(&data, &length, pszUrl, "image/jpeg", nullptr, nullptr, bRawSocket))
        return false;
    int w = 0, h = 0;
    const bool ok = DecodeJpeg(static_cast<const uint8_t*>(data), static_cast<size_t>(length), &w, &h, pPixels);
    // Freed as char[], matching the allocation in Give.
    delete[] static_cast<char*>(data);
    if (!ok)
        return false;
    // Width and height are optional and are written only after a successful decode.
    if (pnWidth != nullptr)
        *pnWidth = w;
    if (pnHeight != nullptr)
        *pnHeight = h;
    return true;
}
