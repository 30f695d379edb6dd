// What the video and the audio element have in common: the module table of
// the element's class, and the filter each instance owns.
#pragma once

#include <gst/gst.h>

#include <new>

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

// A new filter of the module's class, for the module table (null when out of
// memory).
template <class Filter, class Base> Base* NorvaleNewFilter()
{
    return new (std::nothrow) Filter();
}

// The plug-in's description, with the entry point that registers its elements.
#define NORVALE_PLUGIN_DEFINE(name, description, init)                                                                 \
    GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, name, description, init, "1.0", "Proprietary", "Norvale",  \
        "https://norvale.invalid/")
