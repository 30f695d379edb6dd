// The module's entry points over its one factory template.
#include "filters/common/module.h"
#include "filters/z264/z264filter.h"

static const CFactoryTemplate g_Templates[] = {
    {"Norvale H264 Based Transform Filter", &CLSID_Z264, CZ264TF::CreateInstance, nullptr, &sudZ264}};
NORVALE_FILTER_MODULE(g_Templates, 1)
