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

// The element class's two pads and its description, from the module table.
template <class Module>
void NorvaleDescribeElementClass(gpointer klass, const Module* m, const char* classification, const char* description)
{
    GstElementClass* ec = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_pad_template(
        ec, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, gst_caps_from_string(m->sinkCaps)));
    gst_element_class_add_pad_template(
        ec, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, gst_caps_from_string(m->srcCaps)));
    gst_element_class_set_static_metadata(ec, m->longName, classification, description, "Norvale");
}

// Registers the module's element, its type derived from parent (registered
// once per process: a plug-in loaded again finds it).
template <class Class, class Instance, class Module>
gboolean NorvaleRegisterElement(
    GstPlugin* plugin, GType parent, const Module* module, GClassInitFunc classInit, GInstanceInitFunc instanceInit)
{
    GTypeInfo info {};
    info.class_size = sizeof(Class);
    info.class_init = classInit;
    info.class_data = module;
    info.instance_size = sizeof(Instance);
    info.instance_init = instanceInit;
    GType type = g_type_from_name(module->typeName);
    if (!type) type = g_type_register_static(parent, module->typeName, &info, GTypeFlags(0));
    return gst_element_register(plugin, module->elementName, module->rank, type);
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
