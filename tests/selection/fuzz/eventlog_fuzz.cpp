// The event-log reply reader given arbitrary bytes: the list it builds stays
// ordered from the latest to the earliest time, without a duplicate, and no
// value exceeds its limit.
#include "selection/nvreventlog.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CNVREventLogList list;
    uint32_t seq = 0;
    ParseEventLogText(std::string(reinterpret_cast<const char*>(data), size), &list, &seq);
    for (int i = 0; i < list.GetCount(); ++i) {
        const CNVREventLog* e = list.GetAt(i);
        if (e->m_strContent.size() > kEventLogMaxValue || e->m_strTime.size() > kEventLogMaxValue
            || e->m_strType.size() > kEventLogMaxValue)
            __builtin_trap();
        if (i > 0) {
            const CNVREventLog* p = list.GetAt(i - 1);
            if (p->m_time < e->m_time) __builtin_trap();
            if (p->m_time == e->m_time && p->m_nLogLevel == e->m_nLogLevel && p->m_strContent == e->m_strContent)
                __builtin_trap();
        }
    }
    return 0;
}
