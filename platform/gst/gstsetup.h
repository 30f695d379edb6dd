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
//
// It also quiets the audio libraries under the automatic audio sink: ALSA's
// and OpenAL's own error lines would otherwise reach stderr each time a sink
// searches for a device (nine lines for every output on a machine without
// sound). ALSA's go to the trace sink; OpenAL's log level is 0 unless
// ALSOFT_LOGLEVEL is set already, set as the program starts (before main,
// while it has no other thread), never later. GStreamer's own reporting is
// untouched.
//
// And it keeps the automatic audio sink from sinks whose sound server does
// not run: PulseAudio's (PipeWire's PulseAudio server too) where none answers
// in the runtime folder or system-wide and PULSE_SERVER names none (libpulse
// would start a daemon of its own, which outlives the program), JACK's where
// no JACK server runs for the user (its client library makes a database
// folder in /dev/shm even when it finds no server); and OpenAL Soft, behind
// GStreamer's OpenAL sink, from its back ends for the same servers
// (ALSOFT_DRIVERS, set as the program starts unless the user has set it).
// Where a server runs, its sink is tried as before.
#pragma once

#include <functional>

struct _GstElement;
struct _GstIterator;

// Initialises GStreamer and orc on the first caller's thread; callers that
// come meanwhile wait until that is done. Whether GStreamer can be used (the
// answer of the first attempt, kept for the process).
bool EnsureGstreamer();

// Whether the automatic audio sink finds a real device. Asked once per
// process (the first caller searches, callers meanwhile wait; the answer is
// kept), so the device search and whatever the audio libraries have to say
// about it happen once, not for every output. Without a device one line
// "<program>: no audio device; playing without sound" goes to stderr, once.
// Callers that would build an automatic audio sink build none without a
// device.
bool HaveAudioDevice();

// For an automatic audio sink in READY (or any other element: true): whether
// the sink it chose is a real one rather than its fake fallback.
bool AutoAudioSinkFoundDevice(_GstElement* sink);

// Walks an iterator of elements (of a bin's children, say): visit(e) for
// each until it returns false. When the bin changes during the walk, the
// walk starts again after restart(). Frees the iterator.
void WalkElements(_GstIterator* it, const std::function<bool(_GstElement*)>& visit,
                  const std::function<void()>& restart = {});
