// The module's entry points over its one factory template.
#include "filters/common/module.h"
#include "filters/g726/g726filter.h"

static const CFactoryTemplate g_Templates[] = {
    {"Norvale G726 BE/LE Audio Decoder", &CLSID_G726, CG726TF::CreateInstance, nullptr, &sudG726}};
NORVALE_FILTER_MODULE(g_Templates, 1)
