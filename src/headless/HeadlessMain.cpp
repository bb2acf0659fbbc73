#include "headless/HeadlessMain.h"

#include "headless/HeadlessOptions.h"
#include "headless/HeadlessRun.h"

#include <QCoreApplication>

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
    HeadlessRun run(options);
    return run.exec(stdout, stderr);
}
