// Reader seeking and the times of the first and last key frame.
#include "recording/kdmediasrc.h"

#include <algorithm>

namespace {

bool HasKey(const FrameInfo& fi) { return (fi.dwFlags & FRAME_FLAG_KEY) != 0; }

}  // namespace

bool CKDFileReader::ReadFirstFrameInfo(FrameInfo* pInfo, bool bKeyOnly)
{
    CAutoLock lock(m_csRead);
    FrameInfo local{};
    FrameInfo* fi = pInfo ? pInfo : &local;
    if (m_llIndexCount > 0) {
        for (int64_t i = 0; i < m_llIndexCount; ++i) {
            if (GetIndexedFrameInfo(i, fi) && (!bKeyOnly || HasKey(*fi)))
                return true;
        }
    }
    SetDirection(true);
    if (m_llIndexCount > 0)
        SeekPosition(GetIndexPosition(0));
    return NextFrameInfo(fi, bKeyOnly, 0);
}

bool CKDFileReader::ReadLastFrameInfo(FrameInfo* pInfo, bool bKeyOnly)
{
    CAutoLock lock(m_csRead);
    FrameInfo local{};
    FrameInfo* fi = pInfo ? pInfo : &local;
    if (m_llIndexCount > 0) {
        for (int64_t i = m_llIndexCount - 1; i >= 0; --i) {
            if (GetIndexedFrameInfo(i, fi) && (!bKeyOnly || HasKey(*fi)))
                return true;
        }
    }
    const int64_t end = DataEnd();
    int64_t windowStart = end - kLastFrameWindow;
    if (windowStart < m_llDataStart)
        windowStart = m_llDataStart;
    SetDirection(true);
    if (SeekPosition(windowStart) < 0) {
        SetDirection(true);
        windowStart = m_llDataStart;
    }
    for (;;) {
        bool any = false;
        FrameInfo cur{};
        while (NextFrameInfo(&cur, bKeyOnly, 0)) {
            *fi = cur;
            any = true;
        }
        if (any)
            return true;
        if (windowStart <= m_llDataStart)
            return false;
        windowStart = std::max(windowStart - kLastFrameWindow, m_llDataStart);
        SetDirection(true);
        if (SeekPosition(windowStart) < 0)
            return false;
    }
}

KDTime CKDFileReader::GetStartTime()
{
    CAutoLock lock(m_csRead);
    if (!m_bFirstTimeKnown && IsFileOpen()) {
        FrameInfo fi{};
        if (m_llFirstTime == 0 && ReadFirstFrameInfo(&fi, true))
            m_llFirstTime = fi.llTime;
        m_bFirstTimeKnown = true;
    }
    return m_llFirstTime;
}

KDTime CKDFileReader::GetEndTime()
{
    CAutoLock lock(m_csRead);
    if (!m_bLastTimeKnown && IsFileOpen()) {
        FrameInfo fi{};
        if (m_llLastTime == 0 && ReadLastFrameInfo(&fi, true))
            m_llLastTime = fi.llTime;
        m_bLastTimeKnown = true;
    }
    return m_llLastTime;
}

int64_t CKDFileReader::GetDuration(KDTime* pStart, KDTime* pEnd)
{
    CAutoLock lock(m_csRead);
    KDTime s = GetStartTime();
    KDTime e = GetEndTime();
    if (pStart)
        *pStart = s;
    if (pEnd)
        *pEnd = e;
    return KDTimeSubSat(e, s);
}

