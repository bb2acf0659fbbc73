#include "app/CTessellwrightApp.h"
#include "app/MessageService.h"

#include <sys/stat.h>

int main(int argc, char* argv[])
{
    // The station's files are shared by every operator of its group: whoever runs first, what
    // the program makes (settings, log, statistics, records, unpacked packages) stays writable
    // and removable for the others.
    ::umask(002);
    CTessellwrightApp app(argc, argv);
    MessageService::installPrinterIfRequested();
    if (!app.InitInstance())
        return 1;
    return app.exec();
}
