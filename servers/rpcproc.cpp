/*
 * Describes gateway procedures by shape strings and converts argument vectors into request fields
 * and replies into RpcValue trees. A shape is a small grammar: 'i' an int, 'L' a 64-bit value, 's'
 * a string, 'T' seven ints of a time, 'R' a record whose fields depend on its leading tag, '{...}'
 * a group, '[...]' a list sent after its count, and a decimal prefix repeats the next item.
 * WalkShape parses shapes for both directions: Writer consumes a flat argument vector through the
 * RpcPut functions, while Reader pulls fields with the RpcGet functions and nests them. The
 * catalogue maps each procedure number and CGI to its argument and reply shapes; RpcInvoke opens a
 * context, writes the number and arguments, calls, reads the reply and closes, and the typed
 * wrappers decode the resulting tree into records.
 */
#include "servers/rpcproc.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

// Each matches a reply shape in the catalogue: 119 and 141, 42, 25, and 106.
const char* const RPC_SHAPE_STORAGE = "{isssssi}";
const char* const RPC_SHAPE_SERVER_INFO = "{ssTissss}";
const char* const RPC_SHAPE_FILE_LIST = "[s7i]";
const char* const RPC_SHAPE_EVENT_PAGE = "[LiTT2i4ii]";

// Year through milliseconds in the order of a 'T' item; the day of week is not carried.
void SystemTimeToRpcTime(const SYSTEMTIME* st, RpcTime* t)
{
    if (st == nullptr || t == nullptr)
        return;
    t->v[0] = st->wYear;
    t->v[1] = st->wMonth;
    t->v[2] = st->wDay;
    t->v[3] = st->wHour;
    t->v[4] = st->wMinute;
    t->v[5] = st->wSecond;
    t->v[6] = st->wMilliseconds;
}

void RpcTimeToSystemTime(const RpcTime* t, SYSTEMTIME* st)
{
    if (st == nullptr || t == nullptr)
        return;
    st->wYear = uint16_t(t->v[0]);
    st->wMonth = uint16_t(t->v[1]);
    // RpcTime has no day of week, so it is set to 0.
    st->wDayOfWeek = 0;
    st->wDay = uint16_t(t->v[2]);
    st->wHour = uint16_t(t->v[3]);
    st->wMinute = uint16_t(t->v[4]);
    st->wSecond = uint16_t(t->v[5]);
    st->wMilliseconds = uint16_t(t->v[6]);
}

namespace {

// Fields of the tagged setting record by tag.
const char* TaggedFields(int tag)
{
    // The array index is the tag; e.g. tag 3 has four strings and four ints, tags 8 to 12 share
    // two ints, and any other tag has no fields, so only the tag travels.
    static const char* const kByTag[] = {"6i", "7i", "iisi", "ssss4i", "iis", "iisi", "ssi", "issss"};
    if (tag >= 0 && tag <= 7)
        return kByTag[tag];
    if (tag >= 8 && tag <= 12)
        return "ii";
    return "";
}

// Finds the end of the group that starts after an opening bracket.
const char* GroupEnd(const char* p, char close)
{
    // depth counts nested openers so an inner group's closer is skipped; the first unmatched
    // closer must be the expected kind, so "{i]" yields nullptr.
    int depth = 0;
    for (; *p != '\0'; ++p) {
        if (*p == '{' || *p == '[')
            ++depth;
        else if (*p == '}' || *p == ']') {
            if (depth == 0)
                return *p == close ? p : nullptr;
            --depth;
        }
    }
    return nullptr;
}

// One item of a shape: its letter (or bracket), how often it repeats, the
// inside of a group and where the next item starts.
struct ShapeItem {
    int repeat = 1;
    const char* inner = nullptr;
    const char* innerEnd = nullptr;
    const char* next = nullptr;
};

// Reads the item at p (a count first, when there is one); p is left on the
// item's letter. FALSE for a malformed shape.
bool NextShapeItem(const char*& p, const char* end, ShapeItem* item)
{
    item->repeat = 1;
    // e.g. "15i" makes one 'i' repeat 15 times; a count of 0 skips the item, and a count with
    // nothing after it is malformed.
    if (*p >= '0' && *p <= '9') {
        item->repeat = 0;
        while (p < end && *p >= '0' && *p <= '9')
            item->repeat = item->repeat * 10 + (*p++ - '0');
        if (p >= end)
            return false;
    }
    // One past a letter, or past the group's closer for a bracket.
    item->next = p + 1;
    item->inner = item->innerEnd = nullptr;
    if (*p == '{' || *p == '[') {
        item->innerEnd = GroupEnd(p + 1, *p == '{' ? '}' : ']');
        if (item->innerEnd == nullptr)
            return false;
        item->inner = p + 1;
        item->next = item->innerEnd + 1;
    }
    return true;
}

// Calls visit(letter, item) once for every repetition of every item of a
// shape; false for a malformed shape or as soon as visit gives false.
template <class Visit> bool WalkShape(const char* p, const char* end, Visit visit)
{
    ShapeItem item;
    while (p < end) {
        if (!NextShapeItem(p, end, &item)) return false;
        // Each repetition of a group walks the same inner span again; letters are not checked
        // here, the visitor rejects unknown ones.
        for (int r = 0; r < item.repeat; ++r)
            if (!visit(*p, item)) return false;
        p = item.next;
    }
    return true;
}

// Consumes args left to right through pos; each scalar must have the exact kind its letter asks
// for.
struct Writer {
    int index;
    const std::vector<RpcValue>& args;
    size_t pos = 0;

