#include "app/CTessellwrightApp.h"
#include "headless/HeadlessMain.h"
#include "headless/HeadlessOptions.h"

int main(int argc, char* argv[])
{
    // Before any QApplication exists: the command line needs no display and loads no widgets.
    if (HeadlessOptions::wanted(argc, argv))
        return HeadlessMain::run(argc, argv);
    CTessellwrightApp app(argc, argv);
    if (!app.InitInstance())
        return 1;
    return app.exec();
}
