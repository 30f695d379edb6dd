/*
 * Checks hosts and ports as typed or reported before any use. SplitServerAddress combines the two
 * checks and writes its outputs only when both pass.
 */
#include "selection/serveraddress.h"

#include "platform/core/utf8.h"

namespace {
constexpr size_t kMaxHost = 255;
}

bool IsAcceptableHost(std::string_view host)
{
    if (host.empty() || host.size() > kMaxHost || !IsValidUtf8(host))
        return false;
    for (char c : host) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == ' ' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

bool ParsePort(std::string_view text, int* port)
{
    // Limiting the text to five characters keeps v at 99999 or less, so the sum below cannot
    // overflow. "0" and "65536" are refused, while "08080" is accepted as 8080.
    if (text.empty() || text.size() > 5)
        return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535)
        return false;
    if (port != nullptr)
        *port = v;
    return true;
}

bool SplitServerAddress(std::string_view text, std::string* host, int* port, int defaultPort)
{
    std::string_view h = text;
    int p = defaultPort;
    // The split is made at the first colon. "a:b:1" fails because "b:1" is not a port, and ":80"
    // keeps its colon in the host and is refused there.
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos && colon != 0) {
        h = text.substr(0, colon);
        if (!ParsePort(text.substr(colon + 1), &p))
            return false;
    }
    if (!IsAcceptableHost(h))
        return false;
    if (host != nullptr)
        *host = std::string(h);
    if (port != nullptr)
        *port = p;
    return true;
}
