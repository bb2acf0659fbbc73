// The storm soak: the farm's storm mode sends reports as fast as the callback returns, through the
// whole path (engine thread, EngineCallback, event 1025, the device list), until a set number of
// devices on every port have been served. A short first run settles the list's rows, icons and
// caches; two long runs follow. Resident memory is read after each run's first 10,000 reports
// (the storm's backlog is in the event queue by then), at its highest, and once the backlog has
// drained and the C library has handed freed memory back. Drained, it must be no higher than after
// the first 10,000 reports (plus a few megabytes), and the second long run must end close to the
// first: memory that grows from run to run is a leak. Under AddressSanitizer the same runs show that
// nothing leaks at all.
//
// TW_SOAK_DEVICES_PER_PORT sets the size of a long run (scripts/soak: about a million reports);
// the default is a short run for the normal suite.

#include "app/CMainFrame.h"
#include "core/SignalHandler.h"
#include "engine/DeviceReportEvent.h"
#include "logging/CLog.h"
#include "logging/CLogWnd.h"
#include "monitor/CFileProcessView.h"
#include "monitor/CTessellwrightView.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace {

const QString kSamples = QStringLiteral(TW_SAMPLES_DIR);
constexpr int kPorts = 64;
constexpr qint64 kSampleEvery = 10000;

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

// Counts the reports the device list has taken (handled, or replaced by a newer progress report
// of the same device); per run, reads resident memory at the run's 10,000th report and keeps the
// highest reading, taken as the run is watched.
class ReportCounter {
public:
    qint64 reports = 0;
    qint64 runStart = 0;
    qint64 earlyResident = -1;
    qint64 peakResident = 0;

    void startRun()
    {
        runStart = reports;
        earlyResident = -1;
        peakResident = 0;
    }
    void sample(const CTessellwrightView* view)
    {
        reports = view->ReportsHandled() + qint64(view->Queue().coalesced());
        const qint64 resident = residentBytes();
        if (earlyResident < 0 && reports - runStart >= kSampleEvery)
            earlyResident = resident;
        peakResident = qMax(peakResident, resident);
    }
};

void writeFarmConfig(const QString& path, int devicesPerPort)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("[Ferrowind]\nPorts=%1\nThreads=4\nStorm=1\nSeed=11\nDevicesPerPort=%2\n")
                   .arg(kPorts)
                   .arg(devicesPerPort)
                   .toUtf8());
}

// Runs the farm until every device of this run has been counted and the backlog has drained,
// stops it, and answers resident memory after the C library gave back what it could and the
// number of lines the output pane held.
qint64 runUntilDrained(CMainFrame& frame, ReportCounter& counter, qint64 devicesBefore, qint64 devices, int& lines)
{
    counter.startRun();
    frame.GetPackageForm()->OnStartStop();
    while (frame.GetPackageForm()->IsStarting())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!frame.GetPackageForm()->Run().running())
        return -1;
    const auto& statistics = frame.GetDeviceView()->Statistics();
    QElapsedTimer wait;
    wait.start();
    while (statistics.downloadCount() < devicesBefore + devices && wait.elapsed() < 3600 * 1000) {
        QTest::qWait(50);
        counter.sample(frame.GetDeviceView());
    }
    // Every device ends with a removal, so once all are counted the farm is done; the backlog is
    // gone when the count stands still.
    qint64 seen = -1;
    while (seen != counter.reports || frame.GetDeviceView()->Queue().size() > 0) {
        seen = counter.reports;
        QTest::qWait(200);
        counter.sample(frame.GetDeviceView());
    }
    frame.GetPackageForm()->OnStartStop();
    while (frame.GetPackageForm()->IsStarting())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The output pane keeps every log line until the operator clears it (the log file has them
    // all): cleared, what stays is what the run itself left behind.
    lines = frame.GetOutputPane()->list()->count();
    frame.GetOutputPane()->list()->OnEditClear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ::malloc_trim(0);
    return residentBytes();
}

// A sanitizer's allocator keeps freed memory in its own quarantine and shadow: there resident
// memory says nothing, and the leak check at exit is the measure.
bool underSanitizer()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}

} // namespace

