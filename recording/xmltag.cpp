/*
 * Splits a stream of the recorder's XML into tags and texts and reports each to a callback,
 * keeping the open-tag stack between calls. Parse joins the piece held back last time with the new
 * data, then takes one token after another with XmlNextToken. Tags go through XmlSplitTag and
 * XmlUnescape to the start or end callback, and texts through XmlUnescape to the text callback. An
 * end tag must match the innermost open tag, and an unclosed '<' at the end is kept for the next
 * call. A callback returning false stops the parse at once, with the reason left in m_nError.
 */
#include "recording/xmltag.h"

#include "platform/core/trimview.h"

namespace {

// The one set of blanks used for trimming, for skipping before a token and for ending a tag name.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s)
{
    return TrimView(s, IsBlank);
}

}  // namespace

// Text tokens lose leading blanks only: "  ab <x>" gives token "ab " and leaves "<x>". A text at
// the end of the input comes back whole with incomplete 0, so a text cut between two pieces
// reaches Parse as two separate texts.
std::string_view XmlNextToken(std::string_view text, std::string& token, int* pIsTag, int* pIncomplete)
{
    token.clear();
    if (pIsTag)
        *pIsTag = 0;
    if (pIncomplete)
        *pIncomplete = 0;
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    if (text.empty())
        return text;
    if (text.front() == '<') {
        if (pIsTag)
            *pIsTag = 1;
        size_t end = text.find('>');
        // Without '>' the whole rest becomes the token, and the empty view returned tells the
        // caller nothing follows.
        if (end == std::string_view::npos) {
            token.assign(text);
            if (pIncomplete)
                *pIncomplete = 1;
            return std::string_view();
        }
        token.assign(text.substr(0, end + 1));
        return text.substr(end + 1);
    }
    size_t lt = text.find('<');
    if (lt == std::string_view::npos) {
        token.assign(text);
        return std::string_view();
    }
    token.assign(text.substr(0, lt));
    return text.substr(lt);
}

bool XmlSplitTag(std::string_view tag, std::string& name, std::string& attributes)
{
    name.clear();
    attributes.clear();
    tag = Trim(tag);
    // "<>" and text not in angle brackets are refused. Example: "<event id=\"3\">" gives name
    // "event" and attributes id="3".
    if (tag.size() <= 2 || tag.front() != '<' || tag.back() != '>')
        return false;
    // inner is trimmed and not empty, so the name has at least one character; Parse relies on this
    // when it reads name[0].
    std::string_view inner = Trim(tag.substr(1, tag.size() - 2));
    if (inner.empty())
        return false;
    size_t sp = 0;
    while (sp < inner.size() && !IsBlank(inner[sp]))
        ++sp;
    name.assign(inner.substr(0, sp));
    std::string_view rest = sp < inner.size() ? inner.substr(sp + 1) : std::string_view();
    while (!rest.empty() && IsBlank(rest.front()))
        rest.remove_prefix(1);
    attributes.assign(rest);
    return true;
}

bool XmlUnescape(std::string_view text, std::string& out)
{
    out.clear();
    if (text.empty())
        return false;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '&') {
            out.push_back(c);
            ++i;
            continue;
        }
        // The first ';' anywhere after the '&' ends the entity, so an unknown one is dropped
        // whole: "a &#65; b" becomes "a  b".
        size_t semi = text.find(';', i);
        if (semi == std::string_view::npos)
            return false;
        std::string_view ent = text.substr(i, semi - i + 1);
        if (ent == "&quot;")
            out.push_back('"');
        else if (ent == "&apos;")
            out.push_back('\'');
        else if (ent == "&lt;")
            out.push_back('<');
        else if (ent == "&gt;")
            out.push_back('>');
        else if (ent == "&amp;")
            out.push_back('&');
        // any other entity is dropped
        i = semi + 1;
    }
    return true;
}

bool XmlEscape(std::string_view text, std::string& out)
{
    out.clear();
    // Reserves the input size only; each special character grows the output further.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out.push_back(c); break;
        }
    }
    return true;
}

CXmlTagParser::CXmlTagParser(XmlTagCallback pfnStartTag, XmlTagCallback pfnEndTag, XmlTagCallback pfnText,
                             intptr_t nUser)
    : m_pfnStartTag(pfnStartTag), m_pfnEndTag(pfnEndTag), m_pfnText(pfnText), m_nUser(nUser)
{
}

bool CXmlTagParser::Parse(std::string_view data, int* pIncomplete)
{
    if (pIncomplete)
        *pIncomplete = 0;
    // The held-back piece is cleared before the loop, so after an error the next call starts from
    // its own data alone, while the tag stack is kept.
    std::string work;
    work.reserve(m_strPending.size() + data.size());
    work += m_strPending;
    work.append(data);
    m_strPending.clear();

    std::string_view text(work);
    std::string token, name, attributes, plain, plainAttr;
    static const std::string kEmpty;
    while (!text.empty()) {
        int isTag = 0, incomplete = 0;
        std::string_view rest = XmlNextToken(text, token, &isTag, &incomplete);
        // The piece ended inside a tag: up to kMaxPending bytes of it are held for the next call,
        // and anything longer fails.
        if (incomplete) {
            if (token.size() > kMaxPending) {
                // a '<' that never closes: not a tag of any reply we read
                m_nError = XML_BAD_TAG;
                return false;
            }
            m_strPending = token;
            if (pIncomplete)
                *pIncomplete = 1;
            m_nError = XML_OK;
            return true;
        }
        if (isTag) {
            if (!XmlSplitTag(token, name, attributes)) {
                m_nError = XML_BAD_TAG;
                return false;
            }
            bool isEnd = name[0] == '/';
            if (isEnd)
                name.erase(0, 1);
            XmlUnescape(name, plain);
            XmlUnescape(attributes, plainAttr);
            if (isEnd) {
                // The end callback runs before the match check and still sees the closing tag on
                // the stack.
                if (m_pfnEndTag && !m_pfnEndTag(m_nUser, m_tagStack, plain, plainAttr)) {
                    m_nError = XML_END_REFUSED;
                    return false;
                }
                const std::string& top = m_tagStack.empty() ? kEmpty : m_tagStack.back();
                // With no open tag, top is "", so any named end tag is a mismatch.
                if (top != plain) {
                    m_nError = XML_END_MISMATCH;
                    return false;
                }
                if (!m_tagStack.empty())
                    m_tagStack.pop_back();
                while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n'))
                    rest.remove_prefix(1);
            } else {
                // The start callback sees the stack as it was before this tag is pushed.
                if (m_pfnStartTag && !m_pfnStartTag(m_nUser, m_tagStack, plain, plainAttr)) {
                    m_nError = XML_START_REFUSED;
                    return false;
                }
                // <x/> closes itself: it is announced but not kept open, so that it
                // does not stand between its parent's start and end tags
                if (plain.empty() || plain.back() != '/')
                    m_tagStack.push_back(plain);
            }
        } else if (!token.empty()) {
            // The text callback gets the innermost open tag as text1, or "" at top level.
            XmlUnescape(token, plain);
            const std::string& top = m_tagStack.empty() ? kEmpty : m_tagStack.back();
            if (m_pfnText && !m_pfnText(m_nUser, m_tagStack, top, plain)) {
                m_nError = XML_TEXT_REFUSED;
                return false;
            }
        }
        text = rest;
    }
    m_nError = XML_OK;
    return true;
}
