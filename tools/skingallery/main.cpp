// skingallery: every skinned control of the toolkit in every state in one
// window; with --grab, one PNG per control and state.
#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "platform/ui/dialog.h"
#include "uikit/balloontipwnd.h"
#include "uikit/channelview.h"
#include "uikit/grayrowlistctrl.h"
#include "uikit/linklabel.h"
#include "uikit/skinres.h"
#include "uikit/waitdlg.h"
#include "uikit/xskindialog.h"
#include "uikit/xskinodbutton.h"
#include "uikit/xskinslider.h"
#include "tests/support/skin/skinitem.h"
#include "tools/inputfile.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QScrollArea>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Writes the help to f: stdout for --help, stderr after a usage error. '%%' prints a single
// percent sign.
void Usage(FILE* f)
{
    std::fprintf(f,
                 "usage: skingallery [--grab DIR] [--demo FILE] [--scale N]\n"
                 "Shows every skinned control of the UI toolkit in every state in one window:\n"
                 "the main window's skin with its 42 buttons, buttons forced into normal, hover,\n"
                 "pressed, checked and disabled, the slider with its value tip, a balloon tip,\n"
                 "link labels, a list with grey rows, the wait dialog and channel views (one\n"
                 "playing a recording with digital zoom, one without video).\n"
                 "  --grab DIR    write one PNG per control and state into DIR, then exit\n"
                 "  --demo FILE   the recording the channel view plays (.kd3, .ikd or .avi;\n"
                 "                tools/makedemo writes some); without it the view shows a text\n"
                 "  --scale N     screen scale factor, e.g. 2 for 200%% (default 1)\n"
                 "  --help        this text\n"
                 "Exit code 0 on success, 1 when a picture cannot be written or the demo\n"
                 "recording cannot be played, 2 on a usage error.\n");
}

// The parsed command line. An empty grab means the interactive window, and an empty demo means no
// playback.
struct Options {
    std::string grab;
    std::string demo;
    double scale = 1.0;
};

// Returns true to go on. False means the run ends with *exitCode: 0 after --help, 2 after any
// usage error. Options may repeat, and the last value wins.
bool ParseArgs(int argc, char** argv, Options* o, int* exitCode)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            *exitCode = 0;
            return false;
        }
        // A value option given as the last word skips this branch, and the message below then says
        // 'missing value for'.
        if ((a == "--grab" || a == "--demo" || a == "--scale") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (v.empty()) {
                std::fprintf(stderr, "skingallery: %s needs a value, not an empty one\n", a.c_str());
                *exitCode = 2;
                return false;
            }
            if (a == "--grab")
                o->grab = v;
            else if (a == "--demo")
                o->demo = v;
            else {
                char* end = nullptr;
                // With *end checked, only text that is entirely a number is taken, such as '2' or
                // '1.5'. The range 1 to 4 includes both ends.
                o->scale = std::strtod(v.c_str(), &end);
                if (v.empty() || *end || o->scale < 1.0 || o->scale > 4.0) {
                    std::fprintf(stderr, "skingallery: --scale wants a number from 1 to 4, not '%s'\n", v.c_str());
                    *exitCode = 2;
                    return false;
                }
            }
            continue;
        }
        // Reached for an unknown option, for a value option with nothing after it, and for any
        // word without '-', since the tool takes no positional arguments.
        std::fprintf(stderr, "skingallery: %s '%s'\n", (a == "--grab" || a == "--demo" || a == "--scale") ? "missing value for" : "unknown option", a.c_str());
        Usage(stderr);
        *exitCode = 2;
        return false;
    }
    return true;
}

// Applied to the whole application together with the Fusion style. Disabled text, button text and
// window text share one grey.
QPalette DarkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(24, 27, 33));
    p.setColor(QPalette::WindowText, QColor(214, 219, 227));
    p.setColor(QPalette::Base, QColor(14, 16, 20));
    p.setColor(QPalette::AlternateBase, QColor(20, 23, 28));
    p.setColor(QPalette::Text, QColor(214, 219, 227));
    p.setColor(QPalette::Button, QColor(38, 42, 50));
    p.setColor(QPalette::ButtonText, QColor(214, 219, 227));
    p.setColor(QPalette::Highlight, QColor(64, 156, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(34, 38, 46));
    p.setColor(QPalette::ToolTipText, QColor(230, 234, 240));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(110, 116, 128));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(110, 116, 128));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(110, 116, 128));
    return p;
}

