// The play list (names, playing and alarm colours, paths) and the seek
// slider (its scale, positions from points, seeks while dragging).
#include "shell_fixture.h"

#include "engine/render/kdvideorender.h"
#include "shell/playbackslider.h"

#include <QTest>

using namespace shelltest;

namespace {

// Records each seek instead of only passing it on.
class WatchedSlider : public CPlaybackSlider
{
public:
    struct Seek {
        CKDPlayer* player;
        int index;
        int64_t time;
    };
    std::vector<Seek> seeks;

protected:
    void SeekPlayer(CKDPlayer* p, int nFileIndex, int64_t llTime) override
    {
        seeks.push_back({p, nFileIndex, llTime});
        CPlaybackSlider::SeekPlayer(p, nFileIndex, llTime);
    }
};

QColor Foreground(const CPlaybackListModel* m, int row)
{
    return m->data(m->index(row), Qt::ForegroundRole).value<QColor>();
}

} // namespace

TEST(PlaybackList, NamesColoursAndPaths)
{
    CPlaybackListCtrl list;
    list.SetColors(RGB(192, 192, 192), RGB(159, 239, 66), RGB(255, 0, 25));
    const std::string rows[] = {
        "/data/rec/2009-03-05 07-08-09 07-18-09.kd3",
        "\\\\nvr\\record_nvr_alarm\\cam1\\alarm.kd3",
        "\\\\nvr\\record_nvr\\cam1\\regular.kd3",
        "/data/rec/2009-03-05 07-08-09 07-18-09.kd3",
    };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(list.AddFile(i, rows[i]), i);
    const CPlaybackListModel* m = list.Model();
    EXPECT_EQ(m->data(m->index(0), Qt::DisplayRole).toString(), "2009-03-05 07-08-09 07-18-09.kd3");
    EXPECT_EQ(m->data(m->index(1), Qt::DisplayRole).toString(), "alarm.kd3");
    EXPECT_EQ(m->data(m->index(1), Qt::ToolTipRole).toString().toStdString(), rows[1]);

    const QColor text(192, 192, 192), playing(159, 239, 66), alarm(255, 0, 25);
    EXPECT_EQ(Foreground(m, 0), text);
    EXPECT_EQ(Foreground(m, 1), alarm);
    EXPECT_EQ(Foreground(m, 2), text);
    // The playing colour wins over the alarm colour.
    EXPECT_TRUE(list.SetPlayingItem(1));
    EXPECT_FALSE(list.SetPlayingItem(1));
    EXPECT_FALSE(list.SetPlayingItem(4));
    EXPECT_EQ(Foreground(m, 1), playing);
    EXPECT_EQ(Foreground(m, 0), text);
    // Two rows with the same path: the first; an unknown path: the playing row.
    EXPECT_EQ(list.FindFile(rows[0]), 0);
    EXPECT_EQ(list.FindFile("/nowhere"), 1);
    // Removing a row before the playing one keeps the mark on its file.
    EXPECT_TRUE(list.RemoveFile(0));
    EXPECT_EQ(list.GetPlayingItem(), 0);
    EXPECT_EQ(m->data(m->index(0), Qt::ToolTipRole).toString().toStdString(), rows[1]);
    EXPECT_FALSE(list.RemoveFile(7));
}

TEST(PlaybackSlider, SpanToShift)
{
    struct Case {
        int64_t span;
        int shift;
        int64_t units;
    };
    const Case cases[] = {
        {3600000, 3, 450000},                      // one hour: 8 ms a unit
        {524287, 0, 524287},                       // fits as it is
        {524288, 1, 262144},                       // one more halves it
        {int64_t(30) * 86400000, 13, 316406},      // thirty days
        {int64_t(1) << 31, 13, 262144},            // 2^31 ms
    };
    for (const Case& c : cases) {
        int64_t units = 0;
        EXPECT_EQ(CPlaybackSlider::ShiftForSpan(c.span, &units), c.shift) << c.span;
        EXPECT_EQ(units, c.units) << c.span;
        EXPECT_LE(units, CPlaybackSlider::kMaxPositions + 1);
    }
    // The middle of an hour seeks to start + 30 min; the end of thirty
    // days stays inside the range (no 32-bit wrap before the start).
    CPlaybackSlider s;
    s.m_llTimeStampStart = 1236236889000;
    s.m_nShift = 3;
    EXPECT_EQ(s.TimeFromPos(225000), 1236236889000 + 1800000);
    s.m_nShift = 13;
    const int64_t end = s.TimeFromPos(316406);
    EXPECT_GT(end, s.m_llTimeStampStart + int64_t(29) * 86400000);
    EXPECT_LE(end, s.m_llTimeStampStart + int64_t(30) * 86400000);
    EXPECT_EQ(s.PosFromTime(end), 316406);
}

