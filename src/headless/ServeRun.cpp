/*
 * Runs the station as a service with no window. main checks the command line and creates the
 * application object, then exec builds the signal handler, the station, the records, the download
 * session and line control in that order and hands over to the event loop. From there line control
 * drives the session, and what a person should read goes to the error stream. A termination signal
 * leads to finish, which closes the same parts and sets the exit status.
 */
#include "headless/ServeRun.h"

#include "core/OperatorMessages.h"
#include "core/SignalHandler.h"
#include "engine/EngineLibrary.h"
#include "headless/HeadlessOptions.h"
#include "headless/StationStartup.h"
#include "linecontrol/LineControl.h"
#include "linecontrol/LineController.h"
#include "logging/CLog.h"
#include "records/Recorder.h"
#include "records/RecordsHealthWatch.h"
#include "session/DownloadSession.h"

#include <QCoreApplication>

#include <csignal>
#include <cstring>

// Compares the raw arguments, so it needs no application object. Only the exact word counts, at
// any place after the program name; further arguments do not matter here, since main refuses them.
bool ServeRun::wanted(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--serve") == 0)
            return true;
    }
    return false;
}

int ServeRun::main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(HeadlessOptions::versionText());
    QCoreApplication::setOrganizationName(QStringLiteral("Quarnby"));
    const QStringList arguments = QCoreApplication::arguments();
    // Two entries are the program name and --serve itself.
    if (arguments.size() != 2) {
        const OperatorMessage refusal =
            OperatorMessages::message(MessageId::BadArguments, {QStringLiteral("--serve takes no other argument")});
        std::fputs((refusal.text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
        return HeadlessOptions::BadArguments;
    }
    // A journal reader that goes away must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    // Declared after the application object, so it is destroyed first, while Qt still has its
    // application.
    ServeRun run;
    return run.exec(stdout, stderr);
}

ServeRun::ServeRun(QObject* parent) : QObject(parent) {}

// Line control holds a reference to the session and the session one to the station, so they go in
// that order; the station, a member, outlives this body. Pointers still null after an early return
// from exec are harmless to delete.
ServeRun::~ServeRun()
{
    delete m_pLineControl;
    delete m_pSession;
    delete m_pSignals;
}

int ServeRun::exec(std::FILE* out, std::FILE* err)
{
    m_out = out;
    m_err = err;
    // First, so a signal during the start-up waits in the pipe instead of killing the service.
    m_pSignals = new SignalHandler;
    connect(m_pSignals, &SignalHandler::terminationRequested, this,
            [this] { finish(m_pSignals->lastSignal() == SIGINT ? SIGINT : SIGTERM); });

    int status = 0;
    OperatorMessage refusal;
    if (!StationStartup::open(m_station, &status, &refusal, [this](const QString& line) { writeErr(line); })) {
        writeErr(refusal.text);
        return status;
    }
    m_station.openRecords();
    m_pRecordsWatch = new RecordsHealthWatch(m_station.recorder(), this);
    connect(m_pRecordsWatch, &RecordsHealthWatch::changed, this, [this](const QString& line) { writeErr(line); });

    m_pSession = new DownloadSession(m_station);
    DeviceBoard& board = m_pSession->board();
    connect(&board, &DeviceBoard::flashError, this, [this](const QString& text) { writeErr(text); });
    connect(&board, &DeviceBoard::deviceStalled, this, [this](int deviceNumber, const QString& text) {
        writeErr(QStringLiteral("Device %1: %2").arg(deviceNumber).arg(text));
    });
    connect(m_pSession, &DownloadSession::statisticsUnwritable, this, [this](const QString& text) { writeErr(text); });
    // The notice about a simulated engine takes precedence over a refusal's text. A start on a
    // real engine that brings an empty message writes nothing.
    connect(m_pSession, &DownloadSession::startEnded, this, [this](const PackageMessage& refused) {
        if (m_pSession->running() && EngineLibrary::simulatedEngineLoaded()) {
            const QString simulated = OperatorMessages::text(MessageId::SimulatedEngineRunning);
            writeErr(simulated);
            CLog::Log(0, simulated);
        } else if (!refused.isEmpty()) {
            writeErr(refused.text);
            CLog::Log(0, refused.text);
        }
    });
    // The package the window or a controller chose last, kept in the settings file.
    m_pSession->readPackageChoice();
    m_pSession->open();

    m_pLineControl = new LineControl(*m_pSession);
    // A problem reported here does not end the service by itself; only having nothing active
    // afterwards does.
    for (const QString& problem : m_pLineControl->start())
        writeErr(problem);
    if (!m_pLineControl->active()) {
        writeErr(OperatorMessages::text(MessageId::BadArguments,
                                        {QStringLiteral("--serve needs line control: set [Line_Control] Modbus_Port "
                                                        "or Http_Port (and what they need) in the settings file")}));
        // The event loop has not started, so the session and the records are closed here and the
        // status is returned directly instead of going through finish.
        m_pSession->shutdown(RunEnd::Closed);
        m_station.recorder().close();
        return HeadlessOptions::BadArguments;
    }
    std::fputs((m_pLineControl->indicatorText(false) + QLatin1Char('\n')).toUtf8().constData(), m_out);
    // Standard output is buffered when it is a pipe or a file, so without the flush a reader might
    // not see this line while the service runs.
    std::fflush(m_out);
    return QCoreApplication::exec();
}

void ServeRun::finish(int signalNumber)
{
    // A second signal must not run the close order again.
    if (m_bEnded)
        return;
    m_bEnded = true;
    if (m_pSession == nullptr) {
        // Still starting: the start-up's end sees the pending signal as soon as the loop runs.
        QCoreApplication::exit(128 + signalNumber);
        return;
    }
    // No command may arrive while the station closes.
    if (m_pLineControl != nullptr)
        m_pLineControl->close();
    const PackageMessage stopped = m_pSession->shutdown(RunEnd::Closed);
    if (!stopped.isEmpty())
        writeErr(stopped.text);
    m_station.recorder().close();
    if (m_pRecordsWatch != nullptr)
        m_pRecordsWatch->closed();
    // SIGINT gives 130 (128 + 2) and SIGTERM 143 (128 + 15); exec returns this value from the
    // event loop.
    QCoreApplication::exit(128 + signalNumber);
}

void ServeRun::writeErr(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), m_err);
    std::fflush(m_err);
}
