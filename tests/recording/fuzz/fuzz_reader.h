// One fuzz run over a reader: open, media information, reading forward and
// backward, key-only and skipping reads, seeks and the time bounds.
#pragma once

#include <memory>

#include "tests/recording/fuzz/memfile.h"

template <class Reader>
int FuzzReader(const uint8_t* data, size_t size)
{
    // The memory file is declared before the reader, so it outlives the reader that reads through
    // its pointer.
    CMemKDFile file(data, size);
    Reader reader(&file);
    // Input the reader cannot open ends the run. Every path returns 0.
    if (reader.Open() != KD_OK)
        return 0;
    MediaInfo mi{};
    reader.GetMediaInfo(&mi);
    KDTime start = 0, end = 0;
    reader.GetDuration(&start, &end);
    reader.SetDirection(true);
    // Bounding the loops at 2000, 50 and 200 frames keeps each run short even on looping input.
    for (int i = 0; i < 2000; ++i) {
        std::unique_ptr<CKDFrame> f(reader.ReadNextFrame(0, false));
        if (!f)
            break;
    }
    reader.SetDirection(true);
    for (int i = 0; i < 50; ++i) {
        // The first argument alternates between 0 and 1, and the second is true in every read of
        // this loop.
        std::unique_ptr<CKDFrame> f(reader.ReadNextFrame(i & 1, true));
        if (!f)
            break;
    }
    // Saturating arithmetic keeps bad times from damaged files from overflowing. The points run
    // from one before start to 1000 past end.
    const KDTime mid = KDTimeAddSat(start, KDTimeSubSat(end, start) / 2);
    const KDTime points[] = {KDTimeAddSat(start, -1), start, mid, end, KDTimeAddSat(end, 1000)};
    for (KDTime t : points) {
        reader.SeekTime(t, true, (t & 1) != 0);
        std::unique_ptr<CKDFrame> f(reader.ReadNextFrame(0, false));
    }
    reader.SetDirection(false);
    reader.SeekTime(KDTimeAddSat(start, KDTimeSubSat(end, start) / 3), false, false);
    for (int i = 0; i < 200; ++i) {
        std::unique_ptr<CKDFrame> f(reader.ReadPrevFrame(0, false));
        if (!f)
            break;
    }
    reader.Close();
    return 0;
}
