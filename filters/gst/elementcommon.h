// What the video and the audio element have in common: the module table of
// the element's class, and the filter each instance owns.
#pragma once

#include <gst/gst.h>

// The module table an element class was registered with.
template <class Class, class Self>
auto NorvaleModuleOf(Self* self)
{
    return reinterpret_cast<Class*>(G_OBJECT_GET_CLASS(self))->module;
}

// Stops and deletes the instance's filter, if any.
template <class Self>
void NorvaleDropFilter(Self* self)
{
    if (self->filter) {
        self->filter->Stop();
        delete self->filter;
        self->filter = nullptr;
    }
}
