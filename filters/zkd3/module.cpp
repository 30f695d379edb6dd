// The module's entry points over its one factory template.
#include "filters/common/module.h"
#include "filters/zkd3/zkd3filter.h"

static const CFactoryTemplate g_Templates[] = {
    {"Norvale MPEG4 Based Transform Filter", &CLSID_ZKD3, CZKD3TF::CreateInstance, nullptr, &sudZKD3}};
NORVALE_FILTER_MODULE(g_Templates, 1)
