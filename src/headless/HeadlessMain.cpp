#include "headless/HeadlessMain.h"

#include "core/OperatorMessages.h"
#include "headless/HeadlessOptions.h"
#include "headless/HeadlessReport.h"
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
    case HeadlessOptions::Action::Error: {
        const OperatorMessage refusal = OperatorMessages::message(MessageId::BadArguments, {options.text});
        std::fputs((refusal.text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
        if (options.jsonAsked) {
            const QString line =
                HeadlessReport::summaryJson(HeadlessReport::refusedSummary(HeadlessOptions::BadArguments, refusal));
            std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
        }
        return HeadlessOptions::BadArguments;
    }
    case HeadlessOptions::Action::Run:
        break;
    }
    // A reader that goes away (a pipe to "head -1") must not kill the run in the middle of a
    // download: the write fails instead, and the run ends as a Stop would.
    std::signal(SIGPIPE, SIG_IGN);
    HeadlessRun run(options);
    return run.exec(stdout, stderr);
}
