// The seek slider: shows and sets the position of the active player, or of
// all four, on a scale that spans the player's play window (or the file it
// plays). One slider unit is 2^m_nShift ms, so that a range never has more
// than 524288 positions. Pressing and dragging seek once per new position;
// a release after a drag seeks to where the button came up.
#pragma once

#include "uikit/xskinslider.h"

#include <cstdint>

class CKDPlayer;

class CPlaybackSlider : public CXSkinSlider
{
    Q_OBJECT
public:
    static constexpr int64_t kMaxPositions = 0x7FFFF;

    explicit CPlaybackSlider(QWidget* pParent = nullptr);
    ~CPlaybackSlider() override;

    void SetPlayers(CKDPlayer* const* ppPlayers, int nCount);
    void SetPlayer(CKDPlayer* pPlayer) { m_pPlayer = pPlayer; }
    CKDPlayer* GetPlayer() const { return m_pPlayer; }
    void SetSeekAll(bool b) { m_bSeekAll = b; }
    bool IsSeekAll() const { return m_bSeekAll; }
    void SetFileIndex(int n) { m_nFileIndex = n; }
    int GetFileIndex() const { return m_nFileIndex; }

    // Sets the time scale for a span of ms: the shift that brings the span
    // to at most kMaxPositions units. Returns the span in units.
    static int ShiftForSpan(int64_t llSpan, int64_t* pUnits);
    // The time of a slider position.
    int64_t TimeFromPos(int nPos) const;
    // The slider position of a time (low 32 bits of the units).
    int PosFromTime(int64_t llTime) const;

    // Seeks the player (or all four) to the time of a position.
    void SetPlayerPos(int nPos);
    // Seeks one player: nothing for none, a stopped one, or one without
    // render; a paused player shows one frame at the new place.
    void SetPlayingPos(CKDPlayer* pPlayer, int64_t llTime);
    // Position from a point of the slider: the range's ends at and beyond
    // the channel's ends, in between (x - left) * (max - min + 1) / width.
    int PosFromPoint(int x) const;

    // The scale, as the main window sets it.
    int m_nShift = 0;
    int64_t m_llTimeStampStart = 0;
    int64_t m_llTimeStampEnd = 0;
    int64_t m_llRangeSpan = -1;

protected:
    // The one seek of a player (tests watch it).
    virtual void SeekPlayer(CKDPlayer* pPlayer, int nFileIndex, int64_t llTime);
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    CKDPlayer* m_pPlayer = nullptr;
    bool m_bLMouseDown = false;
    bool m_bLMouseDownAndMove = false;
    int m_nLastPos = -1;
    bool m_bSeekAll = false;
    CKDPlayer* m_pPlayers[4] = {};
    int m_nFileIndex = 0;
};