    bool Scalar(char kind)
    {
        if (pos >= args.size())
            return false;
        const RpcValue& v = args[pos++];
        switch (kind) {
        case 'i':
            return v.kind == RpcValue::Int && RpcPutInt(index, int(v.num)) == 0;
        case 'L':
            // Int is also accepted and widened through uint64_t, so an Int of -1 is sent with all
            // 64 bits set.
            return (v.kind == RpcValue::Int64 || v.kind == RpcValue::Int) && RpcPutInt64(index, uint64_t(v.num)) == 0;
        case 's':
            // Sent as bytes with an explicit size, so embedded NULs are kept.
            return v.kind == RpcValue::Str && RpcPutBytes(index, v.str.data(), v.str.size()) == 0;
        }
        return false;
    }

    bool Seq(const char* p, const char* end)
    {
        return WalkShape(p, end, [&](char letter, const ShapeItem& item) {
            const char* inner = item.inner;
            const char* innerEnd = item.innerEnd;
            switch (letter) {
            case 'i':
            case 'L':
            case 's':
                if (!Scalar(letter)) return false;
                break;
            // A time takes seven consecutive Int arguments in RpcTime order.
            case 'T':
                for (int k = 0; k < 7; ++k)
                    if (!Scalar('i'))
                        return false;
                break;
            case 'R': {
                // The tag is peeked before it is written because it selects the fields that
                // follow: args I(2), I(5), I(6), S("x"), I(7) write tag 2 and then "iisi".
                if (pos >= args.size() || args[pos].kind != RpcValue::Int) return false;
                int tag = int(args[pos].num);
                if (!Scalar('i')) return false;
                const char* f = TaggedFields(tag);
                if (!Seq(f, f + std::strlen(f))) return false;
                break;
            }
            case '{':
                if (!Seq(inner, innerEnd)) return false;
                break;
            case '[': {
                // The count comes from the flat args as the next Int and is written first; e.g.
                // shape "[ii]" with I(2), I(1), I(2), I(3), I(4) writes two elements. Negative
                // counts are refused.
                if (pos >= args.size() || args[pos].kind != RpcValue::Int || args[pos].num < 0) return false;
                int count = int(args[pos].num);
                if (!Scalar('i')) return false;
                for (int k = 0; k < count; ++k)
                    if (!Seq(inner, innerEnd))
                        return false;
                break;
            }
            default:
                return false;
            }
            return true;
        });
    }
};

// Builds a nested result: plain scalars are pushed flat, while each time, tagged record, group,
// list and list element becomes a List of its own.
struct Reader {
    int index;
    const std::string* replyForBounds;  // to bound list counts

