// Drives our own MPEG-4 decoder library over a whole elementary stream the way
// the playback engine does (headers once, then one DecodeFrame per VOP) and
// collects what the checks need: the pictures in display order, the result,
// the bytes consumed and the macroblock motion of every VOP.
//
// Header-only so that support_mpeg4 itself does not depend on the library:
// users link mpegdec next to support_mpeg4.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mpegdec/mpegvideodecoder.h"
#include "tests/support/mpeg4/mpeg4_streams.h"

namespace mpeg4test {

// A library decoder destroyed with its owner (nullptr when creation failed).
struct DecoderDeleter {
    void operator()(CMpegVideoDecoder* p) const { DestroyMpegVideoDecoder(p); }
};
using DecoderPtr = std::unique_ptr<CMpegVideoDecoder, DecoderDeleter>;
inline DecoderPtr MakeDecoder(int nStreamType, int nOutputType, int nReserved = 0)
{
    CMpegVideoDecoder* p = nullptr;
    CreateMpegVideoDecoder(&p, nStreamType, nOutputType, nReserved, nullptr);
    return DecoderPtr(p);
}

// Reads the stream's headers from [data, data + size) and sets the library
// up to hand the writers its YUY2 pictures (level 3); empty on success, else
// what failed: "headers" or "output".
inline std::string PrepareWriting(CMpegVideoDecoder* dec, const uint8_t* data, size_t size)
{
    MpegStreamSettings settings{};
    if (dec->DecodeHeaders(&settings, nullptr, nullptr, nullptr, data, static_cast<uint32_t>(size)) != 0)
        return "headers";
    MpegOutputArea area{0, 0, 0, 0, 0};
    if (dec->SetOutputFormat(MPEG_OUTPUT_YUY2, 0, 3, &area, nullptr, 0, nullptr, -1) != 0)
        return "output";
    return {};
}

struct LibraryDecodeOptions {
    uint8_t format = MPEG_OUTPUT_YUY2;
    int acceleration = 1;      // SetAcceleration value
    bool keepMotion = false;   // copy GetMotionVectors after every VOP
    // Give DecodeFrame every access unit whole, with the stream and group
    // headers in front of its VOP, as a recorder's key frames arrive.
    bool wholeUnits = false;
    // Maximum decode level: 2 decodes I and P pictures, 3 also B pictures.
    int decodeLevel = 2;
};

struct LibraryVop {
    int result = 0;            // DecodeFrame result
    uint32_t consumed = 0;     // GetLastConsumedBytes
    int32_t consumedOut = -1;  // the consumed-bytes out argument
    int codingType = -1;       // picture state's coding type
    std::vector<MpegMacroblockMotion> motion;
};

struct LibraryDecodeResult {
    std::string error;
    int width = 0, height = 0;         // GetPictureSize
    int widthMb = 0, heightMb = 0;     // settings
    int rowBytes = 0;                  // GetOutputRowBytes
    MpegStreamSettings settings{};
    std::vector<uint8_t> startPicture; // what the first DecodeFrame delivered (the black start)
    // Pictures in display order: for a stream without not-coded VOPs, one per VOP.
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<LibraryVop> vops;
};

// Decodes `stream` (an elementary stream that begins with its headers).
inline LibraryDecodeResult DecodeWithLibrary(std::span<const uint8_t> stream,
                                             const LibraryDecodeOptions& opt = {})
{
    LibraryDecodeResult r;
    const std::vector<VopSpan> vops = SplitVops(stream);
    if (vops.empty() || vops[0].start == vops[0].vop) {
        r.error = "no headers before the first VOP";
        return r;
    }
    const DecoderPtr decoder = MakeDecoder(MPEG_STREAM_MPEG4, 4);
    CMpegVideoDecoder* dec = decoder.get();
    if (!dec) {
        r.error = "CreateMpegVideoDecoder failed";
        return r;
    }
    dec->SetAcceleration(opt.acceleration);

    int32_t headerBytes = -1, consumed = -1;
    const VopSpan& first = vops[0];
    int rc = dec->DecodeHeaders(&r.settings, &headerBytes, nullptr, &consumed, stream.data() + first.start,
                                static_cast<uint32_t>(first.end - first.start));
    if (rc != 0) {
        r.error = "DecodeHeaders: " + std::to_string(rc);
        return r;
    }
    MpegOutputArea area{0, 0, 0, 0, 0};
    rc = dec->SetOutputFormat(opt.format, static_cast<int8_t>(opt.decodeLevel), 0, &area, nullptr, 0,
                              nullptr, -1);
    if (rc != 0) {
        r.error = "SetOutputFormat: " + std::to_string(rc);
        return r;
    }
    dec->SetOutputArea(static_cast<int8_t>(opt.decodeLevel), 0, &area);
    int32_t w = 0, h = 0;
    dec->GetPictureSize(&w, &h);
    r.width = w;
    r.height = h;
    r.widthMb = r.settings.widthMb;
    r.heightMb = r.settings.heightMb;
    r.rowBytes = dec->GetOutputRowBytes();
    if (w <= 0 || h <= 0 || r.rowBytes <= 0) {
        r.error = "no picture size after set-up";
        return r;
    }
    const size_t dstSize = static_cast<size_t>(r.rowBytes) * static_cast<size_t>(h);
    std::vector<uint8_t> dst(dstSize);

    bool started = false;     // the black start picture has come out
    bool haveReference = false;
    size_t lastReference = 0; // index of the last decoded I or P VOP
    int pendingRepeats = 0;   // not-coded VOPs since the last reference picture
    auto emit = [&]() {
        if (!started) {
            r.startPicture = dst;
            started = true;
            return;
        }
        r.pictures.push_back(dst);
        for (; pendingRepeats > 0; --pendingRepeats)
            r.pictures.push_back(dst);
    };

    for (size_t i = 0; i < vops.size(); ++i) {
        const VopSpan& v = vops[i];
        LibraryVop out;
        double t = 0;
        MpegPictureState state{};
        const size_t from = opt.wholeUnits ? v.start : v.vop;
        out.result = dec->DecodeFrame(&t, dst.data(), r.rowBytes, static_cast<uint32_t>(dstSize), &state,
                                      static_cast<uint32_t>(v.end - from), nullptr, nullptr, &out.consumedOut,
                                      stream.data() + from);
        out.consumed = dec->GetLastConsumedBytes();
        out.codingType = state.codingType;
        if (opt.keepMotion) {
            int32_t cw = 0, ch = 0;
            const MpegMacroblockMotion* m = dec->GetMotionVectors(&cw, &ch);
            if (m && cw > 0 && ch > 0)
                out.motion.assign(m, m + static_cast<size_t>(cw) * static_cast<size_t>(ch));
        }
        if (out.result == MPEG_RESULT_OK) {
            emit();
            if (out.codingType == 0 || out.codingType == 1) {
                haveReference = true;
                lastReference = i;
            }
        } else if (out.result == MPEG_RESULT_NOT_DECODED && out.codingType == 3) {
            ++pendingRepeats;
        }
        r.vops.push_back(std::move(out));
    }
    // The last reference picture is still inside the library: decoding any
    // further reference picture brings it out, so the last one is given again.
    if (haveReference) {
        const VopSpan& v = vops[lastReference];
        double t = 0;
        rc = dec->DecodeFrame(&t, dst.data(), r.rowBytes, static_cast<uint32_t>(dstSize), nullptr,
                              static_cast<uint32_t>(v.VopLength()), nullptr, nullptr, nullptr,
                              stream.data() + v.vop);
        if (rc == MPEG_RESULT_OK)
            emit();
        else
            r.error = "flush: " + std::to_string(rc);
    }
    return r;
}

// The planes of a YUY2 picture (chroma of the even rows, which is the 4:2:0
// chroma the decoder upsampled by repetition).
inline YuvPicture YuvFromYuy2(const std::vector<uint8_t>& p, int width, int height, int rowBytes)
{
    YuvPicture out(width, height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = p.data() + static_cast<size_t>(y) * rowBytes;
        for (int x = 0; x < width; ++x)
            out.y[static_cast<size_t>(y) * width + x] = row[2 * x];
        if (y % 2 == 0)
            for (int x = 0; x < out.ChromaWidth(); ++x) {
                out.u[static_cast<size_t>(y / 2) * out.ChromaWidth() + x] = row[4 * x + 1];
                out.v[static_cast<size_t>(y / 2) * out.ChromaWidth() + x] = row[4 * x + 3];
            }
    }
    return out;
}

}  // namespace mpeg4test