int64_t CKDFileReader::SeekTimeIndexed(KDTime t, bool bKeyOnly, bool bAfter)
{
    CAutoLock lock(m_csRead);
    if (!IsFileOpen())
        return 0;
    const KDTime first = GetStartTime();
    const KDTime last = GetEndTime();
    FrameInfo fi{};

    if (t < first) {
        if (ReadFirstFrameInfo(&fi, bKeyOnly)) {
            StandOn(fi, m_llIndexCount > 0 ? GetIndexPosition(fi.nIndex) : m_llCurPacketPos);
            return fi.llFileOffset;
        }
    } else if (t > last) {
        if (ReadLastFrameInfo(&fi, bKeyOnly)) {
            StandOn(fi, m_llIndexCount > 0 ? GetIndexPosition(fi.nIndex) : m_llCurPacketPos);
            return fi.llFileOffset;
        }
    }

    // fraction of the way from the first to the last key frame, in thousandths
    int64_t f = 0;
    if (last > first && t > first) {
        __int128 num = (static_cast<__int128>(t) - first) * 1000;
        f = static_cast<int64_t>(num / (static_cast<__int128>(last) - first));
    }
    f = std::clamp<int64_t>(f, 0, 1000);

    if (m_llIndexCount > 0) {
        const int64_t count = m_llIndexCount;
        int64_t guess = std::min<int64_t>(count * f / 1000, count - 1);
        int64_t i = guess;
        bool found = false;
        int64_t foundIndex = 0, foundPos = 0;
        FrameInfo foundInfo{};
        // every step moves one entry or halves the guess; the cap only guards damaged files
        for (int64_t steps = 0; steps < 4 * count + 64; ++steps) {
            if (i >= count || i < 0)
                break;
            if (GetIndexPosition(i) == 0) {
                i = found ? i + 1 : i - 1;
                continue;
            }
            {
                CAutoLock lockCursor(m_csCursor);
                m_nCursor = i;
            }
            if (!NextFrameInfo(&fi, bKeyOnly, 0)) {
                if (found || guess == 0)
                    break;
                guess = guess <= 1000 ? 0 : guess / 2;
                i = guess;
                continue;
            }
            if (fi.llTime <= t && !(fi.llTime == t && !found)) {
                found = true;
                foundIndex = fi.nIndex;
                foundPos = fi.llFileOffset;
                foundInfo = fi;
                i = static_cast<int64_t>(fi.nIndex) + 1;
                continue;
            }
            if (found) {
                if (bAfter) {
                    foundIndex = fi.nIndex;
                    foundPos = fi.llFileOffset;
                    foundInfo = fi;
                }
                break;
            }
            i = std::min<int64_t>(i, fi.nIndex) - 1;
        }
        if (found) {
            foundInfo.nIndex = static_cast<int32_t>(foundIndex);
            StandOn(foundInfo, GetIndexPosition(foundIndex));
            return foundPos;
        }
    }

    // proportional scan
    int64_t target = ScanTimesCountFromStart() ? 0 : FileSize() * f / 1000;
    SetDirection(true);
    if (target > 0)
        SeekPosition(target);
    int n = 0;
    bool havePrev = false;
    FrameInfo prev{};
    int64_t prevPacket = 0;
    for (;;) {
        if (!NextFrameInfo(&fi, bKeyOnly, 0)) {
            if (n > 0 || target <= 0)
                break;
            // nothing after the target: it was too late as well
            target = target > kSeekBackStep ? target - kSeekBackStep : 0;
            SetDirection(true);
            if (target > 0)
                SeekPosition(target);
            continue;
        }
        const int64_t packet = m_llIndexCount > 0 ? GetIndexPosition(fi.nIndex) : m_llCurPacketPos;
        if (fi.llTime <= t) {
            ++n;
            prev = fi;
            prevPacket = packet;
            havePrev = true;
            continue;
        }
        if (n > 0) {
            if (bAfter) {
                StandOn(fi, packet);
                return fi.llFileOffset;
            }
            StandOn(prev, prevPacket);
            return prev.llFileOffset;
        }
        // the target was too late: start earlier
        if (target > kSeekBackStep) {
            target -= kSeekBackStep;
            SetDirection(true);
            SeekPosition(target);
        } else if (target > 0) {
            target = 0;
            SetDirection(true);
        } else {
            SetDirection(true);
            return m_llDataStart;
        }
    }
    if (havePrev) {
        // nothing after t: stand on the last frame at or before it
        StandOn(prev, prevPacket);
        return prev.llFileOffset;
    }
    return target;
}

int64_t CKDFileReader::SeekTime(KDTime t, bool bForward, bool bAfter)
{
    if (bForward) {
        int64_t pos = SeekTimeIndexed(t, true, bAfter);
        if (m_pFile)
            m_pFile->OnSeek();
        return pos;
    }
    CAutoLock lock(m_csRead);
    int64_t pos = SeekTimeIndexed(t, true, false);
    FrameInfo fi{}, picked{};
    bool havePicked = false;
    bool pickedAtOrAfter = false;
    int64_t pickedPacket = 0;
    while (NextFrameInfo(&fi, false, 0)) {
        if (IsAudioStreamType(fi.nStreamType))
            continue;
        int64_t packet = m_llIndexCount > 0 ? GetIndexPosition(fi.nIndex) : m_llCurPacketPos;
        if (fi.llTime >= t) {
            picked = fi;
            pickedPacket = packet;
            havePicked = true;
            pickedAtOrAfter = true;
            break;
        }
        if (!havePicked || fi.llTime >= picked.llTime) {
            picked = fi;
            pickedPacket = packet;
            havePicked = true;
        }
    }
    if (!havePicked)
        return pos;
    if (m_llIndexCount > 0) {
        // Backward reading takes the entry before the cursor. Standing on the
        // first frame at or after t, that is the newest one before t; when
        // every frame lies before t (a seek past the end), the picked frame
        // is the newest of all and is read first.
        CAutoLock lockCursor(m_csCursor);
        m_nCursor = pickedAtOrAfter ? picked.nIndex : picked.nIndex + 1;
    } else {
        SetDirection(true);
        StandOn(picked, pickedPacket);
    }
    if (m_pFile)
        m_pFile->OnSeek();
    return picked.llFileOffset;
}