    bool Seq(const char* p, const char* end, std::vector<RpcValue>& out, size_t& budget)
    {
        return WalkShape(p, end, [&](char letter, const ShapeItem& item) {
            const char* inner = item.inner;
            const char* innerEnd = item.innerEnd;
            switch (letter) {
            case 'i': {
                int v = 0;
                if (RpcGetInt(index, &v) != 0) return false;
                out.push_back(RpcValue::I(v));
                break;
            }
            case 'L': {
                uint64_t v = 0;
                if (RpcGetInt64(index, &v) != 0) return false;
                out.push_back(RpcValue::L(v));
                break;
            }
            case 's': {
                std::string s;
                if (RpcGetString(index, &s) != 0) return false;
                out.push_back(RpcValue::S(std::move(s)));
                break;
            }
            case 'T': {
                RpcValue t;
                t.kind = RpcValue::List;
                const char* f = "7i";
                // A time becomes a List of seven Ints, the form AsTime checks.
                if (!Seq(f, f + 2, t.items, budget)) return false;
                out.push_back(std::move(t));
                break;
            }
            case 'R': {
                RpcValue rec;
                rec.kind = RpcValue::List;
                int tag = 0;
                if (RpcGetInt(index, &tag) != 0) return false;
                // The tag stays as the record's first item, ahead of its fields.
                rec.items.push_back(RpcValue::I(tag));
                const char* f = TaggedFields(tag);
                if (!Seq(f, f + std::strlen(f), rec.items, budget)) return false;
                out.push_back(std::move(rec));
                break;
            }
            case '{': {
                RpcValue rec;
                rec.kind = RpcValue::List;
                if (!Seq(inner, innerEnd, rec.items, budget)) return false;
                out.push_back(std::move(rec));
                break;
            }
            case '[': {
                int count = 0;
                if (RpcGetInt(index, &count) != 0) return false;
                RpcValue list;
                list.kind = RpcValue::List;
                // Every element takes at least two characters of the reply:
                // a count beyond that is a lie, refused before any work.
                if (count > 0 && size_t(count) > budget / 2) return false;
                for (int k = 0; k < count; ++k) {
                    RpcValue el;
                    el.kind = RpcValue::List;
                    // Each element gets its own List even for a one-letter group such as "[i]".
                    if (!Seq(inner, innerEnd, el.items, budget)) return false;
                    list.items.push_back(std::move(el));
                }
                out.push_back(std::move(list));
                break;
            }
            default:
                return false;
            }
            return true;
        });
    }
};

// The catalogue: numbers by shape, told as in the gateway's documentation.
struct CatalogueRow {
    const char* numbers;
    RpcCgi cgi;
    const char* args;
    const char* reply;
};

// Numbers are comma lists with "a-b" ranges; where a number and CGI pair appears in several rows,
// BuildCatalogue keeps the first row's shapes.
const CatalogueRow kRows[] = {
    // Procedures the program calls, on sacc3.cgi unless said otherwise.
    {"24", RpcCgi::Sacc3, "iTT", "i"},
    {"25", RpcCgi::RpcCgi, "iTT", "[s7i]"},
    {"31,35,40,146,153,168,200", RpcCgi::Sacc3, "i", "?"},
    {"34,56,82,83,89,90,154,169,310-315", RpcCgi::Sacc3, "ii", ""},
    {"42", RpcCgi::Sacc3, "", "{ssTissss}"},
    {"64", RpcCgi::Sacc3, "ii", "i"},
    {"69", RpcCgi::Sacc3, "", ""},
    {"70,78,79,171,172", RpcCgi::Sacc3, "i", ""},
    {"97", RpcCgi::Sacc, "i", "3i"},
    {"97", RpcCgi::Sacc3, "i", "3i"},
    {"98", RpcCgi::Sacc3, "", ""},
    {"106", RpcCgi::Sacc3, "ii", "[LiTT2i4ii]"},
    {"118", RpcCgi::Sacc3, "s", "s"},
    {"119", RpcCgi::Sacc3, "", "{isssssi}"},
    {"120,138,152,155,156,326,708", RpcCgi::Sacc3, "", "i"},
    {"141", RpcCgi::Sacc3, "i", "{isssssi}"},
    {"324", RpcCgi::Sacc3, "iii", ""},
    {"328", RpcCgi::Sacc3, "i", "5i"},
    {"5", RpcCgi::Sacc3, "iii", "R"},
    {"63", RpcCgi::Sacc3, "i", "i"},
    {"316,323", RpcCgi::Sacc3, "si", ""},
    {"317-321", RpcCgi::Sacc3, "sii", ""},
    {"327", RpcCgi::Sacc3, "i{5i}", ""},
    // sacc.cgi.
    {"0,2", RpcCgi::Sacc, "iT", ""},
    {"1,8,23,37,55,59,70-72,75-79,84,91,95,101,114,135,139,166,171,172,322", RpcCgi::Sacc, "i", ""},
    {"3", RpcCgi::Sacc, "iiiR", ""},
    {"4,38", RpcCgi::Sacc, "iii", ""},
    {"5", RpcCgi::Sacc, "iii", "R"},
    {"6,7", RpcCgi::Sacc, "ii15i", ""},
    {"9", RpcCgi::Sacc, "ii", "s"},
    {"10", RpcCgi::Sacc, "i", "{7i}"},
    {"11,12", RpcCgi::Sacc, "i", "{16i}"},
    {"13,22,36,60,102,107-109,111,120,121,126,136,138,140,152,155-160,164,167", RpcCgi::Sacc, "", "i"},
    {"14,16,26", RpcCgi::Sacc, "", "s"},
    {"15,17,199", RpcCgi::Sacc, "s", "i"},
    {"18,19,34,52,56,74,80-83,87-90,154,169,170", RpcCgi::Sacc, "ii", ""},
    {"20,21,31,35,53,62,63,73,110,127,128,132,134,137,145,153,168,194,200,202", RpcCgi::Sacc, "i", "i"},
    {"24", RpcCgi::Sacc, "iTT", "i"},
    {"25", RpcCgi::Sacc, "iTT", "[s7i]"},
    {"27,119", RpcCgi::Sacc, "", "{isssssi}"},
    {"28,29", RpcCgi::Sacc, "{isssssi}", "i"},
    {"30,39,64", RpcCgi::Sacc, "ii", "i"},
    {"32", RpcCgi::Sacc, "i", "{ii[i]}"},
    {"33", RpcCgi::Sacc, "i{ii[i]}", ""},
    {"40,146,148", RpcCgi::Sacc, "i", "s"},
    {"41", RpcCgi::Sacc, "is", ""},
    {"42", RpcCgi::Sacc, "", "{ssTissss}"},
    {"43", RpcCgi::Sacc, "Ti", ""},
    {"44,117,124", RpcCgi::Sacc, "ss", ""},
    {"45", RpcCgi::Sacc, "", "[ss4i]"},
    {"46", RpcCgi::Sacc, "ss4i", ""},
    {"47", RpcCgi::Sacc, "s", ""},
    {"48", RpcCgi::Sacc, "sss4i", ""},
    {"49", RpcCgi::Sacc, "{issssissiiisss}", "i"},
    {"50", RpcCgi::Sacc, "", "{issssissiiisss}"},
    {"51,69,99,100,122,123,125,173", RpcCgi::Sacc, "", ""},
    {"54", RpcCgi::Sacc, "iR", "i"},
    {"57", RpcCgi::Sacc, "", "{sii}"},
    {"58", RpcCgi::Sacc, "{sii}", "i"},
    {"61", RpcCgi::Sacc, "", "L"},
    {"65", RpcCgi::Sacc, "iLii", "[LiTT2i4ii]"},
    {"66,174-179,184,189,192,193", RpcCgi::Sacc, "si", ""},
    {"67", RpcCgi::Sacc, "i", "{sii}"},
    {"68", RpcCgi::Sacc, "", "[sii]"},
    {"85,92", RpcCgi::Sacc, "i", "{ii}"},
    {"86,93,151", RpcCgi::Sacc, "i{ii}", ""},
    {"94", RpcCgi::Sacc, "iiii", ""},
    {"96", RpcCgi::Sacc, "i{iii}", ""},
    {"98", RpcCgi::Sacc, "", ""},
    {"103,104", RpcCgi::Sacc, "i", "[ssis]"},
    {"105", RpcCgi::Sacc, "i", "[LiTT2i4ii]"},
    {"106", RpcCgi::Sacc, "ii", "[LiTT2i4ii]"},
    {"112,113", RpcCgi::Sacc, "", "[iss]"},
    {"115,116", RpcCgi::Sacc, "{iss}", ""},
    {"118", RpcCgi::Sacc, "s", "s"},
    {"129,130,143", RpcCgi::Sacc, "ii[ii]", ""},
    {"131,133,144", RpcCgi::Sacc, "i", "[ii]"},
    {"141", RpcCgi::Sacc, "i", "{isssssi}"},
    {"142", RpcCgi::Sacc, "i{isssssi}", "i"},
    {"147,149", RpcCgi::Sacc, "is", "i"},
    {"150", RpcCgi::Sacc, "i{4i}", ""},
    {"161", RpcCgi::Sacc, "i", "{is}"},
    {"162", RpcCgi::Sacc, "{issssissiiisssi}", "i"},
    {"163", RpcCgi::Sacc, "", "{issssissiiisssi}"},
    {"165", RpcCgi::Sacc, "i", "{ss}"},
    {"180-183,185-188,190,191,197,198", RpcCgi::Sacc, "sii", ""},
    {"195", RpcCgi::Sacc, "i", "{ssiiii}"},
    {"196", RpcCgi::Sacc, "s4i", ""},
    {"201", RpcCgi::Sacc, "iii", "i"},
};

// strtol reads each number, a following '-' and second number form an inclusive range, and a comma
// moves to the next; e.g. "310-315" yields six entries sharing the row's shapes.
std::vector<RpcProcedure> BuildCatalogue()
{
    std::vector<RpcProcedure> out;
    for (const CatalogueRow& row : kRows) {
        const char* p = row.numbers;
        while (*p != '\0') {
            char* end = nullptr;
            long a = std::strtol(p, &end, 10);
            long b = a;
            if (*end == '-')
                b = std::strtol(end + 1, &end, 10);
            for (long n = a; n <= b; ++n) {
                const char* reply = row.reply;
                // The first rows name the sacc3 procedures whose reply is one
                // string (40, 146) or one integer (the rest) together.
                if (std::strcmp(reply, "?") == 0)
                    reply = (n == 40 || n == 146) ? "s" : "i";
                bool seen = false;
                for (const RpcProcedure& e : out)
                    seen = seen || (e.number == n && e.cgi == row.cgi);
                if (!seen)
                    out.push_back({int(n), row.cgi, row.args, reply});
            }
            p = *end == ',' ? end + 1 : end;
        }
    }
    return out;
}

}  // namespace

