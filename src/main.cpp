#include "app/CTessellwrightApp.h"

int main(int argc, char* argv[])
{
    CTessellwrightApp app(argc, argv);
    if (!app.InitInstance())
        return 1;
    return app.exec();
}
