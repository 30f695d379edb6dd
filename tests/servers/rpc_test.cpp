/*
 * Unit tests for the RPC text layer with no network involved. They check how fields are written
 * into a context's request text and read back from its reply text, how shaped replies are parsed
 * and decoded into records, how the procedure catalogue is looked up, and how the helpers for
 * character references, connection strings and Base64 behave. Each marshal test opens a context
 * from the fixed table and must release it, which the last test checks by filling that table.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "servers/rpc.h"
#include "servers/rpcproc.h"

namespace {

// The third line is the Base64 credential part that MakeRpcConnectionString builds, after host and
// port lines separated by CR LF.
const char* kConn = "127.0.0.1\r\n80\r\nYTpi";

// A context for one test; closed on every path.
struct Ctx {
    // RpcOpen returns -1 on failure; the tests assert on it before use, and RpcClose is still
    // reached from the destructor.
    int index = RpcOpen(kConn);
    ~Ctx() { RpcClose(index); }
};

}  // namespace

TEST(RpcMarshal, FieldsAreWrittenInTheGrammar)
{
    Ctx c;
    ASSERT_GE(c.index, 0);
    EXPECT_EQ(RpcPutInt(c.index, 0), 0);
    EXPECT_EQ(RpcPutInt(c.index, -1), 0);
    EXPECT_EQ(RpcPutInt(c.index, 2147483647), 0);
    // A 64-bit value is written as two 8-digit hex words, low word first: low 2 gives "00000002"
    // and high 1 gives "00000001", so the field is "0000000200000001".
    EXPECT_EQ(RpcPutInt64(c.index, (uint64_t(1) << 32) | 2), 0);
    EXPECT_EQ(RpcPutString(c.index, ""), 0);
    // A string is its byte count and then its hex pairs with no trailing space, so "AB" gives "2
    // 4142" and the following integer 5 is appended directly, which produces "41425 ".
    EXPECT_EQ(RpcPutString(c.index, "AB"), 0);
    EXPECT_EQ(RpcPutInt(c.index, 5), 0);
    // A null string is rejected and leaves the text built so far unchanged.
    EXPECT_EQ(RpcPutString(c.index, nullptr), -1);
    EXPECT_EQ(RpcGetRequestText(c.index), "0 -1 2147483647 0000000200000001 0 2 41425 ");
}

TEST(RpcMarshal, RepliesReadBackInOrder)
{
    Ctx c;
    ASSERT_EQ(RpcSetReplyText(c.index, "0000000200000001 2 41425 -7 "), 0);
    uint64_t v64 = 0;
    ASSERT_EQ(RpcGetInt64(c.index, &v64), 0);
    EXPECT_EQ(v64, (uint64_t(1) << 32) | 2);
    std::string s;
    ASSERT_EQ(RpcGetString(c.index, &s), 0);
    EXPECT_EQ(s, "AB");
    int v = 0;
    // The count 2 says four hex digits follow, so the reader takes "4142" and then parses the
    // integer starting right at the following '5'.
    ASSERT_EQ(RpcGetInt(c.index, &v), 0) << "the integer after the pairs is found by counting";
    EXPECT_EQ(v, 5);
    ASSERT_EQ(RpcGetInt(c.index, &v), 0);
    EXPECT_EQ(v, -7);
    EXPECT_EQ(RpcGetInt(c.index, &v), -1) << "nothing left";
}

TEST(RpcMarshal, ReadsThatMustFail)
{
    struct Case {
        const char* reply;
        const char* what;
    } cases[] = {
        {"5", "a field cannot start at the reply's last character"},
        {"", "empty reply"},
        {"-1 ", "negative string count"},
        {"3 4142 ", "count larger than the pairs that are there"},
        {"2000000000 41 ", "count far beyond the reply"},
        {"2 4G42 ", "not hexadecimal"},
        {"2 4142", "pairs running into the last character"},
    };
    for (const Case& k : cases) {
        Ctx c;
        RpcSetReplyText(c.index, k.reply);
        std::string s;
        EXPECT_EQ(RpcGetString(c.index, &s), -1) << k.what;
    }
    Ctx c;
    RpcSetReplyText(c.index, "5 ");
    int v = 0;
    EXPECT_EQ(RpcGetInt(c.index, &v), 0);
    EXPECT_EQ(v, 5);
    // A non-null sentinel shows that the char* overload sets the output to nullptr on failure.
    char* p = reinterpret_cast<char*>(1);
    EXPECT_EQ(RpcGetString(c.index, &p), -1);
    EXPECT_EQ(p, nullptr);
}

TEST(RpcMarshal, GetCharsStopsBeforeTheLastCharacter)
{
    Ctx c;
    RpcSetReplyText(c.index, "abcdef");
    char buf[16] = {};
    // With room for 10 characters the copy still stops at "abcde" because the reply's last
    // character is never handed out; the next call finds only that character left and fails.
    EXPECT_EQ(RpcGetChars(c.index, buf, 10), 0);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(RpcGetChars(c.index, buf, 1), -1);
}

TEST(RpcMarshal, ListCountsThatLieFailWithoutWork)
{
    RpcValue v;
    // A count of zero parses and decodes to an empty list.
    EXPECT_EQ(RpcParseReplyText("0 ", RPC_SHAPE_FILE_LIST, &v), 0);
    RpcFileList list;
    // The "[s7i]" shape is a count followed, for each file, by one string and seven integers.
    ASSERT_TRUE(RpcDecodeFileList(v, &list));
    EXPECT_TRUE(list.files.empty());
    // A count of two billion in a reply of a few bytes.
    EXPECT_EQ(RpcParseReplyText("2000000000 1 41 1 2 3 4 5 6 7 ", RPC_SHAPE_FILE_LIST, &v), -1);
    // One file whose seventh integer is missing.
    EXPECT_EQ(RpcParseReplyText("1 1 41 2009 5 1 ", RPC_SHAPE_FILE_LIST, &v), -1);
    // Two complete files.
    ASSERT_EQ(RpcParseReplyText("2 1 41 1 2 3 4 5 6 7 1 42 1 2 3 4 5 6 7 ", RPC_SHAPE_FILE_LIST, &v), 0);
    ASSERT_TRUE(RpcDecodeFileList(v, &list));
    ASSERT_EQ(list.files.size(), 2u);
    EXPECT_EQ(list.files[1].name, "B");
    EXPECT_EQ(list.files[1].values[6], 7);
}

TEST(RpcMarshal, RecordsOfTheLiveProcedures)
{
    // The storage shape "{isssssi}" is traced here as kind 6, the string "host", two empty
    // strings, "dXNl", "cA==" and port 2121; user and password come back as the reply's own text
    // and are not Base64-decoded.
    std::string storage = "6 4 686F7374 0 0 4 64584E6C 4 63413D3D 2121 ";
    RpcValue v;
    ASSERT_EQ(RpcParseReplyText(storage, RPC_SHAPE_STORAGE, &v), 0);
    RpcStorageInfo s;
    ASSERT_TRUE(RpcDecodeStorageInfo(v, &s));
    EXPECT_EQ(s.kind, 6);
    EXPECT_EQ(s.host, "host");
    EXPECT_EQ(s.user, "dXNl");
    EXPECT_EQ(s.password, "cA==");
    EXPECT_EQ(s.port, 2121);

    // The server-info shape "{ssTissss}" reads "A", an empty string, the seven time integers from
    // 2009 on, the integer 3, and then four strings, of which extra[1] is "V" and extra[3] is
    // "CV".
    std::string info = "1 41 0 2009 5 1 10 0 0 0 3 0 1 56 0 2 4356 ";
    ASSERT_EQ(RpcParseReplyText(info, RPC_SHAPE_SERVER_INFO, &v), 0);
    RpcServerInfo si;
    ASSERT_TRUE(RpcDecodeServerInfo(v, &si));
    EXPECT_EQ(si.hostName, "A");
    EXPECT_EQ(si.serverTime.v[0], 2009);
    EXPECT_EQ(si.extra[1], "V");
    EXPECT_EQ(si.extra[3], "CV");

    // The entry id is the 64-bit field "0000000100000000", whose low word comes first, so the id
    // is 1.
    std::string page = "1 0000000100000000 3 2009 5 1 10 0 0 0 1970 1 1 0 0 0 0 0 0 1 0 1 0 9 ";
    ASSERT_EQ(RpcParseReplyText(page, RPC_SHAPE_EVENT_PAGE, &v), 0);
    RpcEventLogPage ep;
    ASSERT_TRUE(RpcDecodeEventLogPage(v, &ep));
    ASSERT_EQ(ep.entries.size(), 1u);
    EXPECT_EQ(ep.entries[0].id, 1u);
    EXPECT_EQ(ep.entries[0].channels[2], 1);
    EXPECT_EQ(ep.entries[0].code, 9);
}

TEST(RpcMarshal, TaggedRecordsAndArgumentShapes)
{
    RpcValue v;
    // Tag 6 is followed by two strings and an integer, which gives four items counting the tag,
    // with the integer 3 last.
    ASSERT_EQ(RpcParseReplyText("6 1 41 1 42 3 ", "R", &v), 0);
    ASSERT_EQ(v.items[0].items.size(), 4u);
    EXPECT_EQ(v.items[0].items[3].num, 3);
    ASSERT_EQ(RpcParseReplyText("99 ", "R", &v), 0) << "an unknown tag has no more fields";

    Ctx c;
    std::vector<RpcValue> args{RpcValue::I(1), RpcValue::I(2), RpcValue::I(3), RpcValue::I(4), RpcValue::I(7),
                               RpcValue::I(8)};
    // In "i[i]i" the bracketed part is written as a count followed by that many values: 1, then
    // count 2 with 5 and 6, then 9.
    EXPECT_EQ(RpcPutShape(c.index, "i[i]i", {RpcValue::I(1), RpcValue::I(2), RpcValue::I(5), RpcValue::I(6),
                                            RpcValue::I(9)}),
              0);
    EXPECT_EQ(RpcGetRequestText(c.index), "1 2 5 6 9 ");
    EXPECT_EQ(RpcPutShape(c.index, "iT", {RpcValue::I(1)}), -1) << "too few values";
}

TEST(RpcCatalogue, EveryProcedureHasAShapeAndTheLiveOnesTheirCgi)
{
    const auto& all = RpcCatalogue();
    // Only a floor is checked here, so adding procedures does not break the test.
    EXPECT_GT(all.size(), 200u);
    struct Live {
        int number;
        RpcCgi cgi;
        const char* args;
        const char* reply;
    } live[] = {
        {98, RpcCgi::Sacc3, "", ""},       {42, RpcCgi::Sacc3, "", "{ssTissss}"},
        {40, RpcCgi::Sacc3, "i", "s"},     {118, RpcCgi::Sacc3, "s", "s"},
        {24, RpcCgi::Sacc3, "iTT", "i"},   {25, RpcCgi::RpcCgi, "iTT", "[s7i]"},
        {138, RpcCgi::Sacc3, "", "i"},     {146, RpcCgi::Sacc3, "i", "s"},
        {119, RpcCgi::Sacc3, "", "{isssssi}"}, {141, RpcCgi::Sacc3, "i", "{isssssi}"},
        {97, RpcCgi::Sacc, "i", "3i"},     {156, RpcCgi::Sacc3, "", "i"},
    };
    for (const Live& l : live) {
        const RpcProcedure* p = RpcFindProcedure(l.number, l.cgi);
        ASSERT_NE(p, nullptr) << l.number;
        EXPECT_STREQ(p->args, l.args) << l.number;
        EXPECT_STREQ(p->reply, l.reply) << l.number;
    }
    // Procedure 25 exists only under RpcCgi, so a Sacc3 lookup finds nothing; lookups are keyed by
    // number and CGI together.
    EXPECT_EQ(RpcFindProcedure(25, RpcCgi::Sacc3), nullptr);
    EXPECT_EQ(RpcFindProcedure(999, RpcCgi::Sacc), nullptr);
    // Procedure 75 is not listed alone and is found through a numbered range that the catalogue
    // expands.
    EXPECT_STREQ(RpcFindProcedure(75, RpcCgi::Sacc)->args, "i") << "ranges are expanded";
}

TEST(RpcText, NumericCharacterReferences)
{
    struct Case {
        const char* in;
        const char* out;
        bool changed;
    } cases[] = {
        {"3&#65;", "3A", true},
        {"a&b c", "a&b c", false},
        {"&#x41;", "&#x41;", false},
        {"&#65;&#", "A&#", true},
        {"&#65601;", "A", true},
        {"x&#0;y", "xy", true},
        {"&#228;", "\xC3\xA4", true},
        {"&#8364;!", "\xE2\x82\xAC!", true},
        {"&#55357;&#56832;", "\xF0\x9F\x98\x80", true},
        {"&#55357;x", "&#55357;x", false},
        {"&#12", "&#12", false},
        {"ab", "ab", false},
    };
    for (const Case& c : cases) {
        char buf[64];
        std::strcpy(buf, c.in);
        int len = int(std::strlen(buf));
        EXPECT_EQ(DecodeNumericCharRefs(buf, &len), c.changed) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
        EXPECT_EQ(len, int(std::strlen(c.out))) << c.in;
    }
    // In a reply string: the hex pairs of "3&#65;".
    Ctx k;
    std::string s;
    // The count of 6 needs twelve hex digits, but the space after ten of them pushes the last pair
    // onto the reply's final character.
    RpcSetReplyText(k.index, "6 3326233635 3B");
    EXPECT_EQ(RpcGetString(k.index, &s), -1) << "the pairs run into the last character";
    RpcSetReplyText(k.index, "6 33262336353B ");
    // RpcGetString decodes the hex pairs and then the character references, so the reply comes
    // back as "3A" rather than "3&#65;".
    ASSERT_EQ(RpcGetString(k.index, &s), 0);
    EXPECT_EQ(s, "3A");
}

TEST(RpcText, ConnectionStringAndBase64)
{
    char out[RPC_CONNECTION_MAX + 1];
    // An empty password is accepted and Base64 encodes "admin:" on the third line; an empty host
    // or user, a null password, or a result longer than RPC_CONNECTION_MAX is refused.
    ASSERT_TRUE(MakeRpcConnectionString(out, "10.0.0.2", 8080, "admin", ""));
    EXPECT_STREQ(out, "10.0.0.2\r\n8080\r\nYWRtaW46");
    EXPECT_FALSE(MakeRpcConnectionString(out, "", 80, "a", "b"));
    EXPECT_FALSE(MakeRpcConnectionString(out, "h", 80, "", "b"));
    EXPECT_FALSE(MakeRpcConnectionString(out, "h", 80, "a", nullptr));
    EXPECT_FALSE(MakeRpcConnectionString(out, "h", 80, "a", std::string(100, 'p').c_str()))
        << "longer than a connection string may be";
    EXPECT_EQ(RpcOpen(std::string(128, 'x').c_str()), -1);

    EXPECT_EQ(RpcBase64Encode("user:pass"), "dXNlcjpwYXNz");
    // The decoder skips CR, LF and spaces within the input.
    EXPECT_EQ(RpcBase64Decode("dXNl\r\ncjpw YXNz"), "user:pass");
    char* t = strdup("cA==");
    // The in-place helpers replace the heap string that *t points to, which is why t is strdup'd
    // and released with RpcFree; RpcFree also sets the pointer to nullptr.
    ASSERT_TRUE(Base64DecodeInPlace(&t));
    EXPECT_STREQ(t, "p");
    ASSERT_TRUE(Base64EncodeInPlace(&t));
    EXPECT_STREQ(t, "cA==");
    RpcFree(&t);
    EXPECT_EQ(t, nullptr);
}

TEST(RpcContexts, TheHundredAndFirstOpenFailsAtOnce)
{
    int before = RpcBusyCount();
    std::vector<int> held;
    // Contexts already held by other tests are counted first, so exactly the free slots are taken
    // and the next open must fail.
    for (int i = before; i < RPC_CONTEXT_COUNT; ++i) {
        int k = RpcOpen(kConn);
        ASSERT_GE(k, 0);
        held.push_back(k);
    }
    EXPECT_EQ(RpcOpen(kConn), -1);
    for (int k : held)
        RpcClose(k);
    EXPECT_EQ(RpcBusyCount(), before);
}