const std::vector<RpcProcedure>& RpcCatalogue()
{
    // Built once on first use; function-local static initialization is thread-safe since C++11,
    // and the returned entries live for the rest of the program.
    static const std::vector<RpcProcedure> catalogue = BuildCatalogue();
    return catalogue;
}

const RpcProcedure* RpcFindProcedure(int number, RpcCgi cgi)
{
    // Linear search returning the single catalogue entry for the pair, or nullptr.
    for (const RpcProcedure& p : RpcCatalogue())
        if (p.number == number && p.cgi == cgi)
            return &p;
    return nullptr;
}

int RpcPutShape(int index, const char* shape, const std::vector<RpcValue>& args)
{
    if (shape == nullptr)
        return -1;
    Writer w{index, args};
    // Every argument must be used: leftovers fail even when the shape itself wrote fine; fields
    // already appended remain in the request.
    if (!w.Seq(shape, shape + std::strlen(shape)) || w.pos != args.size())
        return -1;
    return 0;
}

int RpcReadShape(int index, const char* shape, RpcValue* out)
{
    if (shape == nullptr || out == nullptr)
        return -1;
    RpcValue v;
    v.kind = RpcValue::List;
    Reader r{index, nullptr};
    // The characters left when reading starts bound the list counts in Reader.
    size_t budget = RpcReplyCharsLeft(index);
    if (!r.Seq(shape, shape + std::strlen(shape), v.items, budget))
        return -1;
    *out = std::move(v);
    return 0;
}