TEST(PlaybackSlider, PositionsAtTheChannelsEdges)
{
    CPlaybackSlider s;
    s.setOrientation(Qt::Horizontal);
    s.setGeometry(0, 0, 631, 20);
    s.setRange(0, 1000);
    const QRect ch = s.GetChannelRect();
    ASSERT_GT(ch.width(), 10);
    EXPECT_EQ(s.PosFromPoint(ch.left() - 5), 0);
    EXPECT_EQ(s.PosFromPoint(ch.left()), 0);
    EXPECT_EQ(s.PosFromPoint(ch.left() + ch.width()), 1000);
    EXPECT_EQ(s.PosFromPoint(ch.left() + ch.width() + 9), 1000);
    EXPECT_EQ(s.PosFromPoint(ch.left() + 1), 1001 / ch.width());
    EXPECT_EQ(s.PosFromPoint(ch.left() + ch.width() / 2), (ch.width() / 2) * 1001 / ch.width());
}

class SliderSeeks : public MainWindow
{
};

TEST_F(SliderSeeks, OneSeekPerNewDragPositionAndNoneWhenStopped)
{
    const std::string dir = MakeTempFolder("slider");
    Load(0, WriteRecordings(dir, 1, 250));
    CKDPlayer* p = m_dlg->GetPlayer(0);

    WatchedSlider s;
    s.setOrientation(Qt::Horizontal);
    s.resize(631, 20);
    s.show();
    CKDPlayer* players[4] = {p, nullptr, nullptr, nullptr};
    s.SetPlayers(players, 4);
    s.SetPlayer(p);
    s.setRange(0, 10000);
    s.m_llTimeStampStart = 1236236889000;
    const QRect ch = s.GetChannelRect();
    const int y = 10;

    // A stopped player: the thumb moves, nothing seeks.
    QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(ch.left() + 100, y));
    QTest::mouseRelease(&s, Qt::LeftButton, {}, QPoint(ch.left() + 100, y));
    EXPECT_TRUE(s.seeks.empty());
    EXPECT_EQ(s.value(), s.PosFromPoint(ch.left() + 100));

    Click(CMainDlg::IDC_PLAYPAUSE);
    ASSERT_TRUE(p->IsPlaying());
    // A press seeks once; a release without moving seeks nothing more.
    QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(ch.left() + 200, y));
    QTest::mouseRelease(&s, Qt::LeftButton, {}, QPoint(ch.left() + 200, y));
    ASSERT_EQ(s.seeks.size(), 1u);
    EXPECT_EQ(s.seeks[0].time, s.TimeFromPos(s.PosFromPoint(ch.left() + 200)));
    s.seeks.clear();

    // A drag: one seek per new position, none for moves that stay on one.
    QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(ch.left() + 10, y));
    for (int x : {20, 20, 30, 30, 30, 40})
        QTest::mouseMove(&s, QPoint(ch.left() + x, y));
    QTest::mouseRelease(&s, Qt::LeftButton, {}, QPoint(ch.left() + 40, y));
    ASSERT_EQ(s.seeks.size(), 4u);
    EXPECT_EQ(s.seeks.back().time, s.TimeFromPos(s.PosFromPoint(ch.left() + 40)));
    EXPECT_EQ(s.value(), s.PosFromPoint(ch.left() + 40));
}

