// The trace sink. Off by default; the environment variable NORVALE_TRACE turns
// it on: "1" writes to stderr, any other non-empty value except "0" is a file
// path to append to. Each line is prefixed with the time since the start of
// the process and the thread id, e.g.
//     [   12.345678] [T 4711] CKDPlayer::Play() - ...
// A trailing newline is added when missing. Thread-safe.
//
// Never trace passwords, authorization headers or connection strings.
#pragma once

#include <cstdarg>

void TraceF(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void TraceV(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

// True when tracing is on; lets callers skip building costly arguments.
bool TraceEnabled();

// Reads NORVALE_TRACE again (closes a trace file opened before). For tests
// and for programs that set the variable themselves at start-up.
void TraceReinitialize();