int RpcInvoke(const char* connection, const RpcProcedure& proc, const std::vector<RpcValue>& args,
              RpcValue* reply, int* abortFlag)
{
    int index = RpcOpen(connection);
    if (index < 0)
        return -1;
    int rc = -1;
    RpcSetAbortFlag(index, abortFlag);
    // The procedure number precedes its arguments; the chain stops at the first failure, and the
    // context is closed on every path once opened.
    if (RpcPutInt(index, proc.number) == 0 && RpcPutShape(index, proc.args, args) == 0 &&
        RpcCall(index, proc.cgi) == 0) {
        // An empty reply shape needs only a successful POST; reply is left as passed.
        if (*proc.reply == '\0') {
            rc = 0;
        } else {
            RpcValue v;
            if (RpcReadShape(index, proc.reply, &v) == 0) {
                if (reply != nullptr)
                    *reply = std::move(v);
                rc = 0;
            }
        }
    }
    RpcClose(index);
    return rc;
}

namespace {

// A value of any other kind reads as 0 instead of failing.
int AsInt(const RpcValue& v) { return v.kind == RpcValue::Int ? int(v.num) : 0; }

// t must be non-null; a List without exactly seven items fails.
bool AsTime(const RpcValue& v, RpcTime* t)
{
    if (v.kind != RpcValue::List || v.items.size() != 7)
        return false;
    for (int k = 0; k < 7; ++k)
        t->v[k] = AsInt(v.items[size_t(k)]);
    return true;
}

// The record is the first (and only) item of a reply read with its shape.
const RpcValue* Record(const RpcValue& v, size_t fields)
{
    const RpcValue* r = &v;
    // Unwraps one level: reading "{...}" yields a List whose one item is the record, while a
    // record passed directly is used as is; fields 0 skips the item count check.
    if (r->kind == RpcValue::List && r->items.size() == 1 && r->items[0].kind == RpcValue::List)
        r = &r->items[0];
    if (r->kind != RpcValue::List || (fields != 0 && r->items.size() != fields))
        return nullptr;
    return r;
}

int Call(const char* connection, int number, RpcCgi cgi, const std::vector<RpcValue>& args, RpcValue* reply,
         int* abortFlag)
{
    // Only catalogued number and CGI pairs can be called; others fail with -1 before any context
    // is opened.
    const RpcProcedure* p = RpcFindProcedure(number, cgi);
    if (p == nullptr)
        return -1;
    return RpcInvoke(connection, *p, args, reply, abortFlag);
}

void PutTime(std::vector<RpcValue>& args, const RpcTime& t)
{
    for (int k = 0; k < 7; ++k)
        args.push_back(RpcValue::I(t.v[k]));
}

// The arguments of the calls on a channel's recordings in a time range.
std::vector<RpcValue> ChannelRangeArgs(int channel, const RpcTime& start, const RpcTime& end)
{
    // Channel, start and end: fifteen Ints matching the "iTT" argument shape.
    std::vector<RpcValue> args { RpcValue::I(channel) };
    PutTime(args, start);
    PutTime(args, end);
    return args;
}

// A call whose reply is one record: *out holds it once it decodes, else
// stays empty (-1).
template <class Rec>
int RecordCall(const char* connection, int number, RpcCgi cgi, const std::vector<RpcValue>& args,
    bool (*decode)(const RpcValue&, Rec*), std::unique_ptr<Rec>& out, int* abortFlag)
{
    // Reset first, so on failure out stays empty; on success it holds the freshly decoded record.
    out.reset();
    RpcValue v;
    auto rec = std::make_unique<Rec>();
    if (Call(connection, number, cgi, args, &v, abortFlag) != 0 || !decode(v, rec.get())) return -1;
    out = std::move(rec);
    return 0;
}

// A reply listing rows of the given number of fields into *rows, each read
// by fill (false: the reply is not what was asked).
template <class Entry, class Fill>
bool DecodeRows(const RpcValue& v, size_t fields, std::vector<Entry>* rows, Fill fill)
{
    // Any number of rows is accepted, including none; each row must have exactly fields items.
    const RpcValue* r = Record(v, 0);
    if (r == nullptr || rows == nullptr) return false;
    rows->clear();
    for (const RpcValue& el : r->items) {
        // One malformed row fails the whole reply, with the rows before it left in *rows.
        if (el.kind != RpcValue::List || el.items.size() != fields) return false;
        Entry e;
        if (!fill(el.items, e)) return false;
        rows->push_back(std::move(e));
    }
    return true;
}

}  // namespace

