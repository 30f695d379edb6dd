// The incremental tag splitter of the recorder's XML replies.
#include "recording/xmltag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Passed to the parser as an intptr_t user value. Each callback appends an event string
// ("S:name|attr", "E:name", "T:tag=text"), and start and end callbacks also append the tag stack
// depth they saw.
struct Log {
    std::vector<std::string> events;
    std::string refuseStart;  // start tag name whose callback refuses
    // Stack sizes seen by start and end callbacks in call order; text callbacks add nothing here.
    std::vector<size_t> depths;
};

// Returning false refuses the tag; the Errors table shows that this stops parsing with error -4.
bool OnStart(intptr_t u, const std::vector<std::string>& stack, const std::string& name, const std::string& attr)
{
    // The user value is the Log's address given at construction, so the Log must outlive every
    // Parse call.
    auto* log = reinterpret_cast<Log*>(u);
    log->events.push_back("S:" + name + (attr.empty() ? "" : "|" + attr));
    log->depths.push_back(stack.size());
    return name != log->refuseStart;
}
bool OnEnd(intptr_t u, const std::vector<std::string>& stack, const std::string& name, const std::string&)
{
    auto* log = reinterpret_cast<Log*>(u);
    log->events.push_back("E:" + name);
    log->depths.push_back(stack.size());
    return true;
}
bool OnText(intptr_t u, const std::vector<std::string>&, const std::string& tag, const std::string& text)
{
    reinterpret_cast<Log*>(u)->events.push_back("T:" + tag + "=" + text);
    return true;
}

using Events = std::vector<std::string>;

// The first piece ends inside "<ms": Parse still succeeds, reports incomplete 1 and holds the cut
// tag back. The second piece completes it, and "&amp;" reaches the text callback unescaped.
TEST(XmlTagParser, ReplyInTwoPiecesHoldsBackTheCutTag)
{
    Log log;
    CXmlTagParser p(OnStart, OnEnd, OnText, reinterpret_cast<intptr_t>(&log));
    int incomplete = -1;
    EXPECT_TRUE(p.Parse("<log><ms", &incomplete));
    EXPECT_EQ(incomplete, 1);
    EXPECT_EQ(log.events, (Events{"S:log"}));
    EXPECT_TRUE(p.Parse("g>hi &amp; bye</msg></log>", &incomplete));
    EXPECT_EQ(incomplete, 0);
    EXPECT_EQ(log.events, (Events{"S:log", "S:msg", "T:msg=hi & bye", "E:msg", "E:log"}));
    EXPECT_EQ(p.GetError(), 0);
    EXPECT_TRUE(p.GetTagStack().empty());
}

// Trace: <a> sees 0, <b> 1, <info> 2; </info> sees 3 because info is still on the stack, then </b>
// 2 and </a> 1.
TEST(XmlTagParser, StackDepthSeenByCallbacks)
{
    // a start callback sees the tags open before it, an end callback its own tag included
    Log log;
    CXmlTagParser p(OnStart, OnEnd, OnText, reinterpret_cast<intptr_t>(&log));
    ASSERT_TRUE(p.Parse("<a><b><info></info></b></a>"));
    EXPECT_EQ(log.depths, (std::vector<size_t>{0, 1, 2, 3, 2, 1}));
}

// A mismatched end tag still calls the end callback before failing with -3. A refused start stops
// at once, so <c> is never seen. A tag with no name fails with -1 and calls nothing.
TEST(XmlTagParser, Errors)
{
    struct Case { const char* input; const char* refuse; int error; Events events; };
    const Case cases[] = {
        {"<a></b>", "", -3, {"S:a", "E:b"}},
        {"<a><b>x</b><c>y</c></a>", "b", -4, {"S:a", "S:b"}},
        {"< >", "", -1, {}},
        {"</a>", "", -3, {"E:a"}},
    };
    for (const Case& c : cases) {
        Log log;
        log.refuseStart = c.refuse;
        CXmlTagParser p(OnStart, OnEnd, OnText, reinterpret_cast<intptr_t>(&log));
        EXPECT_FALSE(p.Parse(c.input)) << c.input;
        EXPECT_EQ(p.GetError(), c.error) << c.input;
        EXPECT_EQ(log.events, c.events) << c.input;
    }
}

// Null callbacks are allowed. A refusing text callback gives -5 and a refusing end callback gives
// -2.
TEST(XmlTagParser, RefusingTextAndEndCallbacks)
{
    CXmlTagParser pText(nullptr, nullptr,
                        [](intptr_t, const std::vector<std::string>&, const std::string&, const std::string&) { return false; }, 0);
    EXPECT_FALSE(pText.Parse("<a>x</a>"));
    EXPECT_EQ(pText.GetError(), -5);
    CXmlTagParser pEnd(nullptr,
                       [](intptr_t, const std::vector<std::string>&, const std::string&, const std::string&) { return false; },
                       nullptr, 0);
    EXPECT_FALSE(pEnd.Parse("<a></a>"));
    EXPECT_EQ(pEnd.GetError(), -2);
}

