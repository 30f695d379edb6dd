/*
 * Tampers with JPEG pictures and with the AVI files that hold them, so that tests can check how
 * damage and watermark tags are detected. A picture's tag is the 606-byte tail that ends it; the
 * JPEG edits change one coefficient, flip a scan byte, strip or copy that tail, or add an Exif
 * segment. The AVI edits read the chunks of the movi list through a Source (memory or file), take
 * the frame-th non-empty video chunk, edit its JPEG and write the result to a Sink, which either
 * rebuilds the movi list and idx1 or, for a cut, copies around the removed bytes and patches the
 * two list sizes. Results are built apart from the input and replace it only on success; a file
 * edit that fails deletes its new output.
 */
#include "tests/support/wmtamper/wmtamper.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>

#include <jpeglib.h>

namespace wmtamper {

namespace {

// HasTail looks for the FF FE at this distance from the end, so the tail always carries the
// picture's own EOI.
constexpr size_t kTail = 606; // FF FE, length, 600-byte tag, FF D9

// Little-endian, with no bounds check: the caller must have sized d to hold at + 4 bytes.
void Put32(Bytes& d, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Returns false so that callers can write return Fail(...) and ok || Fail(...); the text is kept
// only when error is given.
bool Fail(std::string* error, const char* text)
{
    if (error)
        *error = text;
    return false;
}
// Writers pad a picture to an even length: zero bytes after the EOI go.
void DropPadding(Bytes& j)
{
    // At most 8 trailing zero bytes are dropped, and only when an EOI then ends the picture;
    // otherwise j is left as it was. Example: ... FF D9 00 becomes ... FF D9.
    size_t n = j.size();
    while (n > 2 && j.size() - n < 8 && j[n - 1] == 0 && !(j[n - 2] == 0xFF && j[n - 1] == 0xD9))
        --n;
    if (n >= 2 && j[n - 2] == 0xFF && j[n - 1] == 0xD9)
        j.resize(n);
}
// The size test leaves room for the SOI before the tail.
bool HasTail(const Bytes& j)
{
    return j.size() >= kTail + 2 && j[j.size() - kTail] == 0xFF && j[j.size() - kTail + 1] == 0xFE &&
           j[j.size() - 2] == 0xFF && j[j.size() - 1] == 0xD9;
}
// The id's first three characters as stored in the file are "00d": stream 0's video chunks.
bool IsVideo(uint32_t id)
{
    const char* c = reinterpret_cast<const char*>(&id);
    return c[0] == '0' && c[1] == '0' && c[2] == 'd';
}
// The first character goes into the low byte, the order in which Write32 puts it back into the
// file.
uint32_t FourCC(const char* s)
{
    return static_cast<uint8_t>(s[0]) | static_cast<uint8_t>(s[1]) << 8 | static_cast<uint8_t>(s[2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// Index of the frame-th video chunk with data, or -1.
int FrameChunk(const std::vector<AviChunk>& chunks, int frame)
{
    // Empty video chunks count as no frame. Example: 00dc (0 bytes), 01wb, 00dc, 00dc gives frame
    // 0 at index 2 and frame 1 at index 3.
    int n = 0;
    for (size_t i = 0; i < chunks.size(); ++i)
        if (IsVideo(chunks[i].id) && chunks[i].size > 0 && n++ == frame)
            return static_cast<int>(i);
    return -1;
}

// The bytes an AVI edit reads, wherever they are.
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t Size() const = 0;
    // Exactly n bytes from at; false when they are not all there.
    virtual bool Read(uint64_t at, size_t n, uint8_t* to) const = 0;
};

class MemorySource : public Source {
public:
    explicit MemorySource(const Bytes& d) : m_d(d) {}
    uint64_t Size() const override { return m_d.size(); }
    bool Read(uint64_t at, size_t n, uint8_t* to) const override
    {
        // Checks n against what is left after at, so at + n cannot overflow.
        if (at > m_d.size() || n > m_d.size() - at)
            return false;
        std::memcpy(to, m_d.data() + at, n);
        return true;
    }

private:
    // Only a reference is kept: the bytes must outlive the source.
    const Bytes& m_d;
};

class FileSource : public Source {
public:
    FileSource(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool Read(uint64_t at, size_t n, uint8_t* to) const override
    {
        while (n > 0) {
            // pread may return fewer bytes than asked; a return of 0 (end of file) or an error
            // fails the read.
            const ssize_t r = ::pread(m_fd, to, n, static_cast<off_t>(at));
            if (r <= 0)
                return false;
            to += r;
            at += static_cast<uint64_t>(r);
            n -= static_cast<size_t>(r);
        }
        return true;
    }

private:
    int m_fd;
    uint64_t m_size;
};

// Where the edited file goes: appended to, with size fields patched later.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool Write(const uint8_t* p, size_t n) = 0;
    virtual bool Patch32(uint64_t at, uint32_t v) = 0;
    virtual uint64_t Position() const = 0;
    bool Write(const Bytes& b) { return Write(b.data(), b.size()); }
    bool Write32(uint32_t v)
    {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return Write(b, 4);
    }
    // Copies n bytes of the source from at, a piece at a time.
    bool Copy(const Source& src, uint64_t at, uint64_t n)
    {
        // 64 KiB a piece; the first failing read or write stops the copy.
        uint8_t buf[1 << 16];
        while (n > 0) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(n, sizeof buf));
            if (!src.Read(at, piece, buf) || !Write(buf, piece))
                return false;
            at += piece;
            n -= piece;
        }
        return true;
    }
};

class MemorySink : public Sink {
public:
    bool Write(const uint8_t* p, size_t n) override
    {
        out.insert(out.end(), p, p + n);
        return true;
    }
    bool Patch32(uint64_t at, uint32_t v) override
    {
        // Only bytes already written can be patched.
        if (at + 4 > out.size())
            return false;
        Put32(out, static_cast<size_t>(at), v);
        return true;
    }
    uint64_t Position() const override { return out.size(); }
    Bytes out;
};

class FileSink : public Sink {
public:
    explicit FileSink(int fd) : m_fd(fd) {}
    bool Write(const uint8_t* p, size_t n) override
    {
        while (n > 0) {
            const ssize_t w = ::write(m_fd, p, n);
            if (w <= 0)
                return false;
            p += w;
            n -= static_cast<size_t>(w);
            // Position counts only bytes written through this sink, while Patch32 writes at file
            // offsets; the two agree because AviEditFile always hands over a newly created, empty
            // file.
            m_pos += static_cast<uint64_t>(w);
        }
        return true;
    }
    bool Patch32(uint64_t at, uint32_t v) override
    {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return ::pwrite(m_fd, b, 4, static_cast<off_t>(at)) == 4;
    }
    uint64_t Position() const override { return m_pos; }

private:
    int m_fd;
    uint64_t m_pos = 0;
};

uint32_t Read32(const Source& src, uint64_t at, bool* ok)
{
    uint8_t b[4] = {};
    *ok = *ok && src.Read(at, 4, b);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// The chunks of the movi list, read header by header.
bool ReadChunks(const Source& src, std::vector<AviChunk>* chunks, size_t* moviAt, std::string* error)
{
    // Walks the top-level chunks from offset 12, each one 8 header bytes plus its length rounded
    // up to even, until it reaches LIST movi.
    chunks->clear();
    uint8_t head[12];
    if (!src.Read(0, 12, head) || std::memcmp(head, "RIFF", 4) || std::memcmp(head + 8, "AVI ", 4))
        return Fail(error, "not an AVI file");
    const uint64_t size = src.Size();
    uint64_t pos = 12;
    while (pos + 12 <= size) {
        uint8_t h[12];
        if (!src.Read(pos, 12, h))
            break;
        const uint32_t len = h[4] | h[5] << 8 | h[6] << 16 | static_cast<uint32_t>(h[7]) << 24;
        if (!std::memcmp(h, "LIST", 4) && !std::memcmp(h + 8, "movi", 4)) {
            *moviAt = static_cast<size_t>(pos + 8);
            // A list whose size runs past the file ends at the file's end, so a truncated file
            // yields its whole chunks and drops the partial one.
            const uint64_t end = std::min<uint64_t>(size, pos + 8 + len);
            for (uint64_t c = pos + 12; c + 8 <= end;) {
                bool ok = true;
                const uint32_t id = Read32(src, c, &ok);
                const uint32_t cs = Read32(src, c + 4, &ok);
                if (!ok || c + 8 + cs > end)
                    break;
                chunks->push_back({id, static_cast<size_t>(c + 8), cs});
                c += 8 + static_cast<uint64_t>(cs) + (cs & 1);
            }
            // Succeeds even when the list holds no chunks.
            return true;
        }
        pos += 8 + static_cast<uint64_t>(len) + (len & 1);
    }
    return Fail(error, "no movi list");
}

bool ReadFrame(const Source& src, const std::vector<AviChunk>& chunks, int frame, Bytes* jpeg, std::string* error)
{
    const int c = FrameChunk(chunks, frame);
    if (c < 0)
        return Fail(error, "no such frame");
    // Only the chunk's data is copied, together with any zero padding a writer put inside the
    // chunk size, which DropPadding later removes.
    jpeg->resize(chunks[static_cast<size_t>(c)].size);
    if (!src.Read(chunks[static_cast<size_t>(c)].dataAt, jpeg->size(), jpeg->data()))
        return Fail(error, "cannot read the frame");
    return true;
}

// Writes the file anew from its header, the chunks' data (new data for the
// chunks in `replaced`) and a fresh idx1.
bool WriteRebuilt(const Source& src, size_t moviAt, const std::vector<AviChunk>& chunks,
                  const std::map<size_t, Bytes>& replaced, Sink& out, std::string* error)
{
    // The movi size is written as zero here and patched once all the chunks are out.
    static const uint8_t kMovi[] = {'L', 'I', 'S', 'T', 0, 0, 0, 0, 'm', 'o', 'v', 'i'};
    static const uint8_t kPad = 0;
    // Everything before the movi list is copied unchanged; nothing after the old list is copied,
    // so the old idx1 is replaced by the one built here.
    bool ok = out.Copy(src, 0, moviAt - 8); // up to "LIST"
    const uint64_t listAt = out.Position();
    ok = ok && out.Write(kMovi, sizeof kMovi);
    Bytes idx;
    for (size_t i = 0; ok && i < chunks.size(); ++i) {
        const auto it = replaced.find(i);
        const uint32_t size = it != replaced.end() ? static_cast<uint32_t>(it->second.size()) : chunks[i].size;
        const uint64_t at = out.Position();
        ok = out.Write32(chunks[i].id) && out.Write32(size) &&
             (it != replaced.end() ? out.Write(it->second) : out.Copy(src, chunks[i].dataAt, size)) &&
             ((size & 1) == 0 || out.Write(&kPad, 1));
        const size_t e = idx.size();
        idx.resize(e + 16);
        Put32(idx, e, chunks[i].id);
        // Every video chunk is flagged 0x10; offsets count from the "movi" fourcc at listAt + 8.
        // Example: listAt 2048 puts the first chunk at 2060 and its offset at 4.
        Put32(idx, e + 4, IsVideo(chunks[i].id) ? 0x10 : 0);
        Put32(idx, e + 8, static_cast<uint32_t>(at - (listAt + 8)));
        Put32(idx, e + 12, size);
    }
    // The movi size runs from the "movi" fourcc to the end of the last chunk; the RIFF size below
    // covers the whole file less its first 8 bytes.
    ok = ok && out.Patch32(listAt + 4, static_cast<uint32_t>(out.Position() - listAt - 8));
    ok = ok && out.Write32(FourCC("idx1")) && out.Write32(static_cast<uint32_t>(idx.size())) && out.Write(idx);
    ok = ok && out.Patch32(4, static_cast<uint32_t>(out.Position() - 8));
    return ok || Fail(error, "cannot write the edited file");
}

// The edits of an AVI file, from wherever it is to wherever it goes.
bool EditAvi(const Source& src, Sink& out, AviEdit edit, int a, int b, std::string* error)
{
    std::vector<AviChunk> chunks;
    size_t moviAt = 0;
    if (!ReadChunks(src, &chunks, &moviAt, error))
        return false;
    if (edit == AviEdit::Cut) {
        // Frames a..b go; the sizes of the RIFF and movi lists are patched
        // and idx1 stays as it was.
        const int ca = FrameChunk(chunks, a), cb = FrameChunk(chunks, b);
        // A b before a fails here, and so does a missing b, because cb is then -1.
        if (ca < 0 || cb < ca)
            return Fail(error, "no such frames");
        // From the header of frame a's chunk to the end of frame b's padded data, every chunk in
        // between goes too, including those of other streams. Example: header at 5000 and data
        // ending at odd 9001 give to 9002 and 4002 bytes removed.
        const uint64_t from = chunks[static_cast<size_t>(ca)].dataAt - 8;
        const uint64_t to = chunks[static_cast<size_t>(cb)].dataAt + chunks[static_cast<size_t>(cb)].size +
                            (chunks[static_cast<size_t>(cb)].size & 1);
        const uint32_t removed = static_cast<uint32_t>(to - from);
        bool ok = true;
        const uint32_t riffSize = Read32(src, 4, &ok), moviSize = Read32(src, moviAt - 4, &ok);
        ok = ok && out.Copy(src, 0, from) && out.Copy(src, to, src.Size() - to) &&
             out.Patch32(moviAt - 4, moviSize - removed) && out.Patch32(4, riffSize - removed);
        return ok || Fail(error, "cannot write the edited file");
    }
    std::map<size_t, Bytes> replaced;
    if (edit == AviEdit::SwapTags) {
        Bytes ja, jb;
        if (!ReadFrame(src, chunks, a, &ja, error) || !ReadFrame(src, chunks, b, &jb, error))
            return false;
        DropPadding(ja);
        DropPadding(jb);
        // A copy of a's bytes as they were, since ja already holds b's tail when jb takes a's.
        const Bytes oldA = ja;
        if (!JpegPutTail(ja, jb, error) || !JpegPutTail(jb, oldA, error))
            return false;
        replaced[static_cast<size_t>(FrameChunk(chunks, a))] = ja;
        replaced[static_cast<size_t>(FrameChunk(chunks, b))] = jb;
    } else {
        Bytes jpeg;
        if (!ReadFrame(src, chunks, a, &jpeg, error))
            return false;
        DropPadding(jpeg);
        // Any edit other than the three named here strips the tag.
        const bool edited = edit == AviEdit::Coefficient ? JpegChangeCoefficient(jpeg, 1, error)
                            : edit == AviEdit::ScanByte  ? JpegChangeScanByte(jpeg, error)
                                                         : JpegStripTag(jpeg, error);
        if (!edited)
            return false;
        replaced[static_cast<size_t>(FrameChunk(chunks, a))] = jpeg;
    }
    return WriteRebuilt(src, moviAt, chunks, replaced, out, error);
}

// An edit of a file in memory: the edited file replaces it.
bool EditAviBytes(Bytes& avi, AviEdit edit, int a, int b, std::string* error)
{
    MemorySink out;
    if (!EditAvi(MemorySource(avi), out, edit, a, b, error))
        return false;
    // The input is replaced only once the whole edit succeeded; on failure avi stays as it was.
    avi.swap(out.out);
    return true;
}

} // namespace

bool JpegChangeCoefficient(Bytes& jpeg, int delta, std::string* error)
{
    const bool tagged = HasTail(jpeg);
    const Bytes tail = tagged ? Bytes(jpeg.end() - kTail, jpeg.end()) : Bytes();
    jpeg_decompress_struct in {};
    jpeg_compress_struct out {};
    jpeg_error_mgr jerr {};
    in.err = jpeg_std_error(&jerr);
    out.err = jpeg_std_error(&jerr);
    // libjpeg's fatal errors are thrown as their message code, so one catch frees both structs and
    // the output buffer on any failure.
    jerr.error_exit = [](j_common_ptr c) { throw static_cast<int>(c->err->msg_code); };
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    try {
        jpeg_create_decompress(&in);
        jpeg_mem_src(&in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&in, TRUE);
        jvirt_barray_ptr* coefs = jpeg_read_coefficients(&in);
        // The first block row of component 0; the change below adds delta to the first coefficient
        // of the top-left block.
        JBLOCKARRAY row = in.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&in), coefs[0], 0, 1, TRUE);
        row[0][0][0] = static_cast<JCOEF>(row[0][0][0] + delta);
        jpeg_create_compress(&out);
        jpeg_mem_dest(&out, &mem, &memSize);
        // Re-encoding the same coefficients with the same parameters leaves the rest of the
        // picture as it was, but carries over no saved markers, so the tag tail is put back by
        // hand below.
        jpeg_copy_critical_parameters(&in, &out);
        jpeg_write_coefficients(&out, coefs);
        jpeg_finish_compress(&out);
        jpeg_finish_decompress(&in);
    } catch (int) {
        jpeg_destroy_compress(&out);
        jpeg_destroy_decompress(&in);
        std::free(mem);
        return Fail(error, "not a JPEG picture libjpeg-turbo reads");
    }
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    Bytes result(mem, mem + memSize);
    std::free(mem);
    if (tagged) {
        if (result.size() < 2)
            return Fail(error, "no end of image");
        result.resize(result.size() - 2); // EOI: the old tail brings its own
        result.insert(result.end(), tail.begin(), tail.end());
    }
    jpeg.swap(result);
    return true;
}

bool JpegChangeScanByte(Bytes& jpeg, std::string* error)
{
    // The scan starts after the SOS segment's header.
    size_t sos = 0;
    for (size_t i = 2; i + 4 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            // The segment length counts its own two bytes, so sos is the first byte of the scan.
            // Example: FF DA at 600 with length 12 gives sos 614.
            sos = i + 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
            break;
        }
    // The scan ends before the tag tail, or otherwise before the EOI.
    const size_t end = HasTail(jpeg) ? jpeg.size() - kTail : jpeg.size() - 2;
    if (sos == 0 || sos >= end)
        return Fail(error, "no scan");
    // From the middle of the scan forward, the first byte that is not FF, has no FF next to it and
    // does not become FF gets its low bit flipped, so no marker or stuffed byte is made or broken.
    for (size_t at = sos + (end - sos) / 2; at + 1 < end; ++at) {
        if (jpeg[at] != 0xFF && jpeg[at - 1] != 0xFF && jpeg[at + 1] != 0xFF && (jpeg[at] ^ 1) != 0xFF) {
            jpeg[at] ^= 1;
            return true;
        }
    }
    return Fail(error, "no byte to change in the scan");
}

bool JpegStripTag(Bytes& jpeg, std::string* error)
{
    if (!HasTail(jpeg))
        return Fail(error, "no watermark tag at the end");
    // The FF FE segment goes and the tail's FF D9 stays as the EOI.
    jpeg.erase(jpeg.end() - kTail, jpeg.end() - 2);
    return true;
}

bool JpegPutTail(Bytes& to, const Bytes& from, std::string* error)
{
    if (!HasTail(from))
        return Fail(error, "no watermark tag to copy");
    // to loses its own tail, or else just its EOI, because the tail copied from from ends with an
    // EOI of its own.
    if (HasTail(to))
        to.resize(to.size() - kTail);
    else if (to.size() >= 2 && to[to.size() - 2] == 0xFF && to[to.size() - 1] == 0xD9)
        to.resize(to.size() - 2);
    else
        return Fail(error, "no end of image");
    to.insert(to.end(), from.end() - kTail, from.end());
    return true;
}

bool JpegInsertExif(Bytes& jpeg, std::string* error)
{
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return Fail(error, "not a JPEG file");
    // A thumbnail: a tiny JPEG of its own, inside an APP1 Exif segment.
    Bytes thumb = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x06, 't', 'h', 'm', 'b', 0xFF, 0xD9};
    Bytes seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    seg.insert(seg.end(), thumb.begin(), thumb.end());
    // The length counts from the length bytes on: 22 bytes of segment less the marker make 20.
    const size_t len = seg.size() - 2;
    seg[2] = static_cast<uint8_t>(len >> 8);
    seg[3] = static_cast<uint8_t>(len);
    // The segment goes straight after the SOI.
    jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
    return true;
}