bool RpcDecodeStorageInfo(const RpcValue& v, RpcStorageInfo* out)
{
    // Seven items, as in "{isssssi}".
    const RpcValue* r = Record(v, 7);
    if (r == nullptr || out == nullptr)
        return false;
    out->kind = AsInt(r->items[0]);
    out->host = r->items[1].str;
    out->text2 = r->items[2].str;
    out->text3 = r->items[3].str;
    out->user = r->items[4].str;
    out->password = r->items[5].str;
    out->port = AsInt(r->items[6]);
    return true;
}

bool RpcDecodeServerInfo(const RpcValue& v, RpcServerInfo* out)
{
    const RpcValue* r = Record(v, 8);
    if (r == nullptr || out == nullptr)
        return false;
    out->hostName = r->items[0].str;
    out->text2 = r->items[1].str;
    // The third item must be a seven-item time; other mismatched ints read as 0.
    if (!AsTime(r->items[2], &out->serverTime))
        return false;
    out->value = AsInt(r->items[3]);
    for (int k = 0; k < 4; ++k)
        out->extra[k] = r->items[size_t(4 + k)].str;
    return true;
}

bool RpcDecodeFileList(const RpcValue& v, RpcFileList* out)
{
    // Eight items per row: the name and seven ints of "[s7i]".
    return DecodeRows(v, 8, out ? &out->files : nullptr, [](const std::vector<RpcValue>& items, RpcFileEntry& f) {
        f.name = items[0].str;
        for (int k = 0; k < 7; ++k)
            f.values[k] = AsInt(items[size_t(1 + k)]);
        return true;
    });
}

