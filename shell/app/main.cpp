// scanvel: the playback program.
#include "shell/playerapp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CPlayerApp theApp;
    return theApp.InitInstance(argc, argv);
}
