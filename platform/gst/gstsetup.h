// GStreamer's set-up, done once per process before the first pipeline.
//
// Every part that builds GStreamer pipelines (the render's audio output and
// video graph, the alarm sound) calls EnsureGstreamer first. Besides
// GStreamer itself it brings up orc, the run-time compiler behind the audio
// and video elements' inner loops: orc sets itself up on first use and later
// callers skip that set-up behind a plain flag read, a hand-over that
// ThreadSanitizer cannot see. Doing it here, once and before any pipeline
// exists, orders every later use after it: the threads that build pipelines
// pass through this call, and GStreamer's streaming threads are started by
// them.
#pragma once

// Initialises GStreamer and orc on the first caller's thread; callers that
// come meanwhile wait until that is done. Whether GStreamer can be used (the
// answer of the first attempt, kept for the process).
bool EnsureGstreamer();
