/*
 * Makes test exports the way the program does. MakeSource has ffmpeg write an MJPEG AVI, and
 * Record plays it through a CKDPlayer in a plain widget while the render records it, then collects
 * the parts named by PartName. Make chains the two under a source name of the recorder's kind and
 * deletes the source afterwards. CheckPictures walks one written part's movi chunks, decoding each
 * picture and running it through CWatermarkFilter to count those that pass and those that fail.
 */
#include "tests/support/exports/exports.h"

#include "engine/decode/kdjpgutil.h"
#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "engine/render/watermarkfilter.h"

#include <QCoreApplication>
#include <QWidget>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace testexport {

namespace {

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string Quote(const std::string& s)
{
    // Wraps s in single quotes for the shell; each quote inside becomes '\'' (close, escaped
    // quote, reopen), so "it's" becomes 'it'\''s'.
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

}  // namespace

bool MakeSource(const std::string& path, const Spec& spec, std::string* pError)
{
    // The lavfi sources run half a second longer than the pictures need, and -frames:v later cuts
    // the output at exactly spec.frames; 12 frames gives 12/30 + 0.5 = 0.9 s.
    const double seconds = spec.frames / 30.0 + 0.5;
    char video[160];
    std::snprintf(video, sizeof video, "testsrc2=size=%dx%d:rate=30:duration=%.3f", spec.width, spec.height, seconds);
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i " + Quote(video);
    if (spec.sound) {
        char audio[96];
        std::snprintf(audio, sizeof audio, "sine=frequency=440:sample_rate=8000:duration=%.3f", seconds);
        cmd += " -f lavfi -i " + Quote(audio) + " -c:a pcm_s16le -ac 1";
    }
    cmd += " -c:v mjpeg -q:v 3 -pix_fmt yuvj420p -frames:v " + std::to_string(spec.frames) + " " + Quote(path);
    const std::string errFile = path + ".ffmpeg.txt";
    // ffmpeg's stderr goes to a side file so its message can be put into *pError; the file is
    // removed whether or not the run succeeded.
    const int rc = std::system((cmd + " 2> " + Quote(errFile)).c_str());
    std::ifstream in(errFile);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(errFile.c_str());
    // A zero exit alone is not trusted; the output file must also exist.
    if (rc != 0 || !Exists(path)) {
        if (pError)
            *pError = "ffmpeg could not write " + path + ": " + said;
        return false;
    }
    return true;
}

std::string PartName(const std::string& out, int n)
{
    if (n == 0)
        return out;
    // The render's naming: "<stem>-<n:03d><extension>".
    const size_t dot = out.rfind('.');
    const size_t sep = out.rfind('/');
    std::string stem = out, ext;
    // Only a dot after the last slash, and not at position 0, starts an extension: "/t/a.avi" with
    // n = 2 gives "/t/a-002.avi", while "/t/v.d/out" gives "/t/v.d/out-002".
    if (dot != std::string::npos && dot > 0 && (sep == std::string::npos || dot > sep)) {
        stem = out.substr(0, dot);
        ext = out.substr(dot);
    }
    char number[16];
    std::snprintf(number, sizeof number, "-%03d", n);
    return stem + number + ext;
}

Export Record(const std::string& source, const std::string& out, const Spec& spec)
{
    Export result;
    // The render's parts would be mixed with a previous export's, so an existing out is refused
    // before anything is made.
    if (Exists(out)) {
        result.error = out + " exists";
        return result;
    }
    QWidget window;
    window.resize(spec.width, spec.height);
    QWidget* view = new QWidget(&window);
    view->setGeometry(0, 0, spec.width, spec.height);
    window.show();

    CKDPlayer player(nullptr, 0, false);
    player.SetSoundWanted(false);
    if (!player.Create(&window, view, 1, true)) {
        result.error = "the player cannot be made";
        return result;
    }
    // Every picture shown, none dropped: an export loses no picture.
    player.SetPlayMode(0);
    if (!player.AddFiles(source.c_str())) {
        result.error = source + ": not a recording the player can play";
        return result;
    }
    CKDVideoRender* render = player.GetVideoRender();
    if (spec.partSize > 0)
        render->SetRecordingSizeLimit(spec.partSize);
    if (!render->StartRecording(out.c_str(), spec.watermark)) {
        result.error = "cannot create " + out;
        return result;
    }
    if (!player.Play(0, false)) {
        // Closes the recording that was just opened so that nothing stays open when playback
        // cannot start.
        render->StartRecording(nullptr, false);
        result.error = source + ": cannot be played";
        return result;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    // Pumps events in 10 ms slices until playback ends, the render stops recording by itself, or
    // 300 s pass, whichever comes first.
    while (!player.IsStopped() && render->IsRecording() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const bool ended = player.IsStopped();
    // Both states are read before the recording is stopped, since the stop clears IsRecording.
    const bool recording = render->IsRecording();
    // The stop writes out what is still queued; an error there counts too.
    render->StartRecording(nullptr, false);
    // The error and the picture count are read only after the stop, so they include what the stop
    // flushed.
    const HRESULT hr = render->GetRecordingError();
    result.pictures = render->GetRecordedPictures();
    player.StopAndDestroy();
    // Parts are taken as long as they exist without a gap: out, out-001, out-002 and so on.
    for (int n = 0; Exists(PartName(out, n)); ++n)
        result.parts.push_back(PartName(out, n));
    // Only one reason is kept, in this order: playback not ended, then a recording error, then a
    // wrong picture count.
    if (!ended)
        result.error = source + ": playback did not end within 300 s";
    else if (!recording || hr != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "recording failed (0x%08X)", static_cast<unsigned>(hr));
        result.error = text;
    } else if (result.pictures != static_cast<uint64_t>(spec.frames)) {
        result.error = std::to_string(result.pictures) + " of " + std::to_string(spec.frames) + " pictures recorded";
    }
    return result;
}

std::pair<int, int> CheckPictures(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reads a little-endian 32-bit value at byte at; callers keep at + 3 inside f.
    auto le32 = [&f](size_t at) {
        return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
    };
    std::pair<int, int> passFail{0, 0};
    // The writer's layout: header to 2048, then the movi list.
    if (f.size() < 2060)
        return passFail;
    // The value at 2052 is the movi list's size counted from 2056, so the walk stops at the list's
    // end or at the file's end if that comes first; the first chunk follows the 'movi' tag at
    // 2060.
    const size_t end = std::min<size_t>(f.size(), 2056 + le32(2052));
    CWatermarkFilter filter;
    filter.Initialize();
    for (size_t at = 2060; at + 8 <= end;) {
        const uint32_t size = le32(at + 4);
        // A chunk claiming more bytes than remain stops the walk instead of reading past the file.
        if (size > f.size() - at - 8)
            break;
        // Only chunks whose id has 'd' as its third character are checked as pictures (video chunk
        // ids such as "00dc"); a picture that cannot be decoded counts as failed.
        if (f[at + 2] == 'd' && size > 0) {
            BITMAPINFOHEADER h;
            int n = 0;
            std::unique_ptr<uint8_t[]> p(CKDJpgUtil::DecodeJPEG(f.data() + at + 8, static_cast<int>(size), &h, &n));
            const int ok = p ? filter.Process(h.biWidth, h.biHeight, 0, static_cast<uint32_t>(n), p.get(), size,
                                              f.data() + at + 8)
                             : 0;
            (ok ? passFail.first : passFail.second)++;
        }
        // Chunks are padded to an even length: a 1001-byte chunk moves the walk on by 8 + 1001 + 1
        // = 1010 bytes.
        at += 8 + size + (size & 1);
    }
    return passFail;
}

Export Make(const std::string& out, const Spec& spec)
{
    // A name that carries the recording's start, as the recorder names files.
    const size_t sep = out.rfind('/');
    // A bare name with no slash puts the source in the current folder.
    const std::string folder = sep == std::string::npos ? std::string(".") : out.substr(0, sep);
    const std::string base = sep == std::string::npos ? out : out.substr(sep + 1);
    const std::string source = folder + "/2009-03-05 07-08-09 source of " + base;
    Export result;
    if (!MakeSource(source, spec, &result.error))
        return result;
    result = Record(source, out, spec);
    // The source is deleted whether or not the export worked.
    std::remove(source.c_str());
    return result;
}

}  // namespace testexport
