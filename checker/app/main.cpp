// vindrel: the watermark checker.
#include "checker/checkerapp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CCheckerApp theApp;
    return theApp.InitInstance();
}
