// Fuzz target: text and headers that arrive from recorders, shares and
// recording files: recording-file names, extensions, frame headers, UTF-8
// repair and the tokenizer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/core/utf8.h"
#include "recording/kdfile.h"
#include "recording/kdfilelist.h"
#include "recording/kdframe.h"
#include "recording/kdutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view raw(reinterpret_cast<const char*>(data), size);

    // UTF-8: repair always yields valid text; valid text is left alone.
    const std::string repaired = RepairUtf8(raw);
    if (!IsValidUtf8(repaired))
        abort();
    if (IsValidUtf8(raw) && repaired != raw)
        abort();
    const size_t cut = Utf8TruncateLength(repaired, size / 2);
    if (cut > size / 2 || !IsValidUtf8(std::string_view(repaired).substr(0, cut)))
        abort();

    // Names as C strings (up to the first NUL, as they come from listings).
    std::string name(raw.substr(0, std::min(raw.find('\0'), raw.size())));
    KDTime end = 0;
    const KDTime start = ParseFileNameTime(name.c_str(), &end);
    if (start == 0 && end != 0)
        abort();
    if (end != 0 && (end < start || end - start >= 2 * 86400000LL))
        abort();
    const char* ext = GetFileExtension(name.c_str());
    // Either a pointer into the name or the empty text.
    if (*ext != '\0' && (ext < name.c_str() || ext > name.c_str() + name.size()))
        abort();
    (void)GetRecordingFileType(name.c_str());

    std::string converted;
    Utf8ToAnsi(name.c_str(), converted);
    if (converted.size() > 259 || !IsValidUtf8(converted))
        abort();

    std::string tok = name;
    for (char* t = MbsTok(tok.data(), ",;/\\ \xE2\x80\xA2"); t; t = MbsTok(nullptr, ",;/\\ \xE2\x80\xA2")) {
        if (t < tok.data() || t > tok.data() + tok.size())
            abort();
    }

    // Frame headers: any 56 or 64 bytes parse; the media offset stays inside
    // the payload the header claims.
    FrameHeader h;
    if (ParseFrameHeader(data, size, &h)) {
        if (strlen(h.szCameraName) > FRAME_HEADER_NAME_SIZE)
            abort();
        const uint32_t off = h.GetVideoMediaOffset();
        if (off != FRAME_HEADER_SIZE && off - FRAME_HEADER_SIZE >= h.dwPayloadLength)
            abort();
        if (!IsValidUtf8(h.GetCameraName()))
            abort();
        uint8_t back[FRAME_HEADER_AUDIO_SIZE];
        const bool audio = ParseAudioFrameHeader(data, size, &h);
        WriteFrameHeader(h, back, audio);
    }
    return 0;
}
