#include "app/CTessellwrightApp.h"
#include "core/AppPaths.h"
#include "core/SystemLanguage.h"
#include "gui/MessageService.h"
#include "headless/HeadlessMain.h"
#include "headless/HeadlessOptions.h"
#include "headless/ServeRun.h"
#include "records/LinePrune.h"
#include "records/RecordSettings.h"
#include "yield/UnitTrace.h"
#include "yield/YieldReport.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <sys/stat.h>

namespace {

// The records the station's settings name, for the commands that read or prune them.
Recorder::Options stationRecords()
{
    const QString folder = AppPaths::applicationFolder();
    return RecordSettings::options(folder, folder + QStringLiteral("/Tessellwright.ini"));
}

// A command's output, in UTF-8, and its status.
int printed(int code, const QString& out, const QString& err)
{
    std::fputs(out.toUtf8().constData(), stdout);
    std::fputs(err.toUtf8().constData(), stderr);
    return code;
}

} // namespace

int main(int argc, char* argv[])
{
    // The station's files are shared by every operator of its group: whoever runs first, what
    // the program makes (settings, log, statistics, records, unpacked packages) stays writable
    // and removable for the others.
    ::umask(002);
    if (RecordSettings::isExportCommand(argc, argv)) {
        // No window, so no display is needed.
        QCoreApplication app(argc, argv);
        QString out;
        QString err;
        const int code =
            RecordSettings::exportCommand(QCoreApplication::arguments(), AppPaths::applicationFolder(), &out, &err);
        std::fputs(out.toLocal8Bit().constData(), stdout);
        std::fputs(err.toLocal8Bit().constData(), stderr);
        return code;
    }
    if (LinePrune::isCommand(argc, argv)) {
        QCoreApplication app(argc, argv);
        const Recorder::Options records = stationRecords();
        QString out;
        QString err;
        const int code =
            LinePrune::command(QCoreApplication::arguments(), records.lineUrl, records.passwordFile, &out, &err);
        return printed(code, out, err);
    }
    if (UnitTrace::isCommand(argc, argv)) {
        QCoreApplication app(argc, argv);
        const Recorder::Options records = stationRecords();
        QString out;
        QString err;
        const int code = UnitTrace::command(QCoreApplication::arguments(),
                                            {records.databasePath, records.lineUrl, records.passwordFile}, &out, &err);
        return printed(code, out, err);
    }
    if (YieldReport::isCommand(argc, argv)) {
        // The charts are drawn by the widgets library, which needs a platform; no display is
        // needed unless the caller chose one.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        const Recorder::Options records = stationRecords();
        QString out;
        QString err;
        const int code = YieldReport::command(QCoreApplication::arguments(),
                                              {records.databasePath, records.lineUrl, records.passwordFile},
                                              SystemLanguage::isChinese(), &out, &err);
        std::fputs(out.toLocal8Bit().constData(), stdout);
        std::fputs(err.toLocal8Bit().constData(), stderr);
        return code;
    }
    // Before any QApplication exists: the command line and the service need no display and load
    // no widgets.
    if (ServeRun::wanted(argc, argv))
        return ServeRun::main(argc, argv);
    if (HeadlessOptions::wanted(argc, argv))
        return HeadlessMain::run(argc, argv);
    CTessellwrightApp app(argc, argv);
    MessageService::installPrinterIfRequested();
    if (!app.InitInstance())
        return 1;
    return app.exec();
}
