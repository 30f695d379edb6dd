#include "platform/gst/gstsetup.h"

#include <gst/gst.h>
#include <orc/orc.h>

#include <mutex>

#include "platform/core/trace.h"

bool EnsureGstreamer()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        GError* err = nullptr;
        ok = gst_init_check(nullptr, nullptr, &err) != FALSE;
        if (err) {
            TraceF("GStreamer cannot start: %s", err->message);
            g_error_free(err);
        }
        if (ok)
            orc_init();
    });
    return ok;
}