// A bold light-blue section heading, owned by parent.
QLabel* Caption(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setStyleSheet("color: rgb(140, 170, 210);");
    return l;
}

// The main window's skin in the toolkit's own dialog, all 42 buttons made
// from the same table the program uses.
struct SkinTable {
    // type is 0 or 3 in the table. It is ORed into the style of the gallery's sample buttons, and
    // type 0 buttons get no checked columns there.
    UINT id;
    const char* name;
    int type;
    DWORD style;
    int x, y, w, h;
};
// V is the style of a visible child; VD adds WS_DISABLED and is used by the three entries without
// a caption.
constexpr DWORD V = WS_CHILD | WS_VISIBLE;
constexpr DWORD VD = WS_CHILD | WS_VISIBLE | WS_DISABLED;
// Exactly 42 entries, each giving id, caption, type, style and a rectangle in the main window's
// coordinates.
const SkinTable kButtons[] = {
    {144, "Close", 0, V, 887, 12, 20, 18}, {143, "Minimize", 0, V, 862, 12, 20, 18}, {105, "Help", 0, V, 886, 60, 23, 21},
    {106, "About", 0, V, 861, 60, 23, 21}, {107, "Settings", 0, V, 861, 89, 48, 27}, {109, "Single view", 3, V, 861, 145, 48, 32},
    {110, "Quad views", 3, V, 861, 184, 48, 32}, {112, "Full screen", 0, V, 862, 243, 34, 27}, {113, "Snapshot", 0, V, 862, 296, 26, 26},
    {114, "Convert", 3, V, 862, 326, 26, 26}, {140, "Audio", 3, V, 862, 356, 26, 26}, {139, "Digital Zoom", 3, V, 859, 413, 51, 25},
    {142, "Zoom Out", 0, V, 859, 444, 19, 17}, {141, "Zoom In", 0, V, 891, 444, 19, 17}, {145, "IVS Settings", 0, V, 851, 474, 69, 50},
    {197, "", 0, VD, 11, 139, 34, 34}, {198, "", 0, VD, 11, 179, 34, 34}, {194, "", 3, VD, 15, 238, 25, 255},
    {115, "Rate 16", 3, V, 15, 260, 25, 24}, {116, "Rate 8", 3, V, 15, 284, 25, 24}, {117, "Rate 4", 3, V, 15, 308, 25, 24},
    {118, "Rate 2", 3, V, 15, 332, 25, 24}, {119, "Rate normal", 3, V, 15, 356, 25, 24}, {120, "Rate 1/2", 3, V, 15, 380, 25, 24},
    {121, "Rate 1/4", 3, V, 15, 404, 25, 24}, {122, "Rate 1/8", 3, V, 15, 428, 25, 24}, {123, "Rate 1/16", 3, V, 15, 452, 25, 24},
    {124, "Add files", 0, V, 704, 485, 44, 35}, {126, "Play by time", 0, V, 748, 485, 52, 35}, {125, "Remove files", 0, V, 800, 485, 44, 35},
    {127, "Control View 1", 3, V, 546, 541, 26, 22}, {128, "Control View 2", 3, V, 576, 541, 26, 22}, {129, "Control View 3", 3, V, 606, 541, 26, 22},
    {130, "Control View 4", 3, V, 636, 541, 26, 22}, {131, "Control All View", 3, V, 666, 541, 26, 22}, {132, "Play/Pause", 3, V, 67, 538, 51, 33},
    {133, "Stop", 0, V, 118, 538, 39, 33}, {134, "Previous", 0, V, 165, 538, 52, 33}, {135, "Previous frame", 0, V, 217, 538, 42, 33},
    {136, "Reverse play", 3, V, 259, 538, 38, 33}, {137, "Next frame", 0, V, 297, 538, 38, 33}, {138, "Next", 0, V, 335, 538, 59, 33},
};
// Sixteen skin picture ids, handed to SetSkinBitmaps together with their count.
const UINT kSkinIds[16] = {311, 0, 313, 312, 314, 315, 0, 317, 316, 318, 0, 0, 0, 0, 0, 470};

