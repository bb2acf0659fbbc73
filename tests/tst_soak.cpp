// The storm soak: the farm's storm mode sends reports as fast as the callback returns, through the
// whole path (engine thread, EngineCallback, event 1025, the device list), until a set number of
// devices on every port have been served. Resident memory is read after the first 10,000 reports
// and again once the backlog has drained and the C library has handed freed memory back; the
// difference must stay within a few megabytes. Under AddressSanitizer the same run shows that
// nothing leaks.
//
// TW_SOAK_DEVICES_PER_PORT sets the size (scripts/soak: about a million reports); the default
// is a short run for the normal suite.

#include "app/CMainFrame.h"
#include "logging/CLog.h"
#include "monitor/CTessellwrightView.h"
#include "monitor/DeviceReportEvent.h"
#include "package/CFileProcessView.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace {

const QString kSamples = QStringLiteral(TW_SAMPLES_DIR);
constexpr int kPorts = 64;
constexpr qint64 kEarlyReports = 10000;

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

// Counts the reports the device list receives and takes the early reading of memory.
class ReportCounter : public QObject {
public:
    qint64 reports = 0;
    qint64 earlyResident = -1;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == DeviceReportEvent::kType && ++reports == kEarlyReports) {
            ::malloc_trim(0);
            earlyResident = residentBytes();
        }
        return false;
    }
};

bool underAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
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
                                       : 2;
        TestAppFolder folder;
        folder.linkEngine();
        folder.linkSevenZip();
        const QString config = folder.filePath(QStringLiteral("Ferrowind.ini"));
        {
            QFile file(config);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("[Ferrowind]\nPorts=%1\nThreads=4\nStorm=1\nSeed=11\nDevicesPerPort=%2\n")
                           .arg(kPorts)
                           .arg(devicesPerPort)
                           .toUtf8());
        }
        qputenv("FERROWIND_CONFIG", QFile::encodeName(config));
        const QString oldCurrent = QDir::currentPath();
        QDir::setCurrent(folder.path());
        RecordingMessageService messages;
        RecordingFileDialogService dialogs;
        dialogs.answers.enqueue(kSamples + "/GoodBlfPackage.zip");
        ReportCounter counter;

        QElapsedTimer clock;
        {
            CMainFrame frame;
            QVERIFY(frame.Create());
            frame.InitialUpdateAllViews();
            frame.show();
            frame.GetDeviceView()->installEventFilter(&counter);
            frame.GetPackageForm()->OnBrowse();
            clock.start();
            frame.GetPackageForm()->OnStartStop();
            QVERIFY(frame.GetPackageForm()->Run().running());

            // Every device on every port ends with a removal: the farm is done when all have, and
            // the backlog when the count stands still after that.
            const qint64 devices = qint64(kPorts) * devicesPerPort;
            QTRY_VERIFY_WITH_TIMEOUT(frame.GetDeviceView()->Statistics().downloadCount() >= devices, 3600 * 1000);
            qint64 seen = -1;
            while (seen != counter.reports) {
                seen = counter.reports;
                QTest::qWait(200);
            }
            const qint64 elapsedMs = clock.elapsed();
            ::malloc_trim(0);
            const qint64 drainedResident = residentBytes();

            std::printf("soak: %lld reports from %lld devices in %.1f s (%.0f reports/s)\n", counter.reports, devices,
                        elapsedMs / 1000.0, counter.reports * 1000.0 / qMax<qint64>(1, elapsedMs));
            std::printf("soak: resident after %lld reports %.1f MB, after the backlog drained %.1f MB (%+.1f MB)\n",
                        kEarlyReports, counter.earlyResident / 1048576.0, drainedResident / 1048576.0,
                        (drainedResident - counter.earlyResident) / 1048576.0);
            std::fflush(stdout);

            QCOMPARE(frame.GetDeviceView()->rowCount(), kPorts);
            QCOMPARE(frame.GetDeviceView()->Statistics().downloadCount(), int(devices));
            QCOMPARE(messages.unscripted, 0);
            // The allocator of a sanitized build keeps its own quarantine; there the leak check at
            // exit is the measure.
            if (!underAddressSanitizer() && counter.reports > 10 * kEarlyReports)
                QVERIFY2(drainedResident - counter.earlyResident < 8 * 1048576, "resident memory came back");
            frame.GetPackageForm()->OnStartStop();
            QVERIFY(frame.close());
        }
        QDir::setCurrent(oldCurrent);
        qunsetenv("FERROWIND_CONFIG");
        CLog::ResetForTesting();
    }
};

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
