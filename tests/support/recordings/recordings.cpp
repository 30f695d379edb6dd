// Writers of .kd3, .ikd and AVI recordings in the recorder's layout.
#include "tests/support/recordings/recordings.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

namespace testrec {

namespace {

using Bytes = std::vector<uint8_t>;

void Put8(Bytes& b, uint8_t v) { b.push_back(v); }
void Put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(Bytes& b, int64_t v)
{
    uint64_t u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<uint8_t>(u >> (8 * i)));
}
// byte by byte: gcc 12 at -O3 warns about a vector insert from a char array
void PutRaw(Bytes& b, const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(p[i]));
}
void PutTag(Bytes& b, const char* tag) { PutRaw(b, tag, 4); }
void PutBytes(Bytes& b, const Bytes& d) { b.insert(b.end(), d.begin(), d.end()); }
void Set32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Set16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Opaque payload for codecs nobody here decodes.
Bytes OpaquePayload(int i, bool key)
{
    Bytes b;
    size_t n = key ? 301 : 120 + (i % 7) * 11;
    uint32_t x = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
    for (size_t k = 0; k < n; ++k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        uint8_t v = static_cast<uint8_t>(x);
        // no 00 00 01 sequences: keep every byte non-zero
        b.push_back(v ? v : 0x5A);
    }
    return b;
}

// The tail .kd3 and .ikd files share: the packet-position block (its tag, its
// own position, the positions) announced by the header's index record, then
// the damage that concerns sizes and truncation. `headWords` counts the words
// before the positions that the record's length includes; `lastSizeAt` is
// where the last size field of the data stands (0: none).
void FinishIndexedFile(Bytes& f, Recording& rec, const RecordingSpec& spec,
                       const std::vector<uint32_t>& index, int64_t indexPos, size_t indexRecord,
                       const char* tag, uint32_t headWords, size_t lastSizeAt)
{
    // Writes the index block only when asked. W is the number of positions plus headWords, so ten
    // positions with the .kd3 head of 2 give a length of 12. Both header words are patched in
    // place at indexRecord, which the caller passes as an absolute file offset.
    if (spec.withIndex) {
        uint32_t W = static_cast<uint32_t>(index.size() + headWords);
        uint32_t recordPos = static_cast<uint32_t>(indexPos);
        if (spec.damage == Damage::WrongIndexPosition)
            recordPos += 4;
        if (spec.damage == Damage::HugeSizes)
            W = 0x7FFFFFF0u;
        Set32(f, indexRecord, W);
        Set32(f, indexRecord + 4, recordPos);
        PutTag(f, tag);
        // IndexSelfPosition makes the block's own position word point 8 bytes past where the block
        // really starts, while the header record still gives the true position unless
        // WrongIndexPosition also applies.
        Put32(f, spec.damage == Damage::IndexSelfPosition ? static_cast<uint32_t>(indexPos + 8)
                                                          : static_cast<uint32_t>(indexPos));
        for (uint32_t v : index)
            Put32(f, v);
    }
    // lastSizeAt 0 means the data had no size field to inflate, so HugeSizes then touches only the
    // index length.
    if (spec.damage == Damage::HugeSizes && lastSizeAt)
        Set32(f, lastSizeAt, 0x7FFFFF00u);
    // Cuts the file halfway into the last expected frame, for example offset 1000 and size 300
    // give 1150 bytes. Everything after it, including the index block just appended, is lost.
    if (spec.damage == Damage::Truncated && !rec.frames.empty()) {
        const ExpectedFrame& last = rec.frames.back();
        f.resize(static_cast<size_t>(last.offset + last.size / 2));
    }
}

// Returns spec.pictures as given when there are any. Otherwise it builds spec.frames pictures, and
// a zero or negative count gives none. Opaque kinds get generated noise. Real codecs get a short
// encoded run that is repeated cyclically.
std::vector<Picture> PicturesFor(const RecordingSpec& spec, Codec codec, bool opaque)
{
    if (!spec.pictures.empty())
        return spec.pictures;
    std::vector<Picture> pics;
    if (spec.frames <= 0)
        return pics;
    if (opaque) {
        for (int i = 0; i < spec.frames; ++i) {
            // A gop of 0 or 1 makes every picture a key picture. Otherwise only indices divisible
            // by gop are key pictures, e.g. 0, 4 and 8 for a gop of 4.
            bool key = spec.gop <= 1 || i % spec.gop == 0;
            pics.push_back(Picture{OpaquePayload(i, key), key});
        }
        return pics;
    }
    int distinct = spec.distinctPictures > 0 ? std::min(spec.distinctPictures, spec.frames) : spec.frames;
    if (codec != Codec::Mjpeg && spec.distinctPictures > 0) {
        // repeat whole groups so that every repetition starts with a key picture
        int g = spec.gop > 0 ? spec.gop : 1;
        // Rounds up to whole groups, e.g. 5 distinct pictures with a gop of 4 become (5+3)/4*4 =
        // 8. The result is then capped at the frame count, so a short recording may end inside a
        // group.
        distinct = std::max(g, (distinct + g - 1) / g * g);
        distinct = std::min(distinct, spec.frames);
    }
    std::vector<Picture> base = EncodePictures(codec, spec.width, spec.height, distinct, spec.gop);
    // If the encoder yields nothing, no pictures are produced, which also keeps the modulo below
    // from dividing by zero.
    if (base.empty())
        return pics;
    for (int i = 0; i < spec.frames; ++i)
        pics.push_back(base[static_cast<size_t>(i) % base.size()]);
    return pics;
}