// The declaration is announced with everything after its name, trailing '?' included, as its
// attribute. "x/" keeps its slash and gets no end event.
TEST(XmlTagParser, SelfClosingTagAndDeclaration)
{
    // the declaration stays open below everything; <x/> is announced and not kept open
    Log log;
    CXmlTagParser p(OnStart, OnEnd, OnText, reinterpret_cast<intptr_t>(&log));
    ASSERT_TRUE(p.Parse("<?xml version=\"1.0\"?>\r\n<r><x/><y>1</y></r>"));
    EXPECT_EQ(log.events, (Events{"S:?xml|version=\"1.0\"?", "S:r", "S:x/", "S:y", "T:y=1", "E:y", "E:r"}));
    // Trace: ?xml 0, r 1, x/ 2, then y also 2 because x/ was not pushed; E:y sees 3 and E:r 2.
    EXPECT_EQ(log.depths, (std::vector<size_t>{0, 1, 2, 2, 3, 2}));
    EXPECT_EQ(p.GetTagStack(), (std::vector<std::string>{"?xml"}));
}

// Text is not held back across pieces: each piece's text gets its own callback, the trailing space
// is kept, and the newline after </m> raises no event.
TEST(XmlTagParser, TextCutByPiecesComesAsTwoTexts)
{
    Log log;
    CXmlTagParser p(OnStart, OnEnd, OnText, reinterpret_cast<intptr_t>(&log));
    ASSERT_TRUE(p.Parse("<m>hel"));
    ASSERT_TRUE(p.Parse("lo </m>\n"));
    EXPECT_EQ(log.events, (Events{"S:m", "T:m=hel", "T:m=lo ", "E:m"}));
}

// An unterminated tag fed in 64 KiB pieces is refused with -1 before 20 pieces (1.25 MiB) have
// been fed.
TEST(XmlTagParser, EndlessTagIsRefusedNotBuffered)
{
    CXmlTagParser p(nullptr, nullptr, nullptr, 0);
    std::string piece(64 * 1024, 'a');
    ASSERT_TRUE(p.Parse("<"));
    bool ok = true;
    for (int i = 0; i < 20 && ok; ++i)
        ok = p.Parse(piece);
    EXPECT_FALSE(ok);
    EXPECT_EQ(p.GetError(), -1);
}

// Whitespace around the tag and around the name is dropped. An empty name or a missing '<' fails.
TEST(XmlHelpers, SplitTag)
{
    std::string name, attr;
    ASSERT_TRUE(XmlSplitTag("<a x=1 y=2>", name, attr));
    EXPECT_EQ(name, "a");
    EXPECT_EQ(attr, "x=1 y=2");
    ASSERT_TRUE(XmlSplitTag("  < b >  ", name, attr));
    EXPECT_EQ(name, "b");
    EXPECT_EQ(attr, "");
    EXPECT_FALSE(XmlSplitTag("<>", name, attr));
    EXPECT_FALSE(XmlSplitTag("< >", name, attr));
    EXPECT_FALSE(XmlSplitTag("a>", name, attr));
}

TEST(XmlHelpers, UnescapeAndEscape)
{
    std::string out;
    // An unknown entity such as &copy; is dropped, leaving "a  b", and the call still succeeds.
    EXPECT_TRUE(XmlUnescape("a &copy; b", out));
    EXPECT_EQ(out, "a  b");
    // A bare '&' stops the call with false, leaving the text before it in out.
    EXPECT_FALSE(XmlUnescape("a & b", out));
    EXPECT_EQ(out, "a ");
    EXPECT_FALSE(XmlUnescape("", out));
    EXPECT_TRUE(XmlUnescape("&quot;&apos;&lt;&gt;&amp;", out));
    EXPECT_EQ(out, "\"'<>&");
    EXPECT_TRUE(XmlEscape("\"'<>&x", out));
    EXPECT_EQ(out, "&quot;&apos;&lt;&gt;&amp;x");
    std::string back;
    EXPECT_TRUE(XmlUnescape(out, back));
    EXPECT_EQ(back, "\"'<>&x");
}

TEST(XmlHelpers, NextToken)
{
    std::string tok;
    int isTag = 0, inc = 0;
    // Leading whitespace is skipped, and the rest of the input comes back as a view for the next
    // call.
    std::string_view rest = XmlNextToken("  \r\n<a>text<b", tok, &isTag, &inc);
    EXPECT_EQ(tok, "<a>");
    EXPECT_EQ(isTag, 1);
    rest = XmlNextToken(rest, tok, &isTag, &inc);
    EXPECT_EQ(tok, "text");
    EXPECT_EQ(isTag, 0);
    rest = XmlNextToken(rest, tok, &isTag, &inc);
    // A tag with no closing '>' is returned as it stands, with inc set to 1 and nothing left over.
    EXPECT_EQ(tok, "<b");
    EXPECT_EQ(inc, 1);
    EXPECT_TRUE(rest.empty());
}

}  // namespace
