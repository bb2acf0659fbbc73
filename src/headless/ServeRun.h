#pragma once

#include "session/Station.h"

#include <QObject>

#include <cstdio>

class DownloadSession;
class LineControl;
class RecordsHealthWatch;
class SignalHandler;

// The station as an unattended service (`tessellwright --serve`): the download session without a
// window, driven by line control, with the records and the station lock, until SIGTERM or SIGINT;
// then the close order the window runs. Needs no display. Lives on the main thread.
class ServeRun : public QObject {
    Q_OBJECT
public:
    static bool wanted(int argc, char** argv);
    // The whole service: application object, run, exit status (128 + the signal, as a headless
    // run's; the statuses of HeadlessOptions when it cannot start).
    static int main(int argc, char** argv);

    explicit ServeRun(QObject* parent = nullptr);
    ~ServeRun() override;

    int exec(std::FILE* out, std::FILE* err);

private:
    void finish(int signalNumber);
    void writeErr(const QString& line);

    // First, so the block is freed last.
    Station m_station;
    std::FILE* m_out = stdout;
    std::FILE* m_err = stderr;
    DownloadSession* m_pSession = nullptr;
    LineControl* m_pLineControl = nullptr;
    SignalHandler* m_pSignals = nullptr;
    RecordsHealthWatch* m_pRecordsWatch = nullptr;
    bool m_bEnded = false;
};
