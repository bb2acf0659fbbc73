// How fast the records keep up: 1,000 devices finishing in the same second stored in the
// station's file, the same copied to a line database, and the sender's throughput on a backlog.
// PostgreSQL parts run against a private server started here, or are skipped when the server's
// programs are missing.

#include "PgServer.h"
#include "RecordTestSupport.h"
#include "records/LineSender.h"
#include "records/RecordStore.h"
#include "records/Recorder.h"
#include "records/ResultStatistics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Hands over `count` finished downloads as the device list would; returns the milliseconds the
// GUI thread spent.
double finish(Recorder& recorder, int first, int count)
{
    std::vector<std::unique_ptr<DeviceStatusRecord>> connect;
    std::vector<std::unique_ptr<DeviceStatusRecord>> line;
    std::vector<std::unique_ptr<DeviceStatusRecord>> pass;
    for (int i = 0; i < count; ++i) {
        const QString address = QStringLiteral("3-%1.%2").arg(i / 8 + 1).arg(i % 8 + 1);
        connect.push_back(makeReport(1, 4, 0, QStringLiteral("BootROM connected"), address));
        line.push_back(makeReport(2, 10, 0, QStringLiteral("A: 917504 bytes written, CRC32 0x1234abcd"), address));
        pass.push_back(makeReport(2, 8, 100, QStringLiteral("Download passed"), address));
    }
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        recorder.onReport(first + i, *connect[i]);
        recorder.onReport(first + i, *line[i]);
        recorder.onReport(first + i, *pass[i]);
    }
    return timer.nsecsElapsed() / 1e6;
}

void storeThousand(const QString& url, const char* what)
{
    QTemporaryDir dir;
    Recorder recorder;
    if (!recorder.open(stationIn(dir, url))) {
        std::printf("%s: cannot open the records: %s\n", what, qPrintable(recorder.lastError()));
        return;
    }
    recorder.beginRun({});
    QElapsedTimer timer;
    timer.start();
    const double handOver = finish(recorder, 1, 1000);
    recorder.waitWritten(60000);
    const double local = timer.nsecsElapsed() / 1e6;
    double remote = 0;
    if (recorder.sender() != nullptr) {
        recorder.sender()->waitDrained(60000);
        remote = timer.nsecsElapsed() / 1e6;
    }
    std::printf("%s: 1000 units ending at once: GUI thread %.1f ms, in the station's file after %.1f ms", what,
                handOver, local);
    if (remote > 0)
        std::printf(", on the line database after %.1f ms", remote);
    std::printf("\n");
    recorder.close();
}

void senderThroughput(const QString& url, int units)
{
    QTemporaryDir dir;
    Recorder::Options options = stationIn(dir, QString());
    {
        // The backlog builds up with no line database set, as after a long outage.
        Recorder recorder;
        recorder.open(options);
        recorder.beginRun({});
        finish(recorder, 1, units);
        recorder.endRun(RunEnd::Stopped);
        recorder.close();
    }
    options.lineUrl = url;
    Recorder recorder;
    QElapsedTimer timer;
    timer.start();
    recorder.open(options);
    recorder.sender()->waitDrained(300000);
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("sender: %lld records (%d units) drained in %.0f ms: %.0f records/s\n",
                static_cast<long long>(recorder.sender()->sentRecords()), units, ms,
                recorder.sender()->sentRecords() * 1000.0 / ms);
    recorder.close();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    storeThousand(QString(), "SQLite");
    PgServer server;
    const QString missing = server.findPrograms();
    if (!missing.isEmpty() || !server.create() || !server.start()) {
        std::printf("PostgreSQL skipped: %s\n", qPrintable(missing.isEmpty() ? server.error() : missing));
        return 0;
    }
    storeThousand(server.url(), "SQLite + PostgreSQL");
    senderThroughput(server.url(), 10000);
    return 0;
}
