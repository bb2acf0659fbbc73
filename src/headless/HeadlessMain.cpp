#include "headless/HeadlessMain.h"

#include "headless/HeadlessOptions.h"
#include "headless/HeadlessRun.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int HeadlessMain::run(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(HeadlessOptions::versionText());
    QCoreApplication::setOrganizationName(QStringLiteral("Quarnby"));

    const HeadlessOptions options = HeadlessOptions::parse(QCoreApplication::arguments());
    switch (options.action) {
    case HeadlessOptions::Action::Help:
        std::fputs((options.text + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
        return 0;
    case HeadlessOptions::Action::Version:
        std::fputs((options.text + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
        return 0;
    case HeadlessOptions::Action::Error:
        std::fprintf(stderr, "%s\nTry --help.\n", options.text.toLocal8Bit().constData());
        return HeadlessOptions::BadArguments;
    case HeadlessOptions::Action::Run:
        break;
    }
    // A reader that goes away (a pipe to "head -1") must not kill the run in the middle of a
    // download: the write fails instead, and the run ends as a Stop would.
    std::signal(SIGPIPE, SIG_IGN);
    HeadlessRun run(options);
    return run.exec(stdout, stderr);
}
