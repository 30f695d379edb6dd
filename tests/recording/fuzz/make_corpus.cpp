// Writes the seed corpora of the fuzz targets (small recordings of every kind,
// some damaged) into the folder given: make_reader_corpus <dir>
#include <string>

#include "tests/support/recordings/recordings.h"

// Exits with 64 when no folder is given.
int main(int argc, char** argv)
{
    if (argc < 2)
        return 64;
    const std::string dir = argv[1];
    int n = 0;
    // n counts across all kinds, so every file name is unique: seed0.kd3, seed1.ikd, seed2.avi and
    // so on.
    auto put = [&](const char* kind, const testrec::Recording& rec) {
        testrec::WriteFile(dir + "/" + kind + "/seed" + std::to_string(n++) + "." + kind, rec.bytes);
    };
    // Three damages times two index choices times four recordings gives 24 seeds.
    const testrec::Damage damages[] = {testrec::Damage::None, testrec::Damage::HugeSizes, testrec::Damage::Truncated};
    for (testrec::Damage d : damages) {
        for (bool index : {true, false}) {
            testrec::RecordingSpec spec;
            spec.width = 16;
            spec.height = 16;
            spec.frames = 4;
            spec.gop = 2;
            spec.withIndex = index;
            spec.damage = d;
            spec.audioEvery = 2;
            spec.audioBytes = 16;
            spec.codec = testrec::Codec::Mpeg4;
            put("kd3", testrec::MakeKd3(spec));
            // spec is reused, so the settings made here carry over: both AVIs get the Mjpeg codec
            // and two frames, until frames is set to 3.
            spec.codec = testrec::Codec::Mjpeg;
            spec.frames = 2;
            put("ikd", testrec::MakeIkd(spec));
            // The indexed AVI gets a relative index and "ZIKD". The unindexed one gets no index,
            // "mjpg" and odd chunks.
            spec.aviIndex = index ? testrec::AviIndex::Relative : testrec::AviIndex::None;
            spec.fourcc = index ? "ZIKD" : "mjpg";
            spec.oddChunks = !index;
            put("avi", testrec::MakeAvi(spec));
            // The second AVI of each round keeps the oddChunks setting of the first but switches
            // to an absolute index.
            spec.fourcc = "ZV3K";
            spec.frames = 3;
            spec.aviIndex = testrec::AviIndex::Absolute;
            put("avi", testrec::MakeAvi(spec));
        }
    }
    return 0;
}
