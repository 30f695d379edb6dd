// Incremental tag splitter for the XML replies of the recorder (event log).
// Bytes arrive in pieces; every complete tag and text is handed to one of
// three callbacks while a tag cut off at the end of a piece is held back until
// the next piece completes it. Not a full XML parser: declarations, comments,
// CDATA and character references are not understood.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Callback: (user value, open tags innermost last, text1, text2). For a start
// or end tag text1 is the name and text2 the attribute text; for a text, text1
// is the innermost open tag (empty when none) and text2 the text. Returning
// false stops the parse.
using XmlTagCallback = bool (*)(intptr_t nUser, const std::vector<std::string>& tagStack,
                                const std::string& text1, const std::string& text2);

class CXmlTagParser {
public:
    // Results of Parse kept in m_nError.
    enum {
        XML_OK = 0,
        XML_BAD_TAG = -1,
        XML_END_REFUSED = -2,
        XML_END_MISMATCH = -3,
        XML_START_REFUSED = -4,
        XML_TEXT_REFUSED = -5,
    };
    // A tag still open after this many bytes is not a tag of ours.
    static constexpr size_t kMaxPending = 1 << 20;

    CXmlTagParser(XmlTagCallback pfnStartTag, XmlTagCallback pfnEndTag, XmlTagCallback pfnText,
                  intptr_t nUser);

    // Feeds one received piece. pIncomplete (may be null) is set to 1 when
    // the piece ended inside a tag. False on an error (see GetError).
    bool Parse(std::string_view data, int* pIncomplete = nullptr);
    bool Parse(const char* data, int* pIncomplete = nullptr)
    {
        return Parse(std::string_view(data ? data : ""), pIncomplete);
    }
    int GetError() const { return m_nError; }
    const std::vector<std::string>& GetTagStack() const { return m_tagStack; }

private:
    XmlTagCallback m_pfnStartTag;
    XmlTagCallback m_pfnEndTag;
    XmlTagCallback m_pfnText;
    intptr_t m_nUser;
    std::string m_strPending;
    std::vector<std::string> m_tagStack;
    int m_nError = 0;
};

// Takes the next token off text: a tag ("<...>", isTag 1; incomplete 1 when its
// '>' is missing) or a text up to the next '<'. Leading white space is dropped.
// Returns the rest after the token.
std::string_view XmlNextToken(std::string_view text, std::string& token, int* pIsTag, int* pIncomplete);
// Splits "<name attributes>" into name and attribute text.
bool XmlSplitTag(std::string_view tag, std::string& name, std::string& attributes);
// Replaces the five predefined entities; unknown entities are dropped. False
// for an empty text or an '&' without ';' (out then holds what came before it).
bool XmlUnescape(std::string_view text, std::string& out);
// Replaces " ' < > & by their entities.
bool XmlEscape(std::string_view text, std::string& out);
