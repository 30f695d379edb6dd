// vindrel: the watermark checker.
#include "checker/checkerapp.h"
#include "platform/core/process.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // What the program was given besides its standard streams stays with it
    // and its restart: nothing else it starts holds it. (The environment it
    // was started with, which what it starts gets, was taken before the
    // program's own initialisation ran: platform/core/process.h.)
    HoldInheritedDescriptors();
    QApplication app(argc, argv);
    CCheckerApp theApp;
    return theApp.InitInstance();
}
