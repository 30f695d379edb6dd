/*
 * Maps slider positions to player times through a start time and a power-of-two shift. As the
 * mouse presses, drags and releases, it seeks the active player, or each of four kept players when
 * seek-all is set. A missing or stopped player, or one without a video render, is skipped. Every
 * seek goes through SeekPlayer with the slider's single file index.
 */
#include "shell/playbackslider.h"

#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"

#include <QMouseEvent>

CPlaybackSlider::CPlaybackSlider(QWidget* pParent) : CXSkinSlider(pParent) {}

CPlaybackSlider::~CPlaybackSlider() = default;

void CPlaybackSlider::SetPlayers(CKDPlayer* const* ppPlayers, int nCount)
{
    // Up to four players are kept; slots past nCount, and all slots for a null array, stay null,
    // and SetPlayingPos skips null players.
    for (int i = 0; i < 4; ++i)
        m_pPlayers[i] = ppPlayers && i < nCount ? ppPlayers[i] : nullptr;
}

int CPlaybackSlider::ShiftForSpan(int64_t llSpan, int64_t* pUnits)
{
    int shift = 0;
    // Halves until the span fits; e.g. 3,600,000 ms needs shift 3, which gives 450,000 units of 8
    // ms.
    while (llSpan > kMaxPositions) {
        llSpan >>= 1;
        ++shift;
    }
    if (pUnits)
        *pUnits = llSpan;
    return shift;
}

int64_t CPlaybackSlider::TimeFromPos(int nPos) const
{
    // In 64 bits: a span of 2^31 ms or more must not wrap before the start.
    return m_llTimeStampStart + (static_cast<int64_t>(nPos) << m_nShift);
}

int CPlaybackSlider::PosFromTime(int64_t llTime) const
{
    // The inverse of TimeFromPos, rounded down to whole units; e.g. start 1000, shift 3, time 1085
    // gives position 10.
    return static_cast<int>(static_cast<uint32_t>((llTime - m_llTimeStampStart) >> m_nShift));
}

void CPlaybackSlider::SetPlayerPos(int nPos)
{
    const int64_t t = TimeFromPos(nPos);
    if (m_bSeekAll) {
        for (CKDPlayer* p : m_pPlayers)
            SetPlayingPos(p, t);
    } else {
        SetPlayingPos(m_pPlayer, t);
    }
}

void CPlaybackSlider::SetPlayingPos(CKDPlayer* pPlayer, int64_t llTime)
{
    if (!pPlayer || pPlayer->IsStopped())
        return;
    CKDVideoRender* render = pPlayer->GetVideoRender();
    if (!render)
        return;
    // The render is marked as seeking before the seek, and a paused player then steps one frame so
    // the new place shows.
    render->SetSeeking(true);
    SeekPlayer(pPlayer, m_nFileIndex, llTime);
    if (pPlayer->IsPaused())
        pPlayer->StepFrame(true);
}

void CPlaybackSlider::SeekPlayer(CKDPlayer* pPlayer, int nFileIndex, int64_t llTime)
{
    pPlayer->Seek(nFileIndex, llTime);
}

int CPlaybackSlider::PosFromPoint(int x) const
{
    const QRect ch = GetChannelRect();
    if (x <= ch.left())
        return minimum();
    if (x >= ch.left() + ch.width())
        return maximum();
    // max - min + 1 positions are spread across the channel width, the product taken in 64 bits;
    // e.g. left 10, width 100, range 0 to 99, x 60 gives 50.
    const int64_t n = static_cast<int64_t>(x - ch.left()) * (static_cast<int64_t>(maximum()) - minimum() + 1);
    return minimum() + static_cast<int>(n / std::max(ch.width(), 1));
}

void CPlaybackSlider::mousePressEvent(QMouseEvent* e)
{
    CXSkinSlider::mousePressEvent(e);
    if (e->button() != Qt::LeftButton)
        return;
    m_bLMouseDown = true;
    m_bLMouseDownAndMove = false;
    // A new press forgets the last dragged position, so the first move always seeks.
    m_nLastPos = -1;
    const int pos = PosFromPoint(e->position().toPoint().x());
    SetPlayerPos(pos);
    setValue(pos);
}

void CPlaybackSlider::mouseMoveEvent(QMouseEvent* e)
{
    UpdateValueTip(-1);
    if (!m_bLMouseDown) {
        e->ignore();
        return;
    }
    m_bLMouseDownAndMove = true;
    if (e->buttons() & Qt::LeftButton) {
        const int pos = PosFromPoint(e->position().toPoint().x());
        if (pos != m_nLastPos) {
            SetPlayerPos(pos);
            setValue(pos);
            m_nLastPos = pos;
        }
    } else {
        // A move with the left button no longer held ends the drag without seeking.
        m_bLMouseDown = false;
    }
    e->accept();
}

void CPlaybackSlider::mouseReleaseEvent(QMouseEvent* e)
{
    // The thumb stays where the seeks put it: the base would move it again.
    if (e->button() == Qt::LeftButton && isSliderDown())
        setSliderDown(false);
    if (m_bLMouseDown && m_bLMouseDownAndMove) {
        const int pos = PosFromPoint(e->position().toPoint().x());
        // The drag has sought there already.
        if (pos != m_nLastPos) {
            SetPlayerPos(pos);
            setValue(pos);
        }
    }
    m_bLMouseDown = false;
    m_bLMouseDownAndMove = false;
    m_nLastPos = -1;
    e->accept();
}
