// Recordings for the player benchmarks: pictures encoded once by FFmpeg's
// encoders (tests/support/recordings), ready to be written in any of the
// recorder's file forms.
#pragma once

#include "tests/support/recordings/recordings.h"

// `frames` pictures of width x height, a key picture every `gop`, at the
// spec's default rate (25 pictures a second).
inline testrec::RecordingSpec EncodedClipSpec(testrec::Codec codec, int width, int height, int frames, int gop)
{
    testrec::RecordingSpec spec;
    spec.codec = codec;
    spec.width = width;
    spec.height = height;
    spec.frames = frames;
    spec.gop = gop;
    spec.pictures = testrec::EncodePictures(codec, width, height, frames, gop);
    return spec;
}
