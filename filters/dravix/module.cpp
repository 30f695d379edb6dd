// The module's entry points over its one factory template.
#include "filters/common/module.h"
#include "filters/dravix/dravixfilter.h"

static const CFactoryTemplate g_Templates[] = {
    {"Norvale MXPG Based Transform Filter", &CLSID_Dravix, CDravixTF::CreateInstance, nullptr, &sudDravix}};
NORVALE_FILTER_MODULE(g_Templates, 1)
