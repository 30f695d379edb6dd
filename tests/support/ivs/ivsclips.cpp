/*
 * Builds synthetic BGR clips for the detection scenarios, and also encodes them as MJPEG AVI
 * recordings. MakeClip draws every frame from one fixed background (a textured scene, or a grating
 * for the defocus cases), applies the scenario's change from eventFrame on, adds Gaussian noise,
 * and stores rows padded to a 4-byte stride. While doing so it records in box the last clipped
 * square it painted, or the square's home position for Removed. MjpegSpec turns the frames into a
 * testrec spec of JPEG pictures at 95 quality, and MakeMjpegAvi returns that AVI's bytes.
 */
#include "tests/support/ivs/ivsclips.h"

#include "tests/support/recordings/recordings.h"

#include <jpeglib.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ivsclip {

namespace {

// The textured scene, resolution-independent: smooth waves plus a blocky
// random pattern, each channel its own, levels 60..220.
cv::Mat MakeScene(int w, int h, uint32_t seed)
{
    // A 30x40 grid of uniform offsets in -30..30, stretched to w x h, makes blocks whose number
    // stays the same at any size.
    cv::RNG rng(seed);
    cv::Mat coarse(30, 40, CV_32FC3);
    rng.fill(coarse, cv::RNG::UNIFORM, cv::Scalar::all(-30), cv::Scalar::all(30));
    cv::Mat blocks;
    cv::resize(coarse, blocks, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    cv::Mat scene(h, w, CV_32FC3);
    for (int y = 0; y < h; ++y) {
        // Coordinates are scaled to a 320x240 frame so that the waves keep the same shape at every
        // resolution.
        const double v = y * 240.0 / h;
        cv::Vec3f* row = scene.ptr<cv::Vec3f>(y);
        const cv::Vec3f* b = blocks.ptr<cv::Vec3f>(y);
        for (int x = 0; x < w; ++x) {
            const double u = x * 320.0 / w;
            const double wave = 35.0 * std::sin(u / 9.0) * std::cos(v / 11.0) + 15.0 * std::sin((u + v) / 5.0);
            // Each channel takes 1.0, 0.8 or 0.6 of the wave; at u = v = 0 the wave is 0, so the
            // pixel is 140 plus its block offset, clamped to 60..220.
            for (int c = 0; c < 3; ++c)
                row[x][c] = static_cast<float>(std::clamp(140.0 + wave * (1.0 - 0.2 * c) + b[x][c], 60.0, 220.0));
        }
    }
    return scene;
}

// Vertical stripes of 4 working pixels, 60 and 220.
cv::Mat MakeGrating(int w, int h)
{
    cv::Mat scene(h, w, CV_32FC3);
    for (int y = 0; y < h; ++y) {
        cv::Vec3f* row = scene.ptr<cv::Vec3f>(y);
        for (int x = 0; x < w; ++x) {
            // Stripes are 4 units of a 320-wide frame, so at width 640 each stripe is 8 pixels
            // wide.
            const int u = static_cast<int>(x * 320.0 / w);
            const float v = ((u / 4) % 2) ? 220.0f : 60.0f;
            row[x] = cv::Vec3f(v, v, v);
        }
    }
    return scene;
}

void PaintSquare(cv::Mat& img, int x, int y, int side)
{
    // The square is clipped to the image, so a square partly or wholly off screen paints only its
    // visible part or nothing.
    const cv::Rect r = cv::Rect(x, y, side, side) & cv::Rect(0, 0, img.cols, img.rows);
    if (!r.empty())
        img(r).setTo(cv::Scalar(40, 200, 90));
}

} // namespace

const char* ScenarioName(Scenario s)
{
    switch (s) {
    case Scenario::Enter: return "enter";
    case Scenario::Left: return "left";
    case Scenario::Removed: return "removed";
    case Scenario::Defocus1: return "defocus1";
    case Scenario::Defocus3: return "defocus3";
    case Scenario::Cover80: return "cover80";
    case Scenario::Cover50: return "cover50";
    case Scenario::LightRamp: return "lightramp";
    case Scenario::LightStep: return "lightstep";
    case Scenario::Noise: return "noise";
    }
    // Reached only for a value none of the cases covers.
    return "";
}

std::vector<Scenario> AllScenarios()
{
    return {Scenario::Enter,   Scenario::Left,    Scenario::Removed,   Scenario::Defocus1,  Scenario::Defocus3,
            Scenario::Cover80, Scenario::Cover50, Scenario::LightRamp, Scenario::LightStep, Scenario::Noise};
}

bool ScenarioFromName(const std::string& name, Scenario* pOut)
{
    // *pOut is left untouched when no scenario has this name.
    for (Scenario s : AllScenarios())
        if (name == ScenarioName(s)) {
            *pOut = s;
            return true;
        }
    return false;
}

Clip MakeClip(Scenario s, int width, int height, int nFrames, int frameMs, int eventFrame, uint32_t seed)
{
    Clip clip;
    clip.width = width;
    clip.height = height;
    // Each row is rounded up to a multiple of 4 bytes: width 322 gives 966 bytes, so a stride of
    // 968.
    clip.stride = (width * 3 + 3) & ~3;
    clip.frameMs = frameMs;
    // A negative eventFrame means a third of the clip: 90 frames give frame 30.
    clip.eventFrame = eventFrame >= 0 ? eventFrame : nFrames / 3;
    const int N = clip.eventFrame;
    const bool grating = s == Scenario::Defocus1 || s == Scenario::Defocus3;
    const cv::Mat scene = grating ? MakeGrating(width, height) : MakeScene(width, height, seed);
    // At height 240 the square is 40 pixels; it is never smaller than 8.
    const int side = std::max(8, height / 6);
    const int midX = width / 2 - side / 2, midY = height / 3;
    // The square moves width/64 pixels a frame, so it needs about 64 frames to cross.
    const double speed = width / 64.0;
    // The noise stream is seeded apart from the scene's so that the two do not repeat each other's
    // values.
    cv::RNG rng(seed * 7919u + 1);
    // The working images are made once and overwritten every frame: a new
    // image of a megabyte a frame costs the sanitizers' allocator (a mapping
    // of its own, and its shadow) far more than the frame's arithmetic.
    cv::Mat img, noise(height, width, CV_32FC3), out8;
    for (int f = 0; f < nFrames; ++f) {
        scene.copyTo(img);
        int sx = 0, sy = midY;
        bool square = false;
        switch (s) {
        case Scenario::Enter:
            // Enter starts the square just off the left edge; at frame 0 its clipped rect is
            // empty, so box is not set yet.
            sx = static_cast<int>(-side + f * speed);
            square = true;
            break;
        case Scenario::Left:
            sx = std::min(static_cast<int>(-side + f * speed), midX);
            square = true;
            break;
        case Scenario::Removed:
            // From the event frame on, the square jumps width/3 a frame and is no longer drawn
            // once sx reaches width.
            sx = f < N ? midX : static_cast<int>(midX + (f - N + 1) * width / 3.0);
            square = sx < width;
            break;
        case Scenario::Defocus1:
        case Scenario::Defocus3:
            if (f >= N) {
                // Blur is scaled to the width, so at width 640 Defocus3 uses a sigma of 6.
                const double sigma = (s == Scenario::Defocus1 ? 1.0 : 3.0) * width / 320.0;
                cv::GaussianBlur(img, img, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
            }
            break;
        case Scenario::Cover80:
        case Scenario::Cover50:
            if (f >= N) {
                const int cw = width * (s == Scenario::Cover80 ? 80 : 50) / 100;
                img(cv::Rect(0, 0, cw, height)).setTo(cv::Scalar::all(0));
            }
            break;
        // The brightness rises 0.1 a frame from frame 0, so frame 100 is 10 levels brighter.
        case Scenario::LightRamp: img += cv::Scalar::all(0.1 * f); break;
        case Scenario::LightStep:
            if (f >= N)
                img += cv::Scalar::all(40.0);
            break;
        case Scenario::Noise: break;
        }
        if (square) {
            PaintSquare(img, sx, sy, side);
            const cv::Rect r = cv::Rect(sx, sy, side, side) & cv::Rect(0, 0, width, height);
            if (!r.empty()) {
                clip.box[0] = r.x;
                clip.box[1] = r.y;
                clip.box[2] = r.x + r.width - 1;
                clip.box[3] = r.y + r.height - 1;
            }
        }
        // For Removed, box always marks where the square stood, even after it has gone.
        if (s == Scenario::Removed) {
            clip.box[0] = midX;
            clip.box[1] = midY;
            clip.box[2] = midX + side - 1;
            clip.box[3] = midY + side - 1;
        }
        rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(2));
        img += noise;
        // Conversion to 8 bits saturates, so brightened or noisy values outside 0..255 are
        // clamped.
        img.convertTo(out8, CV_8UC3);
        // The buffer is zero-filled, so a row's padding bytes past width*3 are 0.
        std::vector<uint8_t> buf(static_cast<size_t>(clip.stride) * height, 0);
        for (int y = 0; y < height; ++y)
            std::memcpy(&buf[static_cast<size_t>(y) * clip.stride], out8.ptr(y), static_cast<size_t>(width) * 3);
        clip.frames.push_back(std::move(buf));
    }
    return clip;
}

testrec::RecordingSpec MjpegSpec(const Clip& clip, int64_t startTime)
{
    testrec::RecordingSpec spec;
    spec.codec = testrec::Codec::Mjpeg;
    spec.width = clip.width;
    spec.height = clip.height;
    spec.frames = int(clip.frames.size());
    // frameMs is converted to microseconds: 40 ms gives 40000.
    spec.frameIntervalUs = clip.frameMs * 1000;
    spec.startTime = startTime;
    spec.fourcc = "MJPG";
    for (const auto& f : clip.frames)
        spec.pictures.push_back(
            {testrec::EncodeJpeg(f.data(), clip.stride, clip.width, clip.height, 3, JCS_EXT_BGR, 95), true});
    return spec;
}

std::vector<uint8_t> MakeMjpegAvi(const Clip& clip, int64_t startTime)
{
    return testrec::MakeAvi(MjpegSpec(clip, startTime)).bytes;
}

} // namespace ivsclip