// The toolkit dialog with the main window's skin, buttons and seek slider, put into a playing
// state for the picture.
class SkinWindow : public CXSkinDialog
{
public:
    explicit SkinWindow(QWidget* parent) : CXSkinDialog(108, parent)
    {
        // Qt::Widget makes the dialog a plain child, so it sits in the gallery's grid instead of
        // opening its own window.
        setWindowFlags(Qt::Widget);
        // The bitmaps are set first, then every control is created, and OnInitDialog runs only
        // after all of them exist.
        SetSkinBitmaps(kSkinIds, 16);
        for (const SkinTable& b : kButtons) {
            SKINCTRLITEM it = SkinItem("Button", b.name, b.style, b.x, b.y, b.w, b.h, b.id, true, static_cast<UINT>(b.type));
            CreateSkinControl(&it);
        }
        SKINCTRLITEM seek = SeekSliderItem("Seek", V | WS_TABSTOP);
        CreateSkinControl(&seek);
        OnInitDialog();
        // The window's outline: every pixel of the shape picture that is not
        // its key colour, the pixel at its top-left corner (the main window
        // does the same).
        const QPixmap& sp = GetSkinPicture(15);
        // Without picture 15, no colour key is set.
        if (!sp.isNull())
            SetSkinColorKey(sp.toImage().pixelColor(0, 0));
        // A plausible moment of playback: single view, rate 1x, playing.
        for (UINT id : {109u, 119u, 132u, 127u, 140u, 139u})
            GetSkinButton(id)->SetCheck(1);
        // The slider with id 564 gets the range 0 to 7200 with the thumb at 2650.
        GetSkinSlider(564)->setRange(0, 7200);
        GetSkinSlider(564)->setValue(2650);
    }
};

// Forces a button into one look.
void ForceState(CXSkinODButton* b, int state, int check)
{
    // state uses the numbers of the loop in main (0 normal, 2 hover, 3 pressed, 4 disabled); check
    // 1 gives the checked variants.
    b->SetCheck(check);
    b->setEnabled(state != 4);
    // setDown shows the pressed look without a real click.
    b->setDown(state == 3);
    if (state == 2) {
        // A synthetic enter event gives the button its hover look without moving the mouse; all
        // three positions are (2, 2) inside the button.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(b, &enter);
    }
}

