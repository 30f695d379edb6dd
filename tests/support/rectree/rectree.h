// A recorder's recording tree on disk, the way the recorder keeps it:
//
//     <root>/record_nvr/channel<N>/YYYY-MM-DD/<start>_<end>.<ext>
//     <root>/record_nvr_alarm/channel<N>/YYYY-MM-DD/<start>_<end>.<ext>
//
// every file written by the recording builders (tests/support/recordings) in
// any codec and format, at a given time, and named with its start and end
// time ("2009-05-01_10-00-00_10-00-02.kd3": the first six digit runs the
// start, the next three the end's time of day). The simulated recorder
// serves such a tree over HTTP (its root is the tree's root), and smbd and
// vsftpd started by the tests serve it as shares and over FTP.
//
//     rectree::TreeFile f;
//     f.channel = 2; f.ext = "kd3"; f.spec.codec = testrec::Codec::Mpeg4;
//     f.spec.startTime = ...;   // KDTime, wall clock
//     std::vector<rectree::TreeEntry> written;
//     rectree::WriteRecorderTree(root, {f}, &written);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/recordings/recordings.h"

namespace rectree {

struct TreeFile {
    int channel = 1;        // from 1
    bool alarm = false;     // record_nvr_alarm instead of record_nvr
    std::string ext = "kd3";  // kd3, ikd or avi (spec.fourcc picks the AVI's codec)
    testrec::RecordingSpec spec;  // codec, size, frames, startTime, ...
};

struct TreeEntry {
    std::string relPath;  // below the root, '/' separated
    std::string path;     // the whole path
    int64_t start = 0;    // KDTime of the first picture
    int64_t end = 0;      // the end the name carries (after the last picture, whole seconds)
    std::vector<testrec::Picture> pictures;  // the access units written, in order
    testrec::Recording recording;
};

// "YYYY-MM-DD" of a KDTime.
std::string DayFolder(int64_t time);
// "YYYY-MM-DD_HH-MM-SS_HH-MM-SS.<ext>".
std::string TreeFileName(int64_t start, int64_t end, const std::string& ext);

// Writes every file (pictures encoded when the spec has none); the folders
// are made readable for servers running under other accounts. False when a
// picture cannot be encoded or a file cannot be written.
bool WriteRecorderTree(const std::string& root, const std::vector<TreeFile>& files, std::vector<TreeEntry>* written);

}  // namespace rectree