// Gives n bytes, or none for n <= 0. Every value lies in 0x40..0x7F, so the samples never contain
// a zero byte. The seed only shifts the repeating pattern.
Bytes AudioSamples(int n, int seed)
{
    Bytes b(static_cast<size_t>(n > 0 ? n : 0));
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(0x40 + ((i * 7 + static_cast<size_t>(seed)) & 0x3f));
    return b;
}

// Position of the first MPEG-4 picture start code (00 00 01 B6), or the size.
size_t FindVop(const Bytes& d)
{
    // Scans every start position that leaves room for four bytes. Payloads shorter than 4 bytes
    // return their size at once.
    for (size_t i = 0; i + 3 < d.size(); ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB6)
            return i;
    return d.size();
}

// Compares exactly four characters, folding ASCII lower case to upper, so "zikd" matches "ZIKD".
// Strings of any other length never match, and b must hold at least four characters.
bool IEquals4(const std::string& a, const char* b)
{
    if (a.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace

// Builds a fixed 56-byte header: tag, key flag, width, height, an 8-byte time, a 24-byte camera
// name, a zero word and the payload length, all little-endian.
std::vector<uint8_t> MakeFrameHeader(const char tag[4], bool key, int width, int height,
                                     int64_t time, const std::string& camera, uint32_t payload)
{
    Bytes h;
    PutRaw(h, tag, 4);
    Put32(h, key ? 1 : 0);
    Put32(h, static_cast<uint32_t>(width));
    Put32(h, static_cast<uint32_t>(height));
    Put64(h, time);
    char name[24] = {};
    // Names longer than 24 bytes are cut, and a name of exactly 24 bytes is stored without a
    // terminating zero.
    std::memcpy(name, camera.data(), std::min<size_t>(camera.size(), sizeof name));
    PutRaw(h, name, sizeof name);
    Put32(h, 0);
    Put32(h, payload);
    return h;
}

// ---------------------------------------------------------------- .kd3

Recording MakeKd3(const RecordingSpec& spec)
{
    Recording rec;
    Bytes& f = rec.bytes;
    std::vector<Picture> pics = PicturesFor(spec, Codec::Mpeg4, false);
    if (spec.pictures.empty() && spec.codec != Codec::Mpeg4)
        pics = PicturesFor([&] { RecordingSpec s = spec; s.codec = Codec::Mpeg4; return s; }(), Codec::Mpeg4, false);

    // header and records
    Bytes records;
    size_t indexRecordAt = 0;
    uint32_t nRecords = 0;
    // Each record is a length, a type and a payload, and the length counts the type word plus the
    // payload. The codec selector and the version therefore both have length 8.
    Put32(records, 8); Put32(records, 0); Put32(records, 0); ++nRecords;            // codec selector
    Put32(records, 8); Put32(records, 1); Put32(records, 0x01000000); ++nRecords;   // version
    {
        Bytes t(spec.title.begin(), spec.title.end());
        t.push_back(0);
        uint32_t n = static_cast<uint32_t>(4 + t.size());
        // HugeRecordLength replaces only the title record's length. The bytes written stay the
        // same, so a reader that trusts the length runs far past the header.
        if (spec.damage == Damage::HugeRecordLength)
            n = 0x7FFFFF00;
        Put32(records, n); Put32(records, 2); PutBytes(records, t); ++nRecords;
    }
    // The index record reserves two zero words, the block length and its position. They are filled
    // in by FinishIndexedFile once the data size is known, so indexRecordAt remembers their offset
    // within records.
    if (spec.withIndex) {
        Put32(records, 12); Put32(records, 3);
        indexRecordAt = records.size();
        Put32(records, 0); Put32(records, 0); ++nRecords;
    }
    // The header length covers the record-count word plus all records. It excludes the tag, the
    // zero word and the length word itself.
    uint32_t L = static_cast<uint32_t>(4 + records.size());
    PutTag(f, "IKDT"); Put32(f, 0);
    Put32(f, spec.damage == Damage::BadHeaderLength ? 4097 : L);
    Put32(f, nRecords);
    // The records start 16 bytes into the file, after the tag, the zero word, the length and the
    // count. recordsAt + indexRecordAt is therefore the absolute offset of the reserved index
    // words.
    size_t recordsAt = f.size();
    PutBytes(f, records);
    if (spec.damage == Damage::BadMagic)
        f[0] = 'X';
    rec.dataStart = static_cast<int64_t>(f.size());

    const int64_t R = spec.kd3Rate > 0 ? spec.kd3Rate : 25000;
    const int64_t interval = 10000000000LL / R;   // 0.1 us units
    std::vector<uint32_t> index;
    // frames whose size is the distance to the next packet get it filled in later
    struct Pending { size_t frame; };
    // Holds the frames whose size is still unknown. Each of them gets closed by the next packet
    // start, or at the end by the index position.
    std::vector<size_t> openFrames;
    // Sets each open frame's size to the distance from its offset to pos, so a frame spans
    // everything up to the next packet, whatever lies between.
    auto closeOpen = [&](int64_t pos) {
        for (size_t k : openFrames)
            rec.frames[k].size = static_cast<uint32_t>(pos - rec.frames[k].offset);
        openFrames.clear();
    };
    int64_t base = spec.startTime;
    int k = 0;
    int64_t lastPictureTime = spec.startTime;
    size_t lastAudioN = 0;
    for (size_t i = 0; i < pics.size(); ++i) {
        const Picture& p = pics[i];
        size_t vop = 0;
        // Key pictures, and the first picture even if it is not a key, start a 32-byte sequence
        // packet. It resets base to that picture's time and restarts the per-group counter k.
        if (p.key || i == 0) {
            int64_t pos = static_cast<int64_t>(f.size());
            closeOpen(pos);
            // With R = 25000 the picture with index 50 gets base startTime + 2000. That is the
            // same 40-per-picture step the interval gives below.
            base = spec.startTime + static_cast<int64_t>(i) * 1000000 / R;
            k = 0;
            index.push_back(static_cast<uint32_t>(pos));
            Put8(f, 0); Put8(f, 0); Put8(f, 1); Put8(f, 0xF3);
            Put32(f, 0);
            Put32(f, static_cast<uint32_t>(spec.width));
            Put32(f, static_cast<uint32_t>(spec.height));
            Put32(f, static_cast<uint32_t>(R));
            Put32(f, 30);
            Put64(f, base);
            // The picture bytes before the first picture start code go into the sequence packet.
            // When there are any, a subType 5 frame at pos + 32 (just past the 32-byte packet
            // head) records them.
            vop = FindVop(p.data);
            if (vop > 0) {
                ExpectedFrame e;
                e.time = base; e.key = true; e.streamType = 8; e.subType = 5;
                e.offset = pos + 32;
                rec.frames.push_back(e);
                openFrames.push_back(rec.frames.size() - 1);
            }
            f.insert(f.end(), p.data.begin(), p.data.begin() + static_cast<long>(vop));
        }
        int64_t pos = static_cast<int64_t>(f.size());
        closeOpen(pos);
        index.push_back(static_cast<uint32_t>(pos));
        ExpectedFrame e;
        // Times grow by interval / 10000 per picture within a group. With R = 25000 the interval
        // is 400000, so picture k of the group gets base + 40*k.
        e.time = base + (interval * k) / 10000;
        e.streamType = 8; e.subType = 6; e.offset = pos;
        lastPictureTime = e.time;
        ++k;
        rec.frames.push_back(e);
        openFrames.push_back(rec.frames.size() - 1);
        // Only the bytes from the start code on form the subType 6 frame. The index lists it
        // separately from the sequence packet before it.
        f.insert(f.end(), p.data.begin() + static_cast<long>(vop), p.data.end());

        // An audio packet follows every audioEvery-th picture, e.g. after the pictures with index
        // 2, 5 and 8 for audioEvery 3. It carries the time of the picture just written.
        if (spec.audioEvery > 0 && (i + 1) % static_cast<size_t>(spec.audioEvery) == 0) {
            int64_t apos = static_cast<int64_t>(f.size());
            closeOpen(apos);
            index.push_back(static_cast<uint32_t>(apos));
            Bytes samples = AudioSamples(spec.audioBytes, static_cast<int>(i));
            // n counts the 12 bytes of format fields plus the samples. The 20-byte head and the n
            // word make the whole packet 24 + n bytes long, which is the frame size recorded
            // below.
            uint32_t n = static_cast<uint32_t>(12 + samples.size());
            Put8(f, 0); Put8(f, 0); Put8(f, 1); Put8(f, 0xF3);
            Put32(f, 0);
            Put32(f, 0x80000000u);
            Put64(f, lastPictureTime);
            // Remembers where the last audio length word stands, so HugeSizes can inflate it
            // later.
            lastAudioN = f.size();
            Put32(f, n);
            Put32(f, 8000); Put16(f, 16); Put16(f, 0); Put16(f, 1); Put16(f, 0);
            PutBytes(f, samples);
            ExpectedFrame a;
            a.time = lastPictureTime; a.streamType = static_cast<int32_t>(0x80000001u);
            a.offset = apos; a.size = 24 + n;
            // Audio frames have a known size, so they are never added to openFrames.
            rec.frames.push_back(a);
        }
    }
    int64_t indexPos = static_cast<int64_t>(f.size());
    // Closes the last open frames at the end of the data, so the last picture's size stops where
    // the index block begins.
    closeOpen(indexPos);
    rec.dataEnd = indexPos;
    // For .kd3 the length of the index block counts two words besides the positions. The last
    // audio length word is the size field that HugeSizes damages.
    FinishIndexedFile(f, rec, spec, index, indexPos, recordsAt + indexRecordAt, "PFTB", 2, lastAudioN);
    return rec;
}

// ---------------------------------------------------------------- .ikd

Recording MakeIkd(const RecordingSpec& spec)
{
    Recording rec;
    Bytes& f = rec.bytes;
    // Every picture is MJPEG here, whatever codec the spec names.
    std::vector<Picture> pics = PicturesFor(spec, Codec::Mjpeg, false);
    if (spec.pictures.empty() && spec.codec != Codec::Mjpeg)
        pics = PicturesFor([&] { RecordingSpec s = spec; s.codec = Codec::Mjpeg; return s; }(), Codec::Mjpeg, false);

    Bytes records;
    size_t indexRecordAt = 0;
    uint16_t nRecords = 0;
    // The .ikd records use a 16-bit length, then a 32-bit type and a 32-bit value.
    // HugeRecordLength corrupts only the first record's length.
    Put16(records, spec.damage == Damage::HugeRecordLength ? 0xFFF0 : 8);
    Put32(records, 0); Put32(records, 0); ++nRecords;
    Put16(records, 8); Put32(records, 1); Put32(records, 3); ++nRecords;
    if (spec.withIndex) {
        Put16(records, 12); Put32(records, 2);
        indexRecordAt = records.size();
        Put32(records, 0); Put32(records, 0); ++nRecords;
    }
    // The header is the 6-byte magic, the 32-bit length and the 16-bit record count, so the
    // records start at byte 12. L counts the count word plus the records.
    uint32_t L = static_cast<uint32_t>(2 + records.size());
    PutRaw(f, "OBKKDT", 6);
    Put32(f, spec.damage == Damage::BadHeaderLength ? 4097 : L);
    Put16(f, nRecords);
    size_t recordsAt = f.size();
    PutBytes(f, records);
    if (spec.damage == Damage::BadMagic)
        f[0] = 'X';
    rec.dataStart = static_cast<int64_t>(f.size());

    std::vector<uint32_t> index;
    size_t lastLengthAt = 0;
    char name[24] = {};
    // The title fills the fixed 24-byte name field of every packet. It is cut to 24 bytes and
    // zero-padded when shorter.
    std::memcpy(name, spec.title.data(), std::min<size_t>(spec.title.size(), sizeof name));
    for (size_t i = 0; i < pics.size(); ++i) {
        int64_t pos = static_cast<int64_t>(f.size());
        index.push_back(static_cast<uint32_t>(pos));
        // Times step by frameIntervalUs / 1000, e.g. 40000 gives startTime, startTime + 40,
        // startTime + 80 and so on.
        int64_t t = spec.startTime + static_cast<int64_t>(i) * spec.frameIntervalUs / 1000;
        Put8(f, 0); Put8(f, 0); Put8(f, 1); Put8(f, 0xB3);
        PutRaw(f, name, sizeof name);
        Put64(f, t);
        lastLengthAt = f.size();
        // The 4-byte start code, the 24-byte name, the 8-byte time and this length word make 40
        // bytes, which is why each frame's offset is pos + 40.
        Put32(f, static_cast<uint32_t>(pics[i].data.size()));
        PutBytes(f, pics[i].data);
        ExpectedFrame e;
        // Every .ikd picture is recorded as a key frame with stream type 6, and each packet gets
        // one index position.
        e.time = t; e.key = true; e.streamType = 6; e.subType = 4;
        e.offset = pos + 40; e.size = static_cast<uint32_t>(pics[i].data.size());
        rec.frames.push_back(e);
    }
    int64_t indexPos = static_cast<int64_t>(f.size());
    rec.dataEnd = indexPos;
    // For .ikd the block length counts three words besides the positions. The last packet's length
    // word is the field that HugeSizes inflates.
    FinishIndexedFile(f, rec, spec, index, indexPos, recordsAt + indexRecordAt, "FOTB", 3, lastLengthAt);
    (void)Set16;
    return rec;
}

// ---------------------------------------------------------------- AVI

namespace {

// One row per FourCC the AVI writer knows. The row gives the stream type expected from readers,
// whether chunks carry the 56-byte frame header, and which codec supplies the pictures.
struct AviFourcc {
    const char* name;
    bool exact;       // compared byte for byte
    int streamType;
    bool header;      // chunks begin with the frame header
    Codec codec;
    bool opaque;      // no real picture for it here
};

const AviFourcc kAviFourccs[] = {
    {"mjpg", true, 6, false, Codec::Mjpeg, false},  {"MJPG", true, 6, false, Codec::Mjpeg, false},
    {"DX50", true, 8, false, Codec::Mpeg4, false},  {"i263", false, 9, false, Codec::Mjpeg, true},
    {"ZIKD", false, 10, true, Codec::Mjpeg, false}, {"ZKD3", false, 11, true, Codec::Mpeg4, false},
    {"ZMP4", false, 12, true, Codec::Mpeg4, false}, {"Z263", false, 13, true, Codec::Mjpeg, true},
    {"ZV3K", false, 14, true, Codec::Mjpeg, true},  {"ZV6K", false, 15, true, Codec::Mjpeg, true},
    {"ZV7K", false, 16, true, Codec::Mjpeg, true},  {"Z264", false, 17, true, Codec::H264, false},
    {"ZXPG", false, 18, true, Codec::Mjpeg, true},
};

// Exact rows need the same case, while the others match in any case. An unknown code gives stream
// type 0 with opaque pictures and no frame header.
AviFourcc LookupFourcc(const std::string& cc)
{
    for (const AviFourcc& f : kAviFourccs) {
        if (f.exact ? cc == f.name : IEquals4(cc, f.name))
            return f;
    }
    return AviFourcc{"????", true, 0, false, Codec::Mjpeg, true};
}

// Sets the stream type and the code for an audio format tag. Tag 1 gets its own type, the other
// listed tags share the type 0x80000000 with distinct codes, and any unlisted tag gets code 0.
void AudioCodes(int tag, int32_t& type, int32_t& code)
{
    type = static_cast<int32_t>(0x80000000u);
    switch (tag) {
    case 1: type = static_cast<int32_t>(0x80000001u); code = static_cast<int32_t>(0x80000000u); break;
    case 0x0045: code = static_cast<int32_t>(0x80000001u); break;
    case 0x0007: code = static_cast<int32_t>(0x80000002u); break;
    case 0xF726: code = static_cast<int32_t>(0x80000003u); break;
    case 0xFAAC: code = static_cast<int32_t>(0x80000004u); break;
    case 0xF729: code = static_cast<int32_t>(0x80000005u); break;
    default: code = 0; break;
    }
}

// Chunk with pad byte after an odd size.
void PutChunk(Bytes& f, const char* id, const Bytes& data)
{
    // The size word holds the unpadded length. The pad byte is added only after the data, so
    // readers must round odd sizes up to reach the next chunk.
    PutTag(f, id);
    Put32(f, static_cast<uint32_t>(data.size()));
    PutBytes(f, data);
    if (data.size() & 1)
        f.push_back(0);
}

}  // namespace

Recording MakeAvi(const RecordingSpec& spec)
{
    Recording rec;
    Bytes& f = rec.bytes;
    // The FourCC is always exactly four characters: longer strings are cut, and shorter ones are
    // padded with spaces, so "mjp" becomes "mjp ".
    std::string cc = spec.fourcc.size() >= 4 ? spec.fourcc.substr(0, 4) : (spec.fourcc + "    ").substr(0, 4);
    AviFourcc kind = LookupFourcc(cc);
    std::vector<Picture> pics = PicturesFor(spec, kind.codec, kind.opaque);
    const bool audio = spec.audioEvery > 0;
    // 0xFFFFFFFF means the frame interval comes from frameIntervalUs. Any other value, including
    // 0, is written to the headers as given.
    const uint32_t us = spec.aviUsPerFrame != 0xFFFFFFFFu ? spec.aviUsPerFrame
                                                          : static_cast<uint32_t>(spec.frameIntervalUs);
    // A zero interval still advances timestamps by a default, but avih keeps the 0.
    const int64_t interval = us ? us : 33333;
    // Chunk times start at startTime when a KDT0 item is written, or for header-carrying kinds
    // other than stream types 17 and 18. All other kinds start at 0.
    const int64_t start = spec.kdt0 ? spec.startTime : (kind.header && kind.streamType != 17 && kind.streamType != 18 ? spec.startTime : 0);

    // chunk payloads of movi
    struct Chunk { std::string id; Bytes data; bool key; int stream; int64_t time; };
    std::vector<Chunk> chunks;
    uint32_t maxChunk = 0;
    for (size_t i = 0; i < pics.size(); ++i) {
        // With a 40000 interval the chunks get times start, start + 40, start + 80 and so on.
        int64_t t = start + interval * static_cast<int64_t>(i) / 1000;
        Bytes d;
        if (kind.header) {
            char tag[4];
            std::memcpy(tag, cc.data(), 4);
            // The time inside the frame header is always based on spec.startTime, even when the
            // chunk's expected time starts at 0.
            d = MakeFrameHeader(tag, pics[i].key, spec.width, spec.height, spec.startTime + interval * static_cast<int64_t>(i) / 1000,
                                spec.title, static_cast<uint32_t>(pics[i].data.size()));
        }
        PutBytes(d, pics[i].data);
        // oddChunks adds one byte to each even-sized payload, so every video chunk has an odd size
        // and needs a pad byte.
        if (spec.oddChunks && (d.size() & 1) == 0)
            d.push_back(0);
        maxChunk = std::max(maxChunk, static_cast<uint32_t>(d.size()));
        chunks.push_back(Chunk{"00dc", std::move(d), pics[i].key, 0, t});
        // Audio chunks are interleaved after every audioEvery-th video chunk and share its time.
        // They are never key chunks.
        if (audio && (i + 1) % static_cast<size_t>(spec.audioEvery) == 0)
            chunks.push_back(Chunk{"01wb", AudioSamples(spec.audioBytes, static_cast<int>(i)), false, 1, t});
    }

    const bool hasIndex = spec.aviIndex != AviIndex::None;
    PutTag(f, "RIFF");
    // The RIFF size is patched after the whole file is built, because it must count everything
    // after the first 8 bytes.
    size_t riffSizeAt = f.size();
    Put32(f, 0);
    PutTag(f, "AVI ");
    if (spec.damage == Damage::BadMagic)
        f[0] = 'X';

    // hdrl
    Bytes hdrl;
    PutTag(hdrl, "hdrl");
    {
        Bytes avih;
        Put32(avih, us);
        Put32(avih, 1000000);
        Put32(avih, 0);
        // 0x10 is the AVI main-header flag that announces an idx1 index.
        Put32(avih, hasIndex ? 0x10 : 0);
        Put32(avih, static_cast<uint32_t>(pics.size()));
        Put32(avih, 0);
        Put32(avih, audio ? 2 : 1);
        // maxChunk is known only because all chunk payloads were built before the headers.
        Put32(avih, maxChunk);
        Put32(avih, static_cast<uint32_t>(spec.width));
        Put32(avih, static_cast<uint32_t>(spec.height));
        for (int i = 0; i < 4; ++i)
            Put32(avih, 0);
        PutChunk(hdrl, "avih", avih);
    }
    // Builds a 56-byte stream header. The stream's rate is rate/scale per second, so the video's
    // scale of interval with rate 1000000 gives 25 frames per second for a 40000 interval.
    auto strh = [&](const char* type, const char* handler, uint32_t scale, uint32_t rate, uint32_t length,
                    uint32_t sampleSize) {
        Bytes h;
        PutTag(h, type);
        PutRaw(h, handler, 4);
        Put32(h, 0); Put16(h, 0); Put16(h, 0); Put32(h, 0);
        Put32(h, scale); Put32(h, rate); Put32(h, 0); Put32(h, length);
        Put32(h, maxChunk); Put32(h, 0xFFFFFFFFu); Put32(h, sampleSize);
        Put16(h, 0); Put16(h, 0); Put16(h, static_cast<uint16_t>(spec.width)); Put16(h, static_cast<uint16_t>(spec.height));
        return h;
    };
    {
        Bytes strl;
        PutTag(strl, "strl");
        PutChunk(strl, "strh", strh("vids", cc.c_str(), static_cast<uint32_t>(interval), 1000000,
                                    static_cast<uint32_t>(pics.size()), 0));
        Bytes bih;
        Put32(bih, 40);
        Put32(bih, static_cast<uint32_t>(spec.width));
        Put32(bih, static_cast<uint32_t>(spec.height));
        Put16(bih, 1); Put16(bih, 24);
        PutRaw(bih, cc.data(), 4);
        // The image-size field assumes 24 bits per pixel.
        Put32(bih, static_cast<uint32_t>(spec.width * spec.height * 3));
        Put32(bih, 0); Put32(bih, 0); Put32(bih, 0); Put32(bih, 0);
        PutChunk(strl, "strf", bih);
        PutChunk(hdrl, "LIST", strl);
    }
    if (audio) {
        Bytes strl;
        PutTag(strl, "strl");
        // PCM (tag 1) is written as 16-bit mono and any other tag as 4-bit mono. The stream's
        // sample size rounds the 4-bit case up to 1 byte.
        int bits = spec.audioFormatTag == 1 ? 16 : 4;
        PutChunk(strl, "strh", strh("auds", "\0\0\0\0", 1, 8000, 0, static_cast<uint32_t>(bits / 8 ? bits / 8 : 1)));
        Bytes wf;
        Put16(wf, static_cast<uint16_t>(spec.audioFormatTag));
        Put16(wf, 1);
        Put32(wf, 8000);
        // 8000 samples per second gives 16000 bytes per second at 16 bits and 4000 at 4 bits.
        Put32(wf, static_cast<uint32_t>(8000 * bits / 8));
        Put16(wf, static_cast<uint16_t>(bits == 16 ? 2 : 1));
        Put16(wf, static_cast<uint16_t>(bits));
        Put16(wf, 0);
        PutChunk(strl, "strf", wf);
        PutChunk(hdrl, "LIST", strl);
    }
    PutChunk(f, "LIST", hdrl);

    // INFO
    if (spec.kdn0 || spec.kdt0) {
        Bytes info;
        PutTag(info, "INFO");
        if (spec.kdn0) {
            Bytes t(spec.title.begin(), spec.title.end());
            t.push_back(0);
            // With oddChunks the title gets a second zero byte when needed, so its chunk size is
            // odd.
            if (spec.oddChunks && (t.size() & 1) == 0)
                t.push_back(0);
            PutChunk(info, "KDN0", t);
        }
        if (spec.kdt0) {
            Bytes t;
            Put64(t, spec.startTime);
            PutChunk(info, "KDT0", t);
        }
        PutChunk(f, "LIST", info);
    }

    // movi
    PutTag(f, "LIST");
    size_t moviSizeAt = f.size();
    Put32(f, 0);
    // moviType is the file offset of the "movi" tag. The movi size counts from there to the last
    // chunk, and relative idx1 offsets are measured from it.
    const int64_t moviType = static_cast<int64_t>(f.size());
    PutTag(f, "movi");
    rec.dataStart = static_cast<int64_t>(f.size());
    std::vector<int64_t> chunkPos;
    size_t lastVideoSizeAt = 0;
    for (const Chunk& c : chunks) {
        int64_t pos = static_cast<int64_t>(f.size());
        chunkPos.push_back(pos);
        // Points at the size word of the latest video chunk, 4 bytes after its id.
        if (c.stream == 0)
            lastVideoSizeAt = f.size() + 4;
        PutChunk(f, c.id.c_str(), c.data);
        ExpectedFrame e;
        e.stream = c.stream;
        // Each expected frame starts past the 8-byte chunk header, and its size excludes any pad
        // byte.
        e.offset = pos + 8;
        e.size = static_cast<uint32_t>(c.data.size());
        e.time = c.time;
        if (c.stream == 0) {
            e.streamType = kind.streamType;
            e.key = c.key;
        } else {
            AudioCodes(spec.audioFormatTag, e.streamType, e.subType);
        }
        rec.frames.push_back(e);
    }
    const int64_t moviEnd = static_cast<int64_t>(f.size());
    rec.dataEnd = moviEnd;
    Set32(f, moviSizeAt, static_cast<uint32_t>(moviEnd - moviType));

    size_t idxSizeAt = 0;
    if (hasIndex) {
        if (spec.damage == Damage::WrongIndexPosition)
            PutChunk(f, "JUNK", Bytes(8, 0));
        PutTag(f, "idx1");
        idxSizeAt = f.size();
        Put32(f, static_cast<uint32_t>(chunks.size() * 16));
        std::vector<size_t> order(chunks.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // For example the order 0 1 2 3 4 becomes 1 0 3 2 4 after the swaps and 4 1 0 3 2 after
        // the rotation.
        if (spec.damage == Damage::UnsortedIdx1) {
            // swap neighbours and put the last entry first
            for (size_t i = 0; i + 1 < order.size(); i += 2)
                std::swap(order[i], order[i + 1]);
            if (!order.empty())
                std::rotate(order.begin(), order.end() - 1, order.end());
        }
        for (size_t i : order) {
            PutTag(f, chunks[i].id.c_str());
            // 0x10 marks key chunks in idx1, so audio entries never carry it.
            Put32(f, chunks[i].key ? 0x10 : 0);
            // Relative offsets count from the "movi" tag, which makes the first chunk 4. Absolute
            // offsets are file positions.
            int64_t off = spec.aviIndex == AviIndex::Relative ? chunkPos[i] - moviType : chunkPos[i];
            Put32(f, static_cast<uint32_t>(off));
            Put32(f, static_cast<uint32_t>(chunks[i].data.size()));
        }
    }
    // Counts every byte after the RIFF id and size word, including idx1.
    Set32(f, riffSizeAt, static_cast<uint32_t>(f.size() - 8));

    if (spec.damage == Damage::HugeSizes) {
        Set32(f, riffSizeAt, 0x7FFFFFF0u);
        Set32(f, moviSizeAt, 0x7FFFFFF0u);
        if (lastVideoSizeAt)
            Set32(f, lastVideoSizeAt, 0x7FFFFF00u);
        // The second entry's size field is 4 bytes past the size word, plus one 16-byte entry,
        // plus the 12 bytes of id, flags and offset.
        if (idxSizeAt) {
            Set32(f, idxSizeAt, 0x7FFFFFF0u);
            // the second entry's size as well
            if (chunks.size() > 1)
                Set32(f, idxSizeAt + 4 + 16 + 12, 0x7FFFFF00u);
        }
    }
    // Cuts halfway into the last chunk's payload, which drops idx1 while the RIFF and movi sizes
    // still describe the full file.
    if (spec.damage == Damage::Truncated && !rec.frames.empty()) {
        const ExpectedFrame& last = rec.frames.back();
        f.resize(static_cast<size_t>(last.offset + last.size / 2));
    }
    return rec;
}

// ---------------------------------------------------------------- files

std::string RecordingFileName(int64_t startTime, int64_t endTime, const std::string& extension)
{
    // Splits milliseconds into days and seconds of the day using floor division, so negative times
    // round down. For example, -1 ms gives day -1 with 86399 seconds left, which is 23-59-59.
    auto civil = [](int64_t ms, int* f) {
        int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
        int64_t rem = secs - days * 86400;
        // days since 1970-01-01 to year, month, day (proleptic Gregorian)
        int64_t z = days + 719468;
        int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        int64_t doe = z - era * 146097;
        int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        int64_t mp = (5 * doy + 2) / 153;
        int64_t d = doy - (153 * mp + 2) / 5 + 1;
        int64_t m = mp < 10 ? mp + 3 : mp - 9;
        int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
        f[0] = static_cast<int>(y);
        f[1] = static_cast<int>(m);
        f[2] = static_cast<int>(d);
        f[3] = static_cast<int>(rem / 3600);
        f[4] = static_cast<int>(rem / 60 % 60);
        f[5] = static_cast<int>(rem % 60);
    };
    int a[6], b[6];
    civil(startTime, a);
    civil(endTime, b);
    char name[96];
    // The name holds the full start date and time but only the end's time of day. Both use UTC
    // with no time zone applied.
    std::snprintf(name, sizeof name, "%04d-%02d-%02d %02d-%02d-%02d %02d-%02d-%02d.%s", a[0], a[1], a[2], a[3], a[4],
                  a[5], b[3], b[4], b[5], extension.c_str());
    return name;
}

// Takes the spec by value, so the caller's pictures stay untouched. The same seed always yields
// the same bytes.
Recording MakeUndecodableAvi(RecordingSpec spec, uint32_t seed)
{
    spec.codec = Codec::H264;
    spec.fourcc = "Z264";
    spec.pictures.clear();
    std::mt19937 rng(seed);
    for (int i = 0; i < spec.frames; ++i) {
        Picture p;
        // Key pictures fall on indices divisible by 10. Each of the 600 random bytes is odd, so no
        // zero byte appears.
        p.key = i % 10 == 0;
        p.data.resize(600);
        for (uint8_t& x : p.data)
            x = static_cast<uint8_t>(rng() | 1);  // never a start code
        spec.pictures.push_back(std::move(p));
    }
    return MakeAvi(spec);
}

std::vector<uint8_t> FfmpegAvi(const std::string& videoArgs, int width, int height, int frames, std::string* pError)
{
    static std::atomic<int> counter{0};
    // The process id and a per-process counter keep paths distinct across parallel processes and
    // repeated calls.
    const std::string path =
        TempDir() + "/ffmpeg_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".avi";
    const std::string said = path + ".txt";
    // videoArgs is pasted in without quotes, so it can carry several ffmpeg options. ffmpeg's
    // error output goes to the side file.
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(width) +
                            "x" + std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames) + " " +
                            videoArgs + " '" + path + "' 2> '" + said + "'";
    const int rc = std::system(cmd.c_str());
    std::vector<uint8_t> bytes;
    // Output is read only on a zero exit status. A failed run or an empty file leaves bytes empty.
    if (rc == 0) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The error text is the command followed by whatever ffmpeg wrote to its error output.
    if (bytes.empty() && pError) {
        std::ifstream in(said);
        *pError = cmd + ": " + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Both files are removed whether or not the run succeeded.
    std::remove(path.c_str());
    std::remove(said.c_str());
    return bytes;
}

std::string TempDir()
{
    // An unset or empty variable falls back to /tmp.
    const char* d = std::getenv("NORVALE_TEST_TMP");
    return d && *d ? std::string(d) : std::string("/tmp");
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Truncates any existing file. Failing to open returns false before anything is written.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Reports whether the write left the stream in a good state.
    return static_cast<bool>(out);
}

std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes)
{
    static std::atomic<int> counter{0};
    // The process id and counter prefix make repeated or parallel calls with the same name write
    // different files.
    std::string path = TempDir() + "/" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + name;
    // Returns an empty string when the file could not be written.
    return WriteFile(path, bytes) ? path : std::string();
}

}  // namespace testrec
