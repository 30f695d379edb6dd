/*
 * Decides whether an AVI file is complete by reading it only through an AviByteSource callback, so
 * one walk serves both memory buffers and files. It checks the RIFF header and size, then scans
 * the top-level chunks for the first movi list and the first idx1. Next it walks movi's chunks,
 * recording each one's id, offset from the movi tag and size, and compares idx1 against them entry
 * by entry in slices of 4096. The first failure returns the counts gathered so far with a reason,
 * and success also needs at least one non-empty video chunk.
 */
#include "checker/avicheck.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

uint32_t Le32(const uint8_t* p)
{
    // Little-endian: bytes 10 00 00 00 give 16. The top byte is cast first so the shift does not
    // go into int's sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool IsVideoId(const uint8_t* id)
{
    // Only stream 00 counts as video.
    return id[0] == '0' && id[1] == '0' && id[2] == 'd' && (id[3] == 'c' || id[3] == 'b');
}

bool IsAudioId(const uint8_t* id)
{
    // Any stream number ending in "wb" counts as audio.
    return id[2] == 'w' && id[3] == 'b';
}

AviStructure Fail(AviStructure s, const std::string& reason)
{
    s.bComplete = false;
    s.strReason = reason;
    return s;
}

struct Chunk {
    uint32_t id;
    uint64_t offset; // of the chunk header, relative to the "movi" tag
    uint32_t size;
};

// Largest number of chunks a movi list is walked for (an index of 16-byte
// entries of this many chunks is 256 MiB).
constexpr size_t kMaxChunks = 16u * 1024 * 1024;

} // namespace