// One picture to write. name becomes name.png, and take runs only at writing time, so the picture
// shows the control as it is then.
struct Grab {
    std::string name;
    std::function<QPixmap()> take;
};

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    int exitCode = 0;
    if (!ParseArgs(argc, argv, &opt, &exitCode))
        return exitCode;
    // This has to be in the environment before QApplication is built, because Qt reads it then.
    if (opt.scale != 1.0)
        qputenv("QT_SCALE_FACTOR", QByteArray::number(opt.scale));
    // A grab with no DISPLAY and no chosen platform runs on Qt's offscreen platform, so no screen
    // is needed. An explicit QT_QPA_PLATFORM is left alone.
    if (!opt.grab.empty() && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create("Fusion"));
    app.setPalette(DarkPalette());
    // Any scale above 1 uses the pictures at ratio 2: --scale 1.5 gives 2.0, and --scale 1 gives
    // 1.0.
    SetSkinPixelRatio(opt.scale > 1.0 ? 2.0 : 1.0);

    QWidget window;
    window.setWindowTitle("skingallery");
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(&window);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(12);
    std::vector<Grab> grabs;

    // 1. The whole skin
    grid->addWidget(Caption("Main window skin (42 buttons, seek slider)", page), 0, 0, 1, 2);
    auto* skin = new SkinWindow(page);
    grid->addWidget(skin, 1, 0, 1, 2);
    // Taken only when the files are written. The output keeps the shot's device pixel ratio, so
    // the file has the screen's resolution.
    grabs.push_back({"skin_main", [skin] {
        // A grab ignores the window's shape: cut it here as the screen does.
        const QPixmap shot = skin->grab();
        QPixmap out(shot.size());
        out.setDevicePixelRatio(shot.devicePixelRatio());
        out.fill(Qt::transparent);
        QPainter p(&out);
        // Outside the mask the picture stays transparent; with no mask, the whole widget is kept.
        p.setClipRegion(skin->mask().isEmpty() ? QRegion(skin->rect()) : skin->mask());
        p.drawPixmap(0, 0, shot);
        p.end();
        return out;
    }});

    // 2. Buttons in every state
    grid->addWidget(Caption("Buttons: normal, hover, pressed, disabled; checked: normal, hover, pressed, disabled", page), 2, 0, 1, 2);
    auto* strip = new QWidget(page);
    auto* sgrid = new QGridLayout(strip);
    sgrid->setSpacing(10);
    struct Sample { UINT id; const char* name; };
    const Sample samples[] = {{132, "playpause"}, {133, "stop"}, {110, "quad"}, {113, "snapshot"}, {119, "rate1x"}, {139, "zoom"}};
    // Indexed by k below: the first four are unchecked and the last four checked, each in the
    // order normal, hover, pressed, disabled.
    const char* stateNames[] = {"normal", "hover", "pressed", "disabled", "checked", "checked_hover", "checked_pressed", "checked_disabled"};
    const QPixmap* pics = nullptr;
    // Copies of the skin's 15 pictures. pics points into this vector, which lives until main
    // returns, and the same pointer goes to every button and slider below.
    std::vector<QPixmap> lent(15);
    for (int i = 0; i < 15; ++i)
        lent[i] = skin->GetSkinPicture(i);
    pics = lent.data();
    int row = 0;
    // Every sample id is in kButtons, so t is set for each sample.
    for (const Sample& s : samples) {
        const SkinTable* t = nullptr;
        for (const SkinTable& b : kButtons)
            if (b.id == s.id)
                t = &b;
        auto* name = new QLabel(s.name, strip);
        sgrid->addWidget(name, row, 0);
        for (int k = 0; k < 8; ++k) {
            const int check = k >= 4 ? 1 : 0;
            // k % 4 values 0, 1, 2 and 3 map to ForceState's 0, 2, 3 and 4. Example: k = 5 gives
            // check 1 and state 2, saved as checked_hover.
            const int state = (k % 4) == 0 ? 0 : (k % 4) == 1 ? 2 : (k % 4) == 2 ? 3 : 4;
            // Type 0 buttons get an empty label in each checked column, which keeps the grid
            // aligned, and no picture. With these samples that leaves 40 button pictures.
            if (check && t->type == 0) {
                sgrid->addWidget(new QLabel("", strip), row, k + 1);
                continue;
            }
            // The holder takes the button's size from the table, so the grid cell fits the skin
            // picture.
            auto* holder = new QWidget(strip);
            holder->setFixedSize(t->w, t->h);
            auto* b = new CXSkinODButton(holder);
            // The table's type is ORed into the button's style.
            b->Create(t->name, V | static_cast<DWORD>(t->type), QRect(0, 0, t->w, t->h), holder, t->id);
            b->SetBitmaps(pics, 15, true);
            // The button is given its position in the main window, as the table states it.
            const QPoint sp(t->x, t->y);
            b->SetSkinPos(&sp);
            // Mouse events pass through and focus is refused, so the real pointer cannot undo the
            // forced look.
            b->setAttribute(Qt::WA_TransparentForMouseEvents);
            b->setFocusPolicy(Qt::NoFocus);
            ForceState(b, state, check);
            sgrid->addWidget(holder, row, k + 1, Qt::AlignCenter);
            // The grab is of the button itself, not of its holder.
            grabs.push_back({std::string("button_") + s.name + "_" + stateNames[k], [b] { return b->grab(); }});
        }
        ++row;
    }
    grid->addWidget(strip, 3, 0, 1, 2);

    // 3. Slider with its value tip, balloon, links, grey rows, wait dialog
    auto* left = new QWidget(page);
    auto* lcol = new QVBoxLayout(left);
    lcol->setSpacing(8);
    lcol->addWidget(Caption("Slider with value tip", left));
    auto* sliderBox = new QWidget(left);
    // 48 pixels high, so the slider can sit at y 22 with the tip label above it at the top.
    sliderBox->setFixedSize(631, 48);
    auto* slider = new CXSkinSlider(sliderBox);
    slider->Create("Seek", V, QRect(0, 22, 631, 20), sliderBox, 564);
    slider->SetBitmaps(pics, 15, true);
    const QPoint seekPos(69, 490);
    slider->SetSkinPos(&seekPos);
    slider->setRange(0, 7200);
    slider->setValue(3000);
    slider->EnableValueTip(true);
    slider->UpdateValueTip(-1);
    auto* tip = new QLabel(QString::fromStdString(slider->GetValueTipText()), sliderBox);
    tip->setStyleSheet("background: rgb(34,38,46); color: rgb(230,234,240); border: 1px solid rgb(88,96,110); border-radius: 4px; padding: 1px 6px;");
    tip->adjustSize();
    // The label is centred on the x of GetValueTipPos, shifted by 22, at the top of the box.
    tip->move(22 + slider->GetValueTipPos().x() - tip->width() / 2, 0);
    lcol->addWidget(sliderBox);
    // The grab is of the box, so the tip label is in the picture.
    grabs.push_back({"slider_tip", [sliderBox] { return sliderBox->grab(); }});
    auto* sliderOff = new CXSkinSlider(left);
    // A second, disabled slider with id 565, at the same skin position.
    sliderOff->Create("Seek", V | WS_DISABLED, QRect(0, 0, 631, 20), left, 565);
    sliderOff->SetBitmaps(pics, 15, true);
    sliderOff->SetSkinPos(&seekPos);
    sliderOff->setFixedSize(631, 20);
    sliderOff->setRange(0, 100);
    sliderOff->setValue(35);
    lcol->addWidget(sliderOff);
    grabs.push_back({"slider_disabled", [sliderOff] { return sliderOff->grab(); }});

    lcol->addWidget(Caption("Balloon tip", left));
    // Created without a parent, so it is a window of its own; main deletes it where it ends
    // normally.
    auto* balloon = new CBalloonTipWnd;
    QPoint anchor(300, 300);
    // The cursor source returns anchor, a local of main captured by reference.
    balloon->SetCursorSource([&anchor] { return anchor; });
    balloon->Create(nullptr, "PlaybackListTooltip");
    balloon->Show("/record_nvr/ch01/2009_03_05_07_08_09-07_08_13.kd3", &anchor);
    // The show timer's message is sent directly instead of waiting for the timer to fire.
    balloon->WindowProc(WM_TIMER, CBalloonTipWnd::kShowTimer, 0);
    // Hidden again; the label below shows a grab of it taken now.
    balloon->hide();
    auto* balloonShot = new QLabel(left);
    balloonShot->setPixmap(balloon->grab());
    lcol->addWidget(balloonShot);
    grabs.push_back({"balloon", [balloon] { return balloon->grab(); }});

    lcol->addWidget(Caption("Link labels", left));
    // Each link label is 300 by 24, is added to the left column and gets a picture named grabName.
    auto addLink = [&](const char* grabName, const std::function<void(CLinkLabel*)>& setup) {
        auto* l = new CLinkLabel(left);
        l->setFixedSize(300, 24);
        setup(l);
        lcol->addWidget(l);
        grabs.push_back({grabName, [l] { return l->grab(); }});
    };
    addLink("link_hyper", [](CLinkLabel* l) {
        // The setters chain, each returning the label.
        l->SetBkColor(RGB(24, 27, 33)).SetTextColor(RGB(64, 156, 255)).SetFontUnderline(true).SetLink(true, false)
            .SetLinkCursor(Qt::PointingHandCursor).SetText("https://www.example.com/support");
    });
    addLink("link_mail", [](CLinkLabel* l) {
        l->SetBkColor(RGB(24, 27, 33)).SetTextColor(RGB(120, 200, 160)).SetMailLink(true, false).SetText("support@example.com");
    });
    addLink("link_camera", [](CLinkLabel* l) { l->SetBkColor(RGB(24, 27, 33)).SetTextColor(RGB(214, 219, 227)).SetFontBold(true).SetText("Camera 01 - Entrance"); });
    addLink("link_gradient_3d", [](CLinkLabel* l) {
        l->SetBkColor(RGB(30, 60, 110), RGB(24, 27, 33), 1).SetTextColor(RGB(240, 244, 250)).SetFont3D(true, 1)
            .SetText3DHiliteColor(RGB(0, 0, 0)).SetText("  Gradient with 3D text");
    });
    lcol->addStretch();
    grid->addWidget(left, 4, 0);

    auto* right = new QWidget(page);
    auto* rcol = new QVBoxLayout(right);
    rcol->setSpacing(8);
    rcol->addWidget(Caption("Grey rows (cameras without access)", right));
    auto* list = new CGrayRowListCtrl(right);
    list->setHeaderLabels({"Camera", "Status"});
    // static, so the pointers handed to the rows stay valid for the whole run; six of the eight
    // slots are used.
    static int cams[8];
    const char* names[] = {"Camera 01 - Entrance", "Camera 02 - Lobby", "Camera 03 - Parking", "Camera 04 - Loading bay",
                           "Camera 05 - Stairs", "Camera 06 - Roof"};
    for (int i = 0; i < 6; ++i)
        list->SetRowData(i, {names[i], (i == 2 || i == 5) ? "no access" : "recording"}, (i == 2 || i == 5) ? nullptr : &cams[i]);
    list->setColumnWidth(0, 200);
    list->setFixedSize(330, 150);
    rcol->addWidget(list);
    grabs.push_back({"greyrows", [list] { return list->grab(); }});

    rcol->addWidget(Caption("Wait dialog", right));
    auto* wait = new CWaitDlg(right);
    // Made a plain child for the same reason as the skin dialog.
    wait->setWindowFlags(Qt::Widget);
    wait->setAutoFillBackground(true);
    wait->setStyleSheet("CWaitDlg { border: 1px solid rgb(60,66,78); border-radius: 6px; }");
    // One spin step before showing, so the first picture already has a frame; the timer below then
    // sends one every 100 ms.
    wait->WindowProc(WM_TIMER, CWaitDlg::kSpinTimer, 0);
    wait->setFixedWidth(320);
    rcol->addWidget(wait);
    grabs.push_back({"waitdlg", [wait] { return wait->grab(); }});
    // spin is a local of main, so it runs until main returns.
    QTimer spin;
    QObject::connect(&spin, &QTimer::timeout, [wait] { wait->WindowProc(WM_TIMER, CWaitDlg::kSpinTimer, 0); });
    spin.start(100);

    rcol->addWidget(Caption("Channel views: playing with 2x digital zoom; without video", right));
    auto* views = new QWidget(right);
    // Room for both views side by side: 352 wide, a 12-pixel gap, then 176.
    views->setFixedSize(352 + 12 + 176, 240);
    auto* frame = new CChannelViewFrame;
    frame->Create(views, QRect(0, 0, 352, 240), 250);
    auto* empty = new CChannelViewFrame;
    // Placed at x 364, which is 352 + 12, and half the size of the first view.
    empty->Create(views, QRect(364, 0, 176, 120), 251);
    empty->SetDisplayText("No video");
    rcol->addWidget(views);
    rcol->addStretch();
    grid->addWidget(right, 4, 1);
    grabs.push_back({"channelview_empty", [empty] { return empty->grab(); }});

    scroll->setWidget(page);
    scroll->setWidgetResizable(true);
    // adjustSize comes first so that sizeHint reflects the filled page. The window then gets that
    // size plus 24, capped at 1300 by 1000.
    page->adjustSize();
    window.resize(std::min(page->sizeHint().width() + 24, 1300), std::min(page->sizeHint().height() + 24, 1000));
    window.show();

    // The channel view plays the demo recording with zoom on.
    CKDPlayer player(nullptr, 0, true);
    bool playing = false;
    if (!opt.demo.empty()) {
        // A non-empty text says why the path cannot be used, and the run ends with 1 before any
        // playback.
        const std::string problem = RecordingPathProblem(opt.demo);
        if (!problem.empty()) {
            std::fprintf(stderr, "skingallery: %s: %s\n", opt.demo.c_str(), problem.c_str());
            return 1;
        }
        player.SetSoundWanted(false);
        CChannelView* view = frame->GetChannelView();
        // The channel view is passed as both of the first two arguments.
        if (!player.Create(view, view, 200, true) || !player.AddFiles(opt.demo.c_str())) {
            std::fprintf(stderr, "skingallery: cannot play %s\n", opt.demo.c_str());
            return 1;
        }
        view->SetVideoRender(player.GetVideoRender());
        view->EnableDigitalZoom(true);
        player.GetVideoRender()->SetDigitalZoom(1100, 520, 200);
        // Plays from 0. playing stays true only on success; otherwise the run ends with 1.
        playing = player.Play(0, false);
        if (!playing) {
            std::fprintf(stderr, "skingallery: cannot play %s\n", opt.demo.c_str());
            return 1;
        }
    } else {
        // Without a demo, the zoom view shows a hint text instead of video, and its picture is
        // still written.
        frame->SetDisplayText("No demo recording (--demo FILE)");
    }
    // Added after the player is set up; the order of grabs is the order in which files are
    // written.
    grabs.push_back({"channelview_zoom", [frame] { return frame->grab(); }});
    grabs.push_back({"gallery", [page] { return page->grab(); }});

    // Interactive run: the event loop runs until the window closes, then playback stops and the
    // balloon is freed.
    if (opt.grab.empty()) {
        const int r = app.exec();
        if (playing)
            player.StopAndDestroy();
        delete balloon;
        return r;
    }

    // Let the views show a few pictures, then write every picture.
    QElapsedTimer t;
    t.start();
    // Events are pumped in 20 ms slices for 1.5 s when a recording plays and 0.2 s otherwise, so
    // the views have painted before the grabs.
    while (t.elapsed() < (playing ? 1500 : 200))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Paused so the video picture does not change between grabs.
    if (playing)
        player.Pause(true);
    QCoreApplication::processEvents();
    // No presented picture after the wait means the file gave no video, and the run ends with 1.
    if (playing && player.GetVideoRender()->GetPresentedCount() == 0) {
        std::fprintf(stderr, "skingallery: %s: nothing could be played (not a recording, an empty one, or a kind of "
                             "video the player does not play)\n", opt.demo.c_str());
        player.StopAndDestroy();
        delete balloon;
        return 1;
    }
    // mkpath also creates missing parent folders and succeeds for a folder that already exists.
    if (!QDir().mkpath(QString::fromStdString(opt.grab))) {
        std::fprintf(stderr, "skingallery: cannot create folder %s\n", opt.grab.c_str());
        return 1;
    }
    int failed = 0;
    // A failed write is reported and counted, and the remaining pictures are still written.
    for (const Grab& g : grabs) {
        const QString file = QString::fromStdString(opt.grab + "/" + g.name + ".png");
        if (!g.take().save(file, "PNG")) {
            std::fprintf(stderr, "skingallery: cannot write %s\n", file.toLocal8Bit().constData());
            ++failed;
        }
    }
    if (playing)
        player.StopAndDestroy();
    delete balloon;
    // There are 53 grabs in all; with 2 failed writes it prints 51, and the exit code is 1.
    std::printf("wrote %zu pictures to %s\n", grabs.size() - static_cast<size_t>(failed), opt.grab.c_str());
    return failed ? 1 : 0;
}