bool RpcDecodeEventLogPage(const RpcValue& v, RpcEventLogPage* out)
{
    // Eleven items per row from "LiTT2i4ii": the id, type, two times, two values, four channels
    // and a code.
    return DecodeRows(
        v, 11, out ? &out->entries : nullptr, [](const std::vector<RpcValue>& items, RpcEventLogEntry& e) {
            // The id is taken from num whatever the item's kind.
            e.id = uint64_t(items[0].num);
            e.type = AsInt(items[1]);
            if (!AsTime(items[2], &e.start) || !AsTime(items[3], &e.end)) return false;
            e.values[0] = AsInt(items[4]);
            e.values[1] = AsInt(items[5]);
            for (int k = 0; k < 4; ++k)
                e.channels[k] = AsInt(items[size_t(6 + k)]);
            e.code = AsInt(items[10]);
            return true;
        });
}

int RpcParseReplyText(const std::string& reply, const char* shape, RpcValue* out)
{
    // A fixed well-formed connection string only to take a context; no POST is made, the given
    // text becomes the slot's reply.
    int index = RpcOpen("127.0.0.1\r\n80\r\nYTpi");
    if (index < 0)
        return -1;
    int rc = RpcSetReplyText(index, reply) == 0 ? RpcReadShape(index, shape, out) : -1;
    RpcClose(index);
    return rc;
}

// RpcCallSacc3Status's 1, 2 or 0; 0 also when no context is free. Procedure 98 is sent with no
// arguments and no reply is read.
int RpcCheckLogin(const char* connection, int* abortFlag)
{
    int index = RpcOpen(connection);
    if (index < 0)
        return 0;
    RpcSetAbortFlag(index, abortFlag);
    int status = 0;
    if (RpcPutInt(index, 98) == 0)
        status = RpcCallSacc3Status(index);
    RpcClose(index);
    return status;
}

int RpcGetServerInfo(const char* connection, std::unique_ptr<RpcServerInfo>& out, int* abortFlag)
{
    // Procedure 42 on sacc3.cgi replies "{ssTissss}", decoded into RpcServerInfo.
    return RecordCall(connection, 42, RpcCgi::Sacc3, {}, RpcDecodeServerInfo, out, abortFlag);
}

