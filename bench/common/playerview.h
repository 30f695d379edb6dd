// A player in a window of its own for the benchmarks: the window (shown or
// not), a view inside it and a player on one recording, destroyed in order.
#pragma once

#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"

#include <QWidget>

#include <memory>
#include <string>

struct BenchPlayerView {
    QWidget window;
    QWidget* view = nullptr;
    std::unique_ptr<CKDPlayer> player;
    bool ready = false; // created and the recording added

    BenchPlayerView(const std::string& path, bool shown, int width, int height)
    {
        window.resize(width, height);
        view = new QWidget(&window);
        view->setGeometry(0, 0, width, height);
        if (shown)
            window.show();
        player = std::make_unique<CKDPlayer>(nullptr, 0, false);
        player->SetSoundWanted(false);
        ready = player->Create(&window, view, 1, true) && player->AddFiles(path.c_str());
    }
    ~BenchPlayerView() { player->StopAndDestroy(); }
    CKDVideoRender* Render() { return player->GetVideoRender(); }
};
