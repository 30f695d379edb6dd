#include "selection/nvreventlogrows.h"

#include <cstdio>

#include "selection/nvreventlog.h"
#include "selection/selstrings.h"

std::vector<EventLogColumn> EventLogColumns(bool bFullLog, int nListWidth)
{
    if (bFullLog)
        return { { SelLoadString(4666), 50 }, { SelLoadString(4667), 115 }, { SelLoadString(4668), 45 },
            { SelLoadString(4669), 60 }, { SelLoadString(4670), nListWidth - 290 } };
    return { { SelLoadString(4668), 50 }, { SelLoadString(4670), nListWidth - 190 }, { SelLoadString(4667), 120 } };
}

std::string EventLevelText(int nLevel)
{
    switch (nLevel) {
    case 1:
        return SelLoadString(4673);
    case 2:
        return SelLoadString(4672);
    case 4:
        return SelLoadString(4671);
    default:
        return std::string();
    }
}

std::vector<std::string> EventLogRowTexts(const CNVREventLog& rec, bool bFullLog)
{
    const std::string level = EventLevelText(rec.m_nLogLevel);
    if (!bFullLog) return { level, rec.m_strContent, rec.GetTimeString() };
    // The camera's number through its string ("%d"), used with the number
    // alone whatever the table says.
    const std::string format = SelLoadString(4674);
    char camera[16];
    snprintf(camera, sizeof(camera), "%u", rec.m_dwCamera);
    std::string cameraText = format;
    const size_t d = cameraText.find("%d");
    cameraText = d == std::string::npos ? camera : cameraText.replace(d, 2, camera);
    return { level, rec.GetTimeString(), rec.m_strType, cameraText, rec.m_strContent };
}
