// Fetching the body of an HTTP URL: over the program's own socket with an
// HTTP/1.0 GET (HttpGetRaw) or through libcurl (HttpGetLibrary), and turning
// a fetched JPEG picture into pixels. Nothing in the programs calls it yet.
//
// The body is allocated with new[]; the caller deletes it with delete[].
#pragma once

#include <cstdint>
#include <vector>

// Largest body accepted (a picture or a small text, never more).
inline constexpr uint32_t URL_BODY_LIMIT = 64u * 1024 * 1024;

bool GetUrlResource(void** ppData, int* pnLength, const char* pszUrl, const char* pszContentType,
                    const char* pszUser, const char* pszPassword, bool bRawSocket);
bool HttpGetRaw(void** ppData, int* pnLength, const char* pszUrl, const char* pszContentType, const char* pszUser,
                const char* pszPassword);
bool HttpGetLibrary(void** ppData, int* pnLength, const char* pszUrl, const char* pszContentType,
                    const char* pszUser, const char* pszPassword);
// The decimal number after "Content-Length:" (any case) and blanks or tabs;
// -1 when the header has none.
int64_t GetContentLength(const char* pszHeader);
// Fetches a JPEG picture and decodes it into rows of RGB24 (top row first).
bool LoadImageFromUrl(const char* pszUrl, int* pnWidth, int* pnHeight, std::vector<uint8_t>* pPixels,
                      bool bRawSocket);