static int StringCall(const char* connection, int number, const std::vector<RpcValue>& args, std::string* out,
                      int* abortFlag)
{
    if (out == nullptr)
        return -1;
    out->clear();
    RpcValue v;
    // The reply must hold exactly one item; the catalogue gives "s" for 40, 118 and 146 on
    // sacc3.cgi, and its str is taken without a kind check.
    if (Call(connection, number, RpcCgi::Sacc3, args, &v, abortFlag) != 0 || v.items.size() != 1)
        return -1;
    *out = v.items[0].str;
    return 0;
}

int RpcGetChannelName(const char* connection, int channel, std::string* out, int* abortFlag)
{
    return StringCall(connection, 40, {RpcValue::I(channel)}, out, abortFlag);
}

int RpcGetUserRights(const char* connection, const char* userName, std::string* out, int* abortFlag)
{
    if (userName == nullptr)
        return -1;
    return StringCall(connection, 118, {RpcValue::S(userName)}, out, abortFlag);
}

int RpcGetSourceFolder(const char* connection, int source, std::string* out, int* abortFlag)
{
    return StringCall(connection, 146, {RpcValue::I(source)}, out, abortFlag);
}

int RpcCallIntProcedure(const char* connection, int number, const std::vector<int>& args, int* answer,
                        int* abortFlag)
{
    // Each int becomes an Int argument; a count that doesn't match the catalogue's argument shape
    // fails in RpcPutShape.
    std::vector<RpcValue> a;
    for (int x : args)
        a.push_back(RpcValue::I(x));
    RpcValue v;
    if (Call(connection, number, RpcCgi::Sacc3, a, &v, abortFlag) != 0)
        return -1;
    // With answer null the reply is read but not checked or returned.
    if (answer != nullptr) {
        if (v.items.size() != 1 || v.items[0].kind != RpcValue::Int)
            return -1;
        *answer = int(v.items[0].num);
    }
    return 0;
}

int RpcCheckRecordings(const char* connection, int channel, const RpcTime& start, const RpcTime& end,
                       int* answer, int* abortFlag)
{
    // answer is required here; procedure 24 replies one "i".
    if (answer == nullptr) return -1;
    RpcValue v;
    if (Call(connection, 24, RpcCgi::Sacc3, ChannelRangeArgs(channel, start, end), &v, abortFlag) != 0
        || v.items.size() != 1)
        return -1;
    *answer = int(v.items[0].num);
    return 0;
}

int RpcListRecordingFiles(const char* connection, int channel, const RpcTime& start, const RpcTime& end,
                          std::unique_ptr<RpcFileList>& out, int* abortFlag)
{
    // Procedure 25 is taken from the rpc.cgi row of the catalogue.
    return RecordCall(
        connection, 25, RpcCgi::RpcCgi, ChannelRangeArgs(channel, start, end), RpcDecodeFileList, out, abortFlag);
}

int RpcGetRecordingSource(const char* connection, int* source, int* abortFlag)
{
    // Procedures 138 and 156 take no arguments and reply one int on sacc3.cgi.
    return RpcCallIntProcedure(connection, 138, {}, source, abortFlag);
}

int RpcGetFtpServiceState(const char* connection, int* state, int* abortFlag)
{
    return RpcCallIntProcedure(connection, 156, {}, state, abortFlag);
}

int RpcGetStorageInfo(const char* connection, std::unique_ptr<RpcStorageInfo>& out, int* abortFlag)
{
    return RecordCall(connection, 119, RpcCgi::Sacc3, {}, RpcDecodeStorageInfo, out, abortFlag);
}

int RpcGetSourceStorageInfo(const char* connection, int source, std::unique_ptr<RpcStorageInfo>& out,
                            int* abortFlag)
{
    // Same record shape as procedure 119, selected by source.
    return RecordCall(connection, 141, RpcCgi::Sacc3, { RpcValue::I(source) }, RpcDecodeStorageInfo, out, abortFlag);
}

int RpcGetEventLogPage(const char* connection, int category, int page, std::unique_ptr<RpcEventLogPage>& out,
                       int* abortFlag)
{
    // Category and page as two Ints; the reply is the "[LiTT2i4ii]" list.
    return RecordCall(connection, 106, RpcCgi::Sacc3, { RpcValue::I(category), RpcValue::I(page) },
        RpcDecodeEventLogPage, out, abortFlag);
}