AviStructure CheckAviStructure(const AviByteSource& source, uint64_t fileSize)
{
    AviStructure s;
    uint8_t head[12];
    if (fileSize < 12 || !source(0, head, 12) || std::memcmp(head, "RIFF", 4) || std::memcmp(head + 8, "AVI ", 4))
        return Fail(s, "not an AVI file");
    const uint64_t riffEnd = 8ull + Le32(head + 4);
    // A RIFF size field of 1000 gives riffEnd 1008, and a file of 1008 or 1009 bytes (one trailing
    // pad byte) passes.
    if (riffEnd != fileSize && riffEnd + 1 != fileSize)
        return Fail(s, riffEnd > fileSize ? "incomplete file (cut short)" : "incomplete file (data after the end)");

    // Top-level chunks: find the movi list and idx1.
    uint64_t moviAt = 0, moviEnd = 0, idxAt = 0;
    uint32_t idxSize = 0;
    for (uint64_t pos = 12; pos + 8 <= riffEnd;) {
        uint8_t h[12];
        if (!source(pos, h, 8))
            return Fail(s, "incomplete file (cut short)");
        const uint64_t size = Le32(h + 4);
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1.
        const uint64_t next = pos + 8 + size + (size & 1);
        if (pos + 8 + size > riffEnd)
            return Fail(s, "incomplete file (a chunk runs past the end)");
        // A LIST needs at least 4 bytes of data to hold its type tag.
        if (!std::memcmp(h, "LIST", 4) && size >= 4) {
            if (!source(pos + 8, h + 8, 4))
                return Fail(s, "incomplete file (cut short)");
            // moviAt and idxAt can use 0 for "not found" because the first chunk read starts at
            // offset 12.
            if (!std::memcmp(h + 8, "movi", 4) && moviAt == 0) {
                moviAt = pos + 8;
                moviEnd = pos + 8 + size;
            }
        } else if (!std::memcmp(h, "idx1", 4) && idxAt == 0) {
            idxAt = pos + 8;
            idxSize = static_cast<uint32_t>(size);
        }
        pos = next;
    }
    if (moviAt == 0)
        return Fail(s, "incomplete file (no movi list)");

    // The chunks of the movi list.
    std::vector<Chunk> chunks;
    for (uint64_t pos = moviAt + 4; pos + 8 <= moviEnd;) {
        uint8_t h[8];
        if (!source(pos, h, 8))
            return Fail(s, "incomplete file (cut short)");
        const uint32_t size = Le32(h + 4);
        if (pos + 8 + size > moviEnd)
            return Fail(s, "incomplete file (a chunk runs past the end)");
        if (!std::memcmp(h, "LIST", 4)) {
            // Skips only the LIST header and its 4-byte type, so the chunks inside a rec list are
            // walked as part of movi.
            pos += 12; // a rec list: walk into it
            continue;
        }
        if (h[0] == 'i' && h[1] == 'x') {
            // An OpenDML standard index (other writers add them): not in idx1.
            pos += 8ull + size + (size & 1);
            continue;
        }
        if (chunks.size() >= kMaxChunks)
            return Fail(s, "too large");
        // The offset is taken relative to the movi tag because idx1 offsets are compared against
        // it that way.
        chunks.push_back({Le32(h), pos - moviAt, size});
        if (IsVideoId(h))
            ++(size ? s.nVideoChunks : s.nEmptyVideoChunks);
        else if (IsAudioId(h))
            ++s.nAudioChunks;
        pos += 8ull + size + (size & 1);
    }
    if (idxAt == 0)
        return Fail(s, "incomplete file (no index)");
    // A 160-byte idx1 lists 10 entries and must match exactly 10 walked chunks.
    if (idxSize % 16 != 0 || idxSize / 16 != chunks.size())
        return Fail(s, "incomplete file (the index lists " + std::to_string(idxSize / 16) + " chunks, the file holds " +
                           std::to_string(chunks.size()) + ")");
    // Walk the index in slices, comparing entry by entry.
    std::vector<uint8_t> slice;
    const size_t kSlice = 4096;
    // Reading in slices keeps the buffer at most 4096 × 16 = 64 KiB, however long the index.
    for (size_t i = 0; i < chunks.size(); i += kSlice) {
        const size_t n = std::min(kSlice, chunks.size() - i);
        slice.resize(n * 16);
        if (!source(idxAt + i * 16, slice.data(), slice.size()))
            return Fail(s, "incomplete file (cut short)");
        for (size_t k = 0; k < n; ++k) {
            const uint8_t* e = slice.data() + k * 16;
            const Chunk& c = chunks[i + k];
            // An idx1 entry holds the id at byte 0, flags at 4, the offset at 8 and the size at
            // 12; the flags are not compared.
            if (Le32(e) != c.id || Le32(e + 8) != c.offset || Le32(e + 12) != c.size)
                return Fail(s, "incomplete file (index entry " + std::to_string(i + k) + " does not match its chunk)");
        }
    }
    if (s.nVideoChunks == 0)
        return Fail(s, "incomplete file (no picture)");
    s.bComplete = true;
    return s;
}

AviStructure CheckAviStructure(const uint8_t* data, size_t size)
{
    return CheckAviStructure(
        [data, size](uint64_t off, uint8_t* buf, size_t n) {
            // Written as n > size - off rather than off + n > size, so large offsets cannot wrap
            // around.
            if (off > size || n > size - off)
                return false;
            std::memcpy(buf, data + off, n);
            return true;
        },
        size);
}

AviStructure CheckAviStructureFile(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting on something like a FIFO, and the fstat check then
    // turns away anything that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Fail({}, "cannot open");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail({}, "not a file");
    }
    AviStructure s = CheckAviStructure(
        [fd](uint64_t off, uint8_t* buf, size_t n) {
            while (n > 0) {
                const ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(off));
                // A read error or end of file before n bytes have arrived counts as missing bytes.
                if (r <= 0)
                    return false;
                buf += r;
                off += static_cast<uint64_t>(r);
                n -= static_cast<size_t>(r);
            }
            return true;
        },
        static_cast<uint64_t>(st.st_size));
    ::close(fd);
    return s;
}

// Reads only the first 12 bytes, with no size or structure check.
bool LooksLikeAvi(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    uint8_t head[12];
    const bool avi = ::pread(fd, head, 12, 0) == 12 && !std::memcmp(head, "RIFF", 4) && !std::memcmp(head + 8, "AVI ", 4);
    ::close(fd);
    return avi;
}
