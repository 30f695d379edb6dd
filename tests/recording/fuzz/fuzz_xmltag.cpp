// The XML tag parser fed in pieces: the first byte picks the piece length.
#include <string>
#include <string_view>

#include "recording/xmltag.h"

namespace {

bool Accept(intptr_t u, const std::vector<std::string>& stack, const std::string& a, const std::string& b)
{
    *reinterpret_cast<size_t*>(u) += stack.size() + a.size() + b.size();
    return a != "stop";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = 1 + data[0] % 64;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t sum = 0;
    CXmlTagParser parser(Accept, Accept, Accept, reinterpret_cast<intptr_t>(&sum));
    for (size_t at = 0; at < text.size(); at += piece) {
        // pieces arrive as C strings: cut at an embedded NUL as the socket code would
        std::string part(text.substr(at, piece));
        part = part.c_str();
        int incomplete = 0;
        if (!parser.Parse(part.c_str(), &incomplete))
            break;
    }
    std::string a, b;
    XmlUnescape(text, a);
    XmlEscape(text, b);
    XmlSplitTag(text, a, b);
    return 0;
}