bool AviChunks(const Bytes& avi, std::vector<AviChunk>* chunks, size_t* moviAt, std::string* error)
{
    return ReadChunks(MemorySource(avi), chunks, moviAt, error);
}

bool AviFrame(const Bytes& avi, int frame, Bytes* jpeg, std::string* error)
{
    std::vector<AviChunk> chunks;
    size_t moviAt = 0;
    const MemorySource src(avi);
    return ReadChunks(src, &chunks, &moviAt, error) && ReadFrame(src, chunks, frame, jpeg, error);
}

bool AviReplaceFrame(Bytes& avi, int frame, const Bytes& jpeg, std::string* error)
{
    std::vector<AviChunk> chunks;
    size_t moviAt = 0;
    const MemorySource src(avi);
    if (!ReadChunks(src, &chunks, &moviAt, error))
        return false;
    const int c = FrameChunk(chunks, frame);
    if (c < 0)
        return Fail(error, "no such frame");
    MemorySink out;
    // Only this frame's chunk gets new data; the movi list and idx1 are written anew around it.
    if (!WriteRebuilt(src, moviAt, chunks, {{static_cast<size_t>(c), jpeg}}, out, error))
        return false;
    avi.swap(out.out);
    return true;
}

bool AviChangeCoefficient(Bytes& avi, int frame, std::string* error)
{
    return EditAviBytes(avi, AviEdit::Coefficient, frame, 0, error);
}
bool AviChangeScanByte(Bytes& avi, int frame, std::string* error)
{
    return EditAviBytes(avi, AviEdit::ScanByte, frame, 0, error);
}
bool AviStripTag(Bytes& avi, int frame, std::string* error)
{
    return EditAviBytes(avi, AviEdit::StripTag, frame, 0, error);
}
bool AviSwapTags(Bytes& avi, int a, int b, std::string* error)
{
    return EditAviBytes(avi, AviEdit::SwapTags, a, b, error);
}
bool AviCutFrames(Bytes& avi, int a, int b, std::string* error)
{
    return EditAviBytes(avi, AviEdit::Cut, a, b, error);
}

