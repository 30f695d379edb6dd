// The module's entry points over its one factory template.
#include "filters/common/module.h"
#include "filters/zikd/zikdfilter.h"

static const CFactoryTemplate g_Templates[] = {
    {"Norvale MJPG Based Transform Filter", &CLSID_ZIKD, CZIKDTF::CreateInstance, nullptr, &sudZIKD}};
NORVALE_FILTER_MODULE(g_Templates, 1)
