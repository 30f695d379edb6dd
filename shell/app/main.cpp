// scanvel: the playback program.
#include "shell/playerapp.h"
#include "platform/core/process.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // What the program was given besides its standard streams (the demo's
    // lock) stays with it and its restart: nothing it opens (a browser for
    // the help guide) holds it. (The environment it was started with, which
    // what it starts gets, was taken before the program's own initialisation
    // ran: platform/core/process.h.)
    HoldInheritedDescriptors();
    QApplication app(argc, argv);
    CPlayerApp theApp;
    return theApp.InitInstance(argc, argv);
}
