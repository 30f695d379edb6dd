/*
 * Keeps the class records of render filters in one singly linked list headed by pFirstClass, each
 * new record linked at the front. A render finds a record by its short name and makes a filter
 * through that record's creator function.
 */
#include "engine/render/kdrenderfilter.h"

#include <cstring>

#include "platform/core/trace.h"

CKDRenderFilterClass* CKDRenderFilterClass::pFirstClass = nullptr;

// This record has no creator, so CreateObject on it traces an error and returns nullptr.
CKDRenderFilterClass CKDRenderFilter::classCKDRenderFilter = {"CKDRenderFilter", "RenderFilter",
                                                              nullptr, nullptr};

CKDRenderFilter* CKDRenderFilterClass::CreateObject() const
{
    if (!pfnCreateObject) {
        TraceF("Error: Trying to create object which is not DECLARE_RENDER_FILTER!");
        return nullptr;
    }
    return pfnCreateObject();
}

CKDRenderFilterClass* CKDRenderFilterClass::FindByShortName(const char* shortName)
{
    if (!shortName)
        return nullptr;
    // The walk starts at the record linked last, so among records sharing a short name that one is
    // found.
    for (CKDRenderFilterClass* p = pFirstClass; p; p = p->pNextClass) {
        if (p->shortName && std::strcmp(p->shortName, shortName) == 0)
            return p;
    }
    return nullptr;
}

void RegisterRenderFilterClass(CKDRenderFilterClass* pNewClass)
{
    if (!pNewClass)
        return;
    // Registration runs during static initialisation, on one thread. A record
    // linked twice would make the list a cycle.
    for (CKDRenderFilterClass* p = CKDRenderFilterClass::pFirstClass; p; p = p->pNextClass) {
        if (p == pNewClass)
            return;
    }
    TraceF("RF_CLASSINIT: pNewClass = %s", pNewClass->className ? pNewClass->className : "");
    pNewClass->pNextClass = CKDRenderFilterClass::pFirstClass;
    CKDRenderFilterClass::pFirstClass = pNewClass;
}
