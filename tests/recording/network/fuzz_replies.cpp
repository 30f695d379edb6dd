// Fuzz target for the parsers of what recorders and servers send: status
// lines and headers, Base64 and Basic credentials, the folder listing, the
// channel block of get_init_info.cgi, the q_status.cgi runs, FTP LIST lines,
// dates, and the location texts of the tools.
//
// The first byte picks the parser; the rest is the text (split at the first
// NUL where a parser takes two).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "recording/httptran.h"
#include "recording/kdftpstream.h"
#include "recording/kdremote.h"
#include "recording/kdsharestream.h"
#include "recording/tavrincgi.h"
#include "recording/urlfetch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t kind = data[0] % 10;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string first = text.c_str();  // up to the first NUL
    const std::string second = first.size() < text.size() ? std::string(text.c_str() + first.size() + 1) : "";
    switch (kind) {
    case 0: {
        HttpStatusLine sl;
        ParseHttpStatusLine(text, &sl);
        GetHttpStatus(first.c_str());
        int status = 0;
        GetHttpBody(first.c_str(), &status);
        std::vector<char> copy(first.begin(), first.end());
        copy.push_back('\0');
        StripHttpHeader(copy.data());
        GetContentLength(first.c_str());
        break;
    }
    case 1: {
        std::vector<char> out(text.size() / 4 * 3 + 4);
        Base64Decode(text.data(), static_cast<unsigned>(text.size()), out.data());
        char user[64], pass[64];
        ParseBasicAuth(first.c_str(), user, sizeof(user), pass, sizeof(pass));
        std::string escaped;
        UrlEscape(first.c_str(), escaped);
        break;
    }
    case 2: {
        CTavrinFileEntry e;
        CTavrinCgi::ParseListingLine(first.c_str(), &e);
        break;
    }
    case 3: {
        CTavrinChannelInfo info;
        CTavrinCgi::ParseChannelLines(first.c_str(), second.c_str(), &info);
        char out[64];
        CTavrinCgi::DescrambleLine(first.c_str(), out, sizeof(out));
        break;
    }
    case 4: {
        CChannelStatusList list;
        CTavrinCgi::ParseStatusRuns(first.c_str(), &list);
        break;
    }
    case 5: {
        FtpListEntry e;
        ParseFtpListLine(first, &e, 2024);
        break;
    }
    case 6: {
        SYSTEMTIME st;
        CTavrinCgi::ParseDateTime(first.c_str(), &st);
        std::string k, v;
        CTavrinCgi::ParseKeyValue(first.c_str(), &k, &v);
        break;
    }
    case 7: {
        RecordingLocationText loc;
        std::string error;
        ParseRecordingLocation(first, &loc, &error);
        uint16_t port = 0;
        SmbUrlToShare(first, &port);
        ShareToSmbUrl(first);
        break;
    }
    default: {
        std::string out;
        CTavrinCgi::GetValueAfterPrefix(first.c_str(), second.c_str(), &out);
        break;
    }
    }
    return 0;
}
