// The module's entry points over its one factory template.
#include "filters/common/module.h"
#include "filters/zelvor/zelvorfilter.h"

static const CFactoryTemplate g_Templates[] = {
    {"Norvale VivoTek AVDecoder", &CLSID_Zelvor, CZelvorTF::CreateInstance, nullptr, &sudZelvor}};
NORVALE_FILTER_MODULE(g_Templates, 1)
