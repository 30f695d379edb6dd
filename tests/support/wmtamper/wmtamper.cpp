#include "tests/support/wmtamper/wmtamper.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>

namespace wmtamper {

namespace {

constexpr size_t kTail = 606; // FF FE, length, 600-byte tag, FF D9

uint32_t Le32(const Bytes& d, size_t at)
{
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}
void Put32(Bytes& d, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
bool Fail(std::string* error, const char* text)
{
    if (error)
        *error = text;
    return false;
}
// Writers pad a picture to an even length: zero bytes after the EOI go.
void DropPadding(Bytes& j)
{
    size_t n = j.size();
    while (n > 2 && j.size() - n < 8 && j[n - 1] == 0 && !(j[n - 2] == 0xFF && j[n - 1] == 0xD9))
        --n;
    if (n >= 2 && j[n - 2] == 0xFF && j[n - 1] == 0xD9)
        j.resize(n);
}
bool HasTail(const Bytes& j)
{
    return j.size() >= kTail + 2 && j[j.size() - kTail] == 0xFF && j[j.size() - kTail + 1] == 0xFE &&
           j[j.size() - 2] == 0xFF && j[j.size() - 1] == 0xD9;
}
bool IsVideo(uint32_t id)
{
    const char* c = reinterpret_cast<const char*>(&id);
    return c[0] == '0' && c[1] == '0' && c[2] == 'd';
}
uint32_t FourCC(const char* s)
{
    return static_cast<uint8_t>(s[0]) | static_cast<uint8_t>(s[1]) << 8 | static_cast<uint8_t>(s[2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// Index of the frame-th video chunk with data, or -1.
int FrameChunk(const std::vector<AviChunk>& chunks, int frame)
{
    int n = 0;
    for (size_t i = 0; i < chunks.size(); ++i)
        if (IsVideo(chunks[i].id) && chunks[i].size > 0 && n++ == frame)
            return static_cast<int>(i);
    return -1;
}

// Writes the file anew from its header, the chunks' data (new data for some)
// and a fresh idx1.
Bytes Rebuild(const Bytes& avi, size_t moviAt, const std::vector<AviChunk>& chunks, const std::vector<Bytes>& data)
{
    Bytes out(avi.begin(), avi.begin() + static_cast<long>(moviAt - 8)); // up to "LIST"
    const size_t listAt = out.size();
    out.insert(out.end(), {'L', 'I', 'S', 'T', 0, 0, 0, 0, 'm', 'o', 'v', 'i'});
    Bytes idx;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const size_t at = out.size();
        out.resize(at + 8);
        Put32(out, at, chunks[i].id);
        Put32(out, at + 4, static_cast<uint32_t>(data[i].size()));
        out.insert(out.end(), data[i].begin(), data[i].end());
        if (data[i].size() & 1)
            out.push_back(0);
        const size_t e = idx.size();
        idx.resize(e + 16);
        Put32(idx, e, chunks[i].id);
        Put32(idx, e + 4, IsVideo(chunks[i].id) ? 0x10 : 0);
        Put32(idx, e + 8, static_cast<uint32_t>(at - (listAt + 8)));
        Put32(idx, e + 12, static_cast<uint32_t>(data[i].size()));
    }
    Put32(out, listAt + 4, static_cast<uint32_t>(out.size() - listAt - 8));
    const size_t idxAt = out.size();
    out.resize(idxAt + 8);
    Put32(out, idxAt, FourCC("idx1"));
    Put32(out, idxAt + 4, static_cast<uint32_t>(idx.size()));
    out.insert(out.end(), idx.begin(), idx.end());
    Put32(out, 4, static_cast<uint32_t>(out.size() - 8));
    return out;
}

bool EditFrame(Bytes& avi, int frame, std::string* error, bool (*edit)(Bytes&, std::string*))
{
    Bytes jpeg;
    if (!AviFrame(avi, frame, &jpeg, error))
        return false;
    DropPadding(jpeg);
    if (!edit(jpeg, error))
        return false;
    return AviReplaceFrame(avi, frame, jpeg, error);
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
    jerr.error_exit = [](j_common_ptr c) { throw static_cast<int>(c->err->msg_code); };
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    try {
        jpeg_create_decompress(&in);
        jpeg_mem_src(&in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&in, TRUE);
        jvirt_barray_ptr* coefs = jpeg_read_coefficients(&in);
        JBLOCKARRAY row = in.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&in), coefs[0], 0, 1, TRUE);
        row[0][0][0] = static_cast<JCOEF>(row[0][0][0] + delta);
        jpeg_create_compress(&out);
        jpeg_mem_dest(&out, &mem, &memSize);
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
            sos = i + 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
            break;
        }
    const size_t end = HasTail(jpeg) ? jpeg.size() - kTail : jpeg.size() - 2;
    if (sos == 0 || sos >= end)
        return Fail(error, "no scan");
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
    jpeg.erase(jpeg.end() - kTail, jpeg.end() - 2);
    return true;
}

bool JpegPutTail(Bytes& to, const Bytes& from, std::string* error)
{
    if (!HasTail(from))
        return Fail(error, "no watermark tag to copy");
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
    const size_t len = seg.size() - 2;
    seg[2] = static_cast<uint8_t>(len >> 8);
    seg[3] = static_cast<uint8_t>(len);
    jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
    return true;
}

bool AviChunks(const Bytes& avi, std::vector<AviChunk>* chunks, size_t* moviAt, std::string* error)
{
    chunks->clear();
    if (avi.size() < 12 || std::memcmp(avi.data(), "RIFF", 4) || std::memcmp(avi.data() + 8, "AVI ", 4))
        return Fail(error, "not an AVI file");
    size_t pos = 12;
    while (pos + 12 <= avi.size()) {
        const uint32_t size = Le32(avi, pos + 4);
        if (!std::memcmp(avi.data() + pos, "LIST", 4) && !std::memcmp(avi.data() + pos + 8, "movi", 4)) {
            *moviAt = pos + 8;
            const size_t end = std::min(avi.size(), pos + 8 + static_cast<size_t>(size));
            for (size_t c = pos + 12; c + 8 <= end;) {
                const uint32_t cs = Le32(avi, c + 4);
                if (c + 8 + cs > end)
                    break;
                chunks->push_back({Le32(avi, c), c + 8, cs});
                c += 8 + cs + (cs & 1);
            }
            return true;
        }
        pos += 8 + static_cast<size_t>(size) + (size & 1);
    }
    return Fail(error, "no movi list");
}

bool AviFrame(const Bytes& avi, int frame, Bytes* jpeg, std::string* error)
{
    std::vector<AviChunk> chunks;
    size_t moviAt = 0;
    if (!AviChunks(avi, &chunks, &moviAt, error))
        return false;
    const int c = FrameChunk(chunks, frame);
    if (c < 0)
        return Fail(error, "no such frame");
    jpeg->assign(avi.begin() + static_cast<long>(chunks[c].dataAt),
                 avi.begin() + static_cast<long>(chunks[c].dataAt + chunks[c].size));
    return true;
}

bool AviReplaceFrame(Bytes& avi, int frame, const Bytes& jpeg, std::string* error)
{
    std::vector<AviChunk> chunks;
    size_t moviAt = 0;
    if (!AviChunks(avi, &chunks, &moviAt, error))
        return false;
    const int c = FrameChunk(chunks, frame);
    if (c < 0)
        return Fail(error, "no such frame");
    std::vector<Bytes> data;
    for (size_t i = 0; i < chunks.size(); ++i)
        data.emplace_back(avi.begin() + static_cast<long>(chunks[i].dataAt),
                          avi.begin() + static_cast<long>(chunks[i].dataAt + chunks[i].size));
    data[static_cast<size_t>(c)] = jpeg;
    avi = Rebuild(avi, moviAt, chunks, data);
    return true;
}

bool AviChangeCoefficient(Bytes& avi, int frame, std::string* error)
{
    return EditFrame(avi, frame, error, [](Bytes& j, std::string* e) { return JpegChangeCoefficient(j, 1, e); });
}
bool AviChangeScanByte(Bytes& avi, int frame, std::string* error)
{
    return EditFrame(avi, frame, error, JpegChangeScanByte);
}
bool AviStripTag(Bytes& avi, int frame, std::string* error)
{
    return EditFrame(avi, frame, error, JpegStripTag);
}

bool AviSwapTags(Bytes& avi, int a, int b, std::string* error)
{
    Bytes ja, jb;
    if (!AviFrame(avi, a, &ja, error) || !AviFrame(avi, b, &jb, error))
        return false;
    DropPadding(ja);
    DropPadding(jb);
    const Bytes oldA = ja;
    if (!JpegPutTail(ja, jb, error) || !JpegPutTail(jb, oldA, error))
        return false;
    return AviReplaceFrame(avi, a, ja, error) && AviReplaceFrame(avi, b, jb, error);
}

bool AviCutFrames(Bytes& avi, int a, int b, std::string* error)
{
    std::vector<AviChunk> chunks;
    size_t moviAt = 0;
    if (!AviChunks(avi, &chunks, &moviAt, error))
        return false;
    const int ca = FrameChunk(chunks, a), cb = FrameChunk(chunks, b);
    if (ca < 0 || cb < ca)
        return Fail(error, "no such frames");
    const size_t from = chunks[ca].dataAt - 8;
    const size_t to = chunks[cb].dataAt + chunks[cb].size + (chunks[cb].size & 1);
    const uint32_t removed = static_cast<uint32_t>(to - from);
    avi.erase(avi.begin() + static_cast<long>(from), avi.begin() + static_cast<long>(to));
    Put32(avi, moviAt - 4, Le32(avi, moviAt - 4) - removed);
    Put32(avi, 4, Le32(avi, 4) - removed);
    return true;
}

bool Truncate(Bytes& data, size_t size, std::string* error)
{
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