class TestSoak : public QObject {
    Q_OBJECT
private slots:
    void stormThroughTheWholePath()
    {
        const int devicesPerPort = qEnvironmentVariableIntValue("TW_SOAK_DEVICES_PER_PORT") > 0
                                       ? qEnvironmentVariableIntValue("TW_SOAK_DEVICES_PER_PORT")
                                       : 4;
        constexpr int kWarmUpDevicesPerPort = 2;
        TestAppFolder folder;
        folder.linkEngine();
        folder.linkSevenZip();
        const QString config = folder.filePath(QStringLiteral("Ferrowind.ini"));
        qputenv("FERROWIND_CONFIG", QFile::encodeName(config));
        const QString oldCurrent = QDir::currentPath();
        QDir::setCurrent(folder.path());
        RecordingMessageService messages;
        RecordingFileDialogService dialogs;
        dialogs.answers.enqueue(kSamples + "/GoodBlfPackage.zip");
        ReportCounter counter;

        {
            CMainFrame frame;
            QVERIFY(frame.Create());
            frame.InitialUpdateAllViews();
            frame.show();
            frame.GetPackageForm()->OnBrowse();

            const qint64 warmUpDevices = qint64(kPorts) * kWarmUpDevicesPerPort;
            writeFarmConfig(config, kWarmUpDevicesPerPort);
            int lines = 0;
            const qint64 settled = runUntilDrained(frame, counter, 0, warmUpDevices, lines);
            QVERIFY(settled > 0);
            const qint64 warmUpReports = counter.reports;
            std::printf("soak: %lld reports to settle, then resident %.1f MB\n", warmUpReports, settled / 1048576.0);

            const qint64 devices = qint64(kPorts) * devicesPerPort;
            writeFarmConfig(config, devicesPerPort);
            QList<qint64> drained;
            for (int run = 1; run <= 2; ++run) {
                QElapsedTimer clock;
                clock.start();
                const qint64 before = counter.reports;
                drained << runUntilDrained(frame, counter, warmUpDevices + (run - 1) * devices, devices, lines);
                const qint64 elapsedMs = clock.elapsed();
                QVERIFY(drained.last() > 0);
                const qint64 reports = counter.reports - before;
                std::printf(
                    "soak: run %d: %lld reports from %lld devices in %.1f s (%.0f reports/s); resident "
                    "after %lld reports %.1f MB, highest %.1f MB, drained %.1f MB with %d output lines cleared\n",
                    run, reports, devices, elapsedMs / 1000.0, reports * 1000.0 / qMax<qint64>(1, elapsedMs),
                    kSampleEvery, counter.earlyResident / 1048576.0, counter.peakResident / 1048576.0,
                    drained.last() / 1048576.0, lines);
                std::fflush(stdout);
                if (!underSanitizer() && counter.earlyResident > 0)
                    QVERIFY2(drained.last() < counter.earlyResident + 8 * 1048576, "memory came back after the storm");
            }
            std::printf("soak: the second run ended %+.1f MB from the first\n",
                        (drained.at(1) - drained.at(0)) / 1048576.0);

            QCOMPARE(frame.GetDeviceView()->rowCount(), kPorts);
            QCOMPARE(frame.GetDeviceView()->Statistics().downloadCount(), int(warmUpDevices + 2 * devices));
            QCOMPARE(messages.unscripted, 0);
            // Qt's posted-event queue keeps the capacity its longest backlog needed (24 bytes a
            // report), so two storms end some megabytes apart; a leak of even 32 bytes a report
            // shows above that, and LeakSanitizer finds the smaller ones.
            const qint64 longRunReports = (counter.reports - warmUpReports) / 2;
            if (!underSanitizer() && longRunReports > 10 * warmUpReports)
                QVERIFY2(drained.at(1) - drained.at(0) < 32 * longRunReports, "no growth from run to run");
            QVERIFY(frame.close());
        }
        QDir::setCurrent(oldCurrent);
        qunsetenv("FERROWIND_CONFIG");
        CLog::ResetForTesting();
    }