TEST_F(SliderSeeks, SliderFollowsThePlayWindow)
{
    const std::string dir = MakeTempFolder("range");
    Load(0, WriteRecordings(dir, 2, 100));
    CKDPlayer* p = m_dlg->GetPlayer(0);
    const int64_t start = 1236236889000;
    p->SetPlayRange(start, start + 3600000);
    Click(CMainDlg::IDC_PLAYPAUSE);
    ASSERT_TRUE(WaitFor([&] { return p->GetVideoRender()->GetCurrentTime() != 0; }));
    m_dlg->UpdateSeekSlider(true);
    CPlaybackSlider* s = m_dlg->GetSeekSlider();
    EXPECT_EQ(s->m_nShift, 3);
    EXPECT_EQ(s->maximum(), 450000);
    EXPECT_GE(m_dlg->GetSeekSliderPos(), 0);
    EXPECT_EQ(s->value(), m_dlg->GetSeekSliderPos());
    // Stopped: position 0.
    Click(CMainDlg::IDC_STOP);
    EXPECT_EQ(s->value(), 0);
}

// Files played without a play window: the scale is the playing file's, it
// moves on with the next file even when that file is just as long, and a
// press seeks in the file the scale shows.
TEST_F(SliderSeeks, SliderFollowsEachFileWithoutAPlayWindow)
{
    const std::string dir = MakeTempFolder("follow");
    const int64_t start = 1236236889000;
    Load(0, WriteRecordings(dir, 2, 100, start));
    CKDPlayer* p = m_dlg->GetPlayer(0);
    CKDVideoRender* render = p->GetVideoRender();
    CPlaybackSlider* s = m_dlg->GetSeekSlider();
    Click(CMainDlg::IDC_PLAYPAUSE);
    ASSERT_TRUE(p->IsPlaying());

    // While file `index` plays: the scale spans it, and the position taken
    // from the render lies inside the range and moves on.
    auto followFile = [&](int index) {
        const int64_t fileStart = start + int64_t(index) * 60000;
        std::vector<int> positions;
        EXPECT_TRUE(WaitFor([&] {
            m_dlg->UpdateSeekSlider(false);
            if (p->GetCurrentFileIndex() != index || s->m_llTimeStampStart != fileStart)
                return false;
            const int pos = m_dlg->GetSeekSliderPos();
            if (pos >= 0 && (positions.empty() || pos != positions.back()))
                positions.push_back(pos);
            return positions.size() >= 3;
        })) << "file " << index << ": scale from " << s->m_llTimeStampStart << " to " << s->m_llTimeStampEnd;
        EXPECT_EQ(s->m_llTimeStampEnd, fileStart + 4000) << index;
        EXPECT_EQ(s->maximum(), 4000) << index;
        for (size_t i = 0; i < positions.size(); ++i) {
            EXPECT_GE(positions[i], s->minimum()) << index;
            EXPECT_LE(positions[i], s->maximum()) << index;
            if (i > 0) {
                EXPECT_GT(positions[i], positions[i - 1]) << index;
            }
        }
    };
    followFile(0);
    followFile(1);

    // Paused in the second file, a press at the middle of the slider shows
    // the frame two seconds into that file.
    Click(CMainDlg::IDC_PLAYPAUSE);
    ASSERT_TRUE(p->IsPaused());
    const int64_t before = render->GetCurrentTime();
    const QRect ch = s->GetChannelRect();
    const int middle = ch.left() + ch.width() / 2;
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(middle, s->height() / 2));
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(middle, s->height() / 2));
    const int64_t target = s->TimeFromPos(s->PosFromPoint(middle));
    // (The render's time is 0 while it restarts after the seek.)
    ASSERT_TRUE(WaitFor([&] {
        const int64_t now = render->GetCurrentTime();
        return now != 0 && now != before;
    }));
    EXPECT_EQ(p->GetCurrentFileIndex(), 1);
    EXPECT_GE(render->GetCurrentTime(), target - 40);
    EXPECT_LE(render->GetCurrentTime(), target + 40);
}
