// Helpers of the reader tests: open a built recording, read every frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recording/avireader.h"
#include "recording/ikdreader.h"
#include "recording/kd3reader.h"
#include "tests/support/recordings/recordings.h"

namespace readers_test {

// Picks the reader, the builder and the file extension used by the helpers below; MakeReader,
// Extension and Build each map all three kinds and must be kept in step when one is added.
enum class Kind { Kd3, Ikd, Avi };

// An owned copy of one frame's FrameInfo fields and payload, so it stays valid after ReadAll
// deletes the CKDFrame it came from.
struct Got {
    int64_t time = 0;
    bool key = false;
    uint32_t streamType = 0;
    uint32_t subType = 0;
    int64_t offset = 0;
    uint32_t size = 0;
    std::vector<uint8_t> data;
};

// Constructs the reader without opening it; nullptr comes back only for a value outside the enum.
inline std::unique_ptr<CKDFileReader> MakeReader(Kind kind, const std::string& path)
{
    switch (kind) {
    case Kind::Kd3: return std::make_unique<CKDKd3FileReader>(path.c_str());
    case Kind::Ikd: return std::make_unique<CKDIkdFileReader>(path.c_str());
    case Kind::Avi: return std::make_unique<CKDAviFileReader>(path.c_str());
    }
    return nullptr;
}

inline const char* Extension(Kind kind)
{
    return kind == Kind::Kd3 ? "kd3" : kind == Kind::Ikd ? "ikd" : "avi";
}

// A value outside the enum gives an empty Recording, so its bytes are empty.
inline testrec::Recording Build(Kind kind, const testrec::RecordingSpec& spec)
{
    switch (kind) {
    case Kind::Kd3: return testrec::MakeKd3(spec);
    case Kind::Ikd: return testrec::MakeIkd(spec);
    case Kind::Avi: return testrec::MakeAvi(spec);
    }
    return {};
}

// Writes the bytes to a scratch file and opens a reader on it.
inline std::unique_ptr<CKDFileReader> OpenBytes(Kind kind, const std::vector<uint8_t>& bytes, int* pResult = nullptr)
{
    // The scratch file carries the kind's extension, e.g. "rec.kd3".
    std::string path = testrec::WriteTemp(std::string("rec.") + Extension(kind), bytes);
    auto reader = MakeReader(kind, path);
    // The reader is returned even when Open fails; the result reaches the caller only through
    // pResult, so callers check it before reading.
    int r = reader->Open();
    if (pResult)
        *pResult = r;
    return reader;
}

inline std::vector<Got> ReadAll(CKDFileReader& reader, bool bKeyOnly = false, bool bBackward = false,
                                size_t limit = 100000)
{
    std::vector<Got> out;
    // The limit ends the loop on a reader that keeps returning frames, for example over a damaged
    // file, instead of letting the test hang.
    for (size_t n = 0; n < limit; ++n) {
        // bBackward picks ReadPrevFrame over ReadNextFrame; the unique_ptr deletes each frame once
        // its fields are copied.
        std::unique_ptr<CKDFrame> f(bBackward ? reader.ReadPrevFrame(0, bKeyOnly) : reader.ReadNextFrame(0, bKeyOnly));
        // A null frame means nothing more can be read in that direction.
        if (!f)
            break;
        Got g;
        const FrameInfo* fi = f->GetInfo();
        g.time = fi->llTime;
        g.key = (fi->dwFlags & FRAME_FLAG_KEY) != 0;
        g.streamType = fi->nStreamType;
        g.subType = fi->nSubType;
        g.offset = fi->llFileOffset;
        uint32_t size = 0;
        uint8_t* d = f->GetData(&size);
        g.size = size;
        // The payload is copied only when GetData gives a pointer, but the size is kept either
        // way, so callers can compare data.size() with size.
        if (d)
            g.data.assign(d, d + size);
        out.push_back(std::move(g));
    }
    return out;
}

}  // namespace readers_test
