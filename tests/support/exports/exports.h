// Exports made the way the program makes them. FFmpeg writes the source (an
// MJPEG AVI, optionally with PCM sound); a CKDPlayer plays it in an offscreen
// view while its render records what it shows, watermark on, in parts at a
// size limit. Needs a QApplication (offscreen) and ffmpeg on the PATH.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testexport {

struct Spec {
    int width = 640;
    int height = 480;
    int frames = 12;        // pictures of the source (30 per second)
    bool sound = false;     // 8 kHz mono 16-bit PCM beside the pictures
    bool watermark = true;
    int partSize = 0;       // largest movi data of one part; 0: the writer's default (one part)
};

struct Export {
    std::vector<std::string> parts;  // the files written, in order
    uint64_t pictures = 0;           // pictures the render recorded
    std::string error;               // why no export came ("" when one did)
    bool Ok() const { return error.empty() && !parts.empty(); }
};

// FFmpeg's MJPEG AVI of spec's size and pictures: a moving test pattern,
// with a sine tone when spec.sound. False with the reason in *pError.
bool MakeSource(const std::string& path, const Spec& spec, std::string* pError);

// Plays source through a player and records it to out (parts: out-001.avi,
// out-002.avi, ...). out must not exist.
Export Record(const std::string& source, const std::string& out, const Spec& spec);

// Both: the source next to out (out + ".src.avi"), then the export.
Export Make(const std::string& out, const Spec& spec);

// Pictures of one AVI part whose watermark holds, and those whose watermark
// fails (all fail when it was written without one): each movi picture is
// decoded and checked as the checker does.
std::pair<int, int> CheckPictures(const std::string& path);

// The name of part n of an export to out (part 0 is out itself).
std::string PartName(const std::string& out, int n);

}  // namespace testexport