    // Storm mode with no end: memory stays bounded however long it goes, and Stop and SIGTERM
    // take effect at once. The bounds here are generous; bench_engine_storm has the figures.
    void unboundedStormStaysBoundedAndStops_data()
    {
        QTest::addColumn<int>("ports");
        QTest::newRow("64 ports") << 64;
        QTest::newRow("512 ports") << 512;
    }
    void unboundedStormStaysBoundedAndStops()
    {
        QFETCH(int, ports);
        constexpr qint64 kStormMs = 4000;
        TestAppFolder folder;
        folder.linkEngine();
        folder.linkSevenZip();
        const QString config = folder.filePath(QStringLiteral("Ferrowind.ini"));
        writeFile(config, QStringLiteral("[Ferrowind]\nPorts=%1\nThreads=8\nStorm=1\nSeed=5\n").arg(ports).toUtf8());
        qputenv("FERROWIND_CONFIG", QFile::encodeName(config));
        const QString oldCurrent = QDir::currentPath();
        QDir::setCurrent(folder.path());
        RecordingMessageService messages;
        RecordingFileDialogService dialogs;
        dialogs.answers.enqueue(kSamples + "/GoodBlfPackage.zip");
        const qint64 before = residentBytes();
        qint64 peak = before;
        auto storm = [&](CMainFrame& frame) {
            QElapsedTimer running;
            running.start();
            while (running.elapsed() < kStormMs) {
                QTest::qWait(50);
                peak = qMax(peak, residentBytes());
            }
            QVERIFY(frame.GetDeviceView()->Statistics().downloadCount() > 0);
        };
        {
            auto frame = std::make_unique<CMainFrame>();
            QVERIFY(frame->Create());
            frame->InitialUpdateAllViews();
            frame->show();
            SignalHandler handler;
            connect(&handler, &SignalHandler::terminationRequested, frame.get(), &QWidget::close);
            frame->GetPackageForm()->OnBrowse();

            frame->GetPackageForm()->OnStartStop();
            QTRY_VERIFY_WITH_TIMEOUT(!frame->GetPackageForm()->IsStarting(), 60000);
            QVERIFY(frame->GetPackageForm()->Run().running());
            storm(*frame);
            // Stop: the press is a queued click, as the operator's would be.
            QElapsedTimer stopping;
            stopping.start();
            QMetaObject::invokeMethod(frame->findChild<QAbstractButton*>(QStringLiteral("startButton")), "click",
                                      Qt::QueuedConnection);
            QTRY_VERIFY_WITH_TIMEOUT(!frame->GetPackageForm()->Run().running(), 60000);
            const qint64 stopMs = stopping.elapsed();

            frame->GetPackageForm()->OnStartStop();
            QTRY_VERIFY_WITH_TIMEOUT(!frame->GetPackageForm()->IsStarting(), 60000);
            storm(*frame);
            QElapsedTimer terminating;
            terminating.start();
            ::raise(SIGTERM);
            QTRY_VERIFY_WITH_TIMEOUT(!frame->isVisible(), 60000);
            const qint64 termMs = terminating.elapsed();
            std::printf("storm: %d ports: resident %.1f MB before, highest %.1f MB; Stop %lld ms, SIGTERM %lld ms; "
                        "%lld reports handled, %llu coalesced, queue high water %zu\n",
                        ports, before / 1048576.0, peak / 1048576.0, stopMs, termMs,
                        frame->GetDeviceView()->ReportsHandled(),
                        static_cast<unsigned long long>(frame->GetDeviceView()->Queue().coalesced()),
                        frame->GetDeviceView()->Queue().highWater());
            std::fflush(stdout);
            // Far above the 2 s the benchmark shows, so a loaded machine or a sanitizer's slowdown
            // passes while a shutdown starved by the storm (tens of seconds before) does not.
            const qint64 limitMs = underSanitizer() ? 30000 : 8000;
            QVERIFY2(stopMs < limitMs, QByteArray::number(stopMs));
            QVERIFY2(termMs < limitMs, QByteArray::number(termMs));
            if (!underSanitizer())
                QVERIFY2(peak - before < 600 * 1048576LL, QByteArray::number(peak / 1048576));
            QCOMPARE(messages.unscripted, 0);
        }
        QDir::setCurrent(oldCurrent);
        qunsetenv("FERROWIND_CONFIG");
        CLog::ResetForTesting();
    }
};

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