bool AviEditFile(const std::string& in, const std::string& out, AviEdit edit, int a, int b, std::string* error)
{
    const int src = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (src < 0 || ::fstat(src, &st) != 0) {
        if (src >= 0)
            ::close(src);
        return Fail(error, "cannot read the file");
    }
    // The output must not exist yet, so nothing is overwritten and the sink's positions start at
    // file offset 0.
    const int dst = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (dst < 0) {
        if (error)
            *error = "cannot create " + out + ": " +
                     (errno == EEXIST ? std::string("it exists already (OUT must be a new file)") : std::strerror(errno));
        ::close(src);
        return false;
    }
    FileSink sink(dst);
    bool ok = EditAvi(FileSource(src, static_cast<uint64_t>(st.st_size)), sink, edit, a, b, error);
    ::close(src);
    // A write error may show only on close, so a failing close also fails the edit, and a failed
    // edit deletes the partial output.
    if (::close(dst) != 0 && ok)
        ok = Fail(error, "cannot write the edited file");
    if (!ok)
        ::unlink(out.c_str());
    return ok;
}

bool Truncate(Bytes& data, size_t size, std::string* error)
{
    // A size equal to the data's leaves it unchanged.
    if (size > data.size())
        return Fail(error, "the file is shorter than that");
    data.resize(size);
    return true;
}

bool ReadFile(const std::string& path, Bytes* data)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    // data is cleared only once the file has opened; a read error returns false with the bytes
    // read so far.
    data->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data->insert(data->end(), buf, buf + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool WriteNewFile(const std::string& path, const Bytes& data)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        // A write that fails deletes the partial file; a failing close returns false but leaves
        // the file in place.
        if (w <= 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return ::close(fd) == 0;
}

} // namespace wmtamper
