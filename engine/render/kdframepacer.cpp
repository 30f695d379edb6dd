#include "engine/render/kdframepacer.h"

#include <algorithm>

namespace {
// A speed of 0 or less would divide by zero; such a value never comes from
// the GUI (16 .. 4096), it is treated as normal speed.
int SafeSpeed(int nSpeed) { return nSpeed > 0 ? nSpeed : 256; }
}  // namespace

int64_t CKDFramePacer::ScaledInterval(int nFrameIntervalUs, int nSpeed)
{
    // microseconds x 10 = 100-ns units; x 256 / speed scales by the speed.
    // 64-bit throughout: a slow frame rate at 1/16 speed overflows 32 bits.
    if (nFrameIntervalUs <= 0)
        return 0;
    return static_cast<int64_t>(nFrameIntervalUs) * 2560 / SafeSpeed(nSpeed);
}

void CKDFramePacer::Rebase(int64_t llNow, int nFrameIntervalUs, int nSpeed)
{
    m_llBaseTime = llNow;
    m_llWait = ScaledInterval(nFrameIntervalUs, nSpeed);
}

void CKDFramePacer::AddFrameStep(int64_t t, int nDirection, int nFrameIntervalUs, int nSpeed)
{
    // Damaged files give times near the ends of the 64-bit range: the
    // difference is taken unsigned (it is positive by the tests before it)
    // and clamped, so no product below can overflow.
    uint64_t ms = 0;
    int64_t d = 0;
    if (t == 0) {
        d = nFrameIntervalUs > 0 ? static_cast<int64_t>(nFrameIntervalUs) * 10 : 0;
    } else if (nDirection != 0) {
        if (m_llPrevTime != 0 && t > m_llPrevTime)
            ms = static_cast<uint64_t>(t) - static_cast<uint64_t>(m_llPrevTime);
    } else {
        if (t < m_llPrevTime)
            ms = static_cast<uint64_t>(m_llPrevTime) - static_cast<uint64_t>(t);
    }
    if (ms != 0)
        d = static_cast<int64_t>(std::min<uint64_t>(ms, kMaxStepMs)) * 10000;
    const int64_t step = d * 256 / SafeSpeed(nSpeed);
    m_llWait = std::min(m_llWait, kMaxWait - step) + step;
}

int64_t CKDFramePacer::Lateness(int64_t llNow) const
{
    if (m_llWait == 0)
        return 0;
    const int64_t due = m_llBaseTime + m_llWait;
    return llNow > due ? llNow - due : 0;
}

CKDFramePacer::Verdict CKDFramePacer::Judge(int nPlayMode, int64_t llLate, bool* pRebase)
{
    if (pRebase)
        *pRebase = false;
    if (llLate <= 0)
        return kShow;
    if (nPlayMode == 2) {
        if (llLate > kRebaseLate && pRebase)
            *pRebase = true;
        return llLate > kDropLate ? kDrop : kShow;
    }
    if (nPlayMode == 1)
        return kDrop;
    return kShow;
}

bool CKDFramePacer::SpeedUp(int nNewSpeed, int* pnWaitSpeed)
{
    const int old = SafeSpeed(*pnWaitSpeed);
    if (nNewSpeed <= old)
        return false;
    const int q = nNewSpeed / old;
    m_llWait /= q;
    *pnWaitSpeed = nNewSpeed;
    return true;
}
