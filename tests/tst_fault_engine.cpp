// Faults around a download run, with the whole program and a real engine (our farm or a
// fixture): 7-Zip killed half-way, the engine reporting through shutdown and through an open
// burning-flash box, an engine calling back with null records, and a package that vanished
// between browsing and Start. Each time the program keeps working and loses nothing.

#include "app/CMainFrame.h"
#include "core/ProfileFile.h"
#include "engine/DeviceStatusRecord.h"
#include "logging/CLog.h"
#include "monitor/CFileProcessView.h"
#include "monitor/CTessellwrightView.h"
#include "monitor/FlashErrorBox.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

namespace {

const QString kSamples = QStringLiteral(TW_SAMPLES_DIR);

// The program in a fresh application folder, with our engine unless told otherwise, the farm's
// configuration in the folder, and the working folder there too (the statistics file).
class FarmStation {
public:
    explicit FarmStation(const QByteArray& farmConfig, const QString& package = QString())
    {
        folder.linkSevenZip();
        folder.link(QStringLiteral(TW_BIN_DIR "/libTallowgate.so"), QStringLiteral("libTallowgate.so"));
        const QString config = folder.filePath(QStringLiteral("Ferrowind.ini"));
        writeFile(config, "[Ferrowind]\n" + farmConfig);
        qputenv("FERROWIND_CONFIG", QFile::encodeName(config));
        if (!package.isEmpty())
            ProfileFile::writeText(settings(), QStringLiteral("Package_Setting"), QStringLiteral("Package_File"),
                                   package);
        m_oldCurrent = QDir::currentPath();
        QDir::setCurrent(folder.path());
    }
    ~FarmStation()
    {
        frame.reset();
        QDir::setCurrent(m_oldCurrent);
        qunsetenv("FERROWIND_CONFIG");
        CLog::ResetForTesting();
    }
    void useEngine(const QString& library) const
    {
        QFile::remove(folder.filePath(QStringLiteral("libFerrowind.so")));
        folder.link(library, QStringLiteral("libFerrowind.so"));
    }
    void open()
    {
        if (!QFile::exists(folder.filePath(QStringLiteral("libFerrowind.so"))))
            useEngine(QStringLiteral(TW_BIN_DIR "/libFerrowind.so"));
        frame = std::make_unique<CMainFrame>();
        QVERIFY(frame->Create());
        frame->InitialUpdateAllViews();
        frame->show();
    }
    CFileProcessView* form() const { return frame->GetPackageForm(); }
    CTessellwrightView* view() const { return frame->GetDeviceView(); }
    QString settings() const { return folder.filePath(QStringLiteral("Tessellwright.ini")); }
    QString tempPackage() const { return folder.filePath(QStringLiteral("TempPackage")); }

    TestAppFolder folder;
    RecordingMessageService messages;
    RecordingFileDialogService dialogs;
    std::unique_ptr<CMainFrame> frame;

private:
    QString m_oldCurrent;
};

} // namespace

class TestFaultEngine : public QObject {
    Q_OBJECT
private slots:
    void sevenZipKilledHalfWay()
    {
        FarmStation station("Ports=2\nTimeScale=100\n", kSamples + "/GoodBlfPackage.zip");
        // A 7-Zip that writes part of an image, says where it is, and waits to be killed.
        const QString pidFile = station.folder.filePath(QStringLiteral("7z.pid"));
        QFile::remove(station.folder.filePath(QStringLiteral("7z")));
        writeFile(station.folder.filePath(QStringLiteral("7z")), "#!/bin/sh\nout=${2#-o}\nmkdir -p \"$out/images\"\n"
                                                                 "head -c 100000 /dev/zero > \"$out/images/boot.bin\"\n"
                                                                 "echo $$ > \"" +
                                                                     QFile::encodeName(pidFile) +
                                                                     "\"\nexec sleep 60\n");
        QFile::setPermissions(station.folder.filePath(QStringLiteral("7z")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        station.open();

        // Killed from outside while the form waits in its local event loop.
        QTimer killer;
        killer.setInterval(20);
        connect(&killer, &QTimer::timeout, [&] {
            const QByteArray pid = readAll(pidFile).trimmed();
            if (!pid.isEmpty() && ::kill(pid.toInt(), SIGKILL) == 0)
                killer.stop();
        });
        killer.start();
        station.form()->OnStartStop();
        QTRY_VERIFY_WITH_TIMEOUT(!station.form()->IsStarting(), 60000);

        QCOMPARE(station.messages.texts(),
                 QStringList{QStringLiteral("7z.exe stopped abnormally while unpacking the package.\nPlease check!")});
        QVERIFY(!station.form()->Run().running());
        QVERIFY(!station.form()->Run().engineStarted());
        QVERIFY(!QFileInfo::exists(station.tempPackage()));

        // The real 7-Zip back in place, the package chosen again: the run starts.
        QFile::remove(station.folder.filePath(QStringLiteral("7z")));
        station.folder.linkSevenZip();
        station.dialogs.answers.enqueue(kSamples + "/GoodBlfPackage.zip");
        station.form()->OnBrowse();
        station.form()->OnStartStop();
        QTRY_VERIFY_WITH_TIMEOUT(!station.form()->IsStarting(), 60000);
        QVERIFY(station.form()->Run().running());
        QTRY_VERIFY(station.view()->rowCount() > 0);
        station.form()->OnStartStop();
        QTRY_VERIFY_WITH_TIMEOUT(!station.form()->IsStarting(), 60000);
        QVERIFY(!station.form()->Run().running());
        QCOMPARE(station.messages.requests().size(), 1);
    }

    void reportsDuringShutdown_data()
    {
        QTest::addColumn<QByteArray>("farm");
        QTest::newRow("a busy farm") << QByteArray("Ports=64\nThreads=4\nTimeScale=20\nArrivalSeconds=0.2\n");
        // Reports come faster than the window takes them: it closes on a backlog of them.
        QTest::newRow("a storm") << QByteArray("Ports=64\nThreads=4\nStorm=1\nDevicesPerPort=20\n");
    }
    void reportsDuringShutdown()
    {
        QFETCH(QByteArray, farm);
        FarmStation station(farm, kSamples + "/GoodBlfPackage.zip");
        station.open();
        station.form()->OnStartStop();
        QTRY_VERIFY_WITH_TIMEOUT(!station.form()->IsStarting(), 60000);
        QVERIFY(station.form()->Run().running());
        // Every port has been seen, and the storm goes on while the window closes.
        QTRY_COMPARE_WITH_TIMEOUT(station.view()->rowCount(), 64, 30000);
        QTRY_VERIFY(station.view()->Statistics().downloadCount() > 0);
        // Closing stops the engine and still handles the reports waiting in the queue, which may
        // number further ports: shutdown keeps at least every port the list knows now.
        const int bootLoaderPorts = int(station.view()->Numbering().addresses(StageBootLoader).size());
        QVERIFY(bootLoaderPorts > 0);
        QVERIFY(station.frame->close());
        station.frame.reset();

        // Shutdown wrote every port the run saw, and the statistics line.
        QCOMPARE(ProfileFile::readNumber(station.settings(), QStringLiteral("BootRom_USB_Settings"),
                                         QStringLiteral("Total_USB_Port_Num"), -1),
                 64);
        const int savedBootLoaderPorts = ProfileFile::readNumber(
            station.settings(), QStringLiteral("BootLoader_USB_Settings"), QStringLiteral("Total_USB_Port_Num"), -1);
        QVERIFY2(savedBootLoaderPorts >= bootLoaderPorts && savedBootLoaderPorts <= 64,
                 qPrintable(QStringLiteral("saved %1, seen %2").arg(savedBootLoaderPorts).arg(bootLoaderPorts)));
        QCOMPARE(readAll(station.folder.filePath(QStringLiteral("ResultStatistic.csv"))).count("\r\n"), 2);
        QVERIFY(!QFileInfo::exists(station.tempPackage()));
        QCOMPARE(station.messages.unscripted, 0);
    }

    void reportsDuringBurningFlashBox_data()
    {
        QTest::addColumn<bool>("closeWhileOpen");
        QTest::newRow("box answered") << false;
        QTest::newRow("window closed while the box is open") << true;
    }
    void reportsDuringBurningFlashBox()
    {
        QFETCH(bool, closeWhileOpen);
        FarmStation station("Scenario=scenario.txt\n", kSamples + "/GoodBlfPackage.zip");
        writeFile(station.folder.filePath(QStringLiteral("scenario.txt")),
                  "0 | 1 | 4  | 0          | -9 | 1-1.1 | BootROM connected\n"
                  "0 | 1 | 15 | 0xE0001234 | -9 | 1-1.1 | first burning error\n"
                  "0 | 1 | 5  | 40         | -9 | 1-1.1 | Downloading\n"
                  "0 | 1 | 4  | 0          | -5 | 1-1.2 | BootROM connected\n"
                  "0 | 1 | 15 | 0xE0000001 | -5 | 1-1.2 | second burning error\n"
                  "0 | 1 | 8  | 100        | -9 | 1-1.1 | Download passed\n"
                  "0 | 1 | 6  | 30         | -5 | 1-1.2 | USB transfer timed out\n");
        station.open();
        station.form()->OnStartStop();
        QTRY_VERIFY_WITH_TIMEOUT(!station.form()->IsStarting(), 60000);
        // Both errors land in the one box, which holds nothing up.
        QTRY_VERIFY(station.view()->ErrorBox() != nullptr && station.view()->ErrorBox()->Errors().size() == 2);
        const QStringList errors = station.view()->ErrorBox()->Errors();
        QVERIFY(errors.at(0).contains(QStringLiteral("first burning error")));
        QVERIFY(errors.at(1).contains(QStringLiteral("second burning error")));
        QVERIFY(station.messages.requests().isEmpty());
        if (closeWhileOpen) {
            QVERIFY(station.frame->close());
        } else {
            QTRY_COMPARE(station.view()->Statistics().downloadCount(), 2);
            QCOMPARE(station.view()->Statistics().successCount(), 1);
            QCOMPARE(station.view()->rowCount(), 2);
            station.view()->ErrorBox()->accept();
            QVERIFY(station.frame->close());
        }
        station.frame.reset();
        // Whatever the box was showing, shutdown still wrote both ports.
        QCOMPARE(ProfileFile::readNumber(station.settings(), QStringLiteral("BootRom_USB_Settings"),
                                         QStringLiteral("Total_USB_Port_Num"), -1),
                 2);
    }

    void nullRecordsFromTheEngine()
    {
        FarmStation station("", kSamples + "/GoodBlfPackage.zip");
        station.useEngine(QStringLiteral(TW_FIXTURE_DIR "/nullrecord/libFerrowind.so"));
        station.open();
        station.form()->OnStartStop();
        QTRY_VERIFY_WITH_TIMEOUT(!station.form()->IsStarting(), 60000);
        QVERIFY(station.form()->Run().running());
        QTRY_COMPARE(station.view()->rowCount(), 1);
        QCOMPARE(station.view()->item(0, CTessellwrightView::ColAddress)->text(), QStringLiteral("1-1.1"));
        station.form()->OnStartStop();
        QTRY_VERIFY_WITH_TIMEOUT(!station.form()->IsStarting(), 60000);
        QVERIFY(!station.form()->Run().running());
        QCOMPARE(station.messages.texts(), QStringList());
    }

    void packageRemovedBeforeStart_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<bool>("fbf");
        QTest::addColumn<QString>("message");
        QTest::newRow("BLF package") << QStringLiteral("GoodBlfPackage.zip") << false
                                     << QStringLiteral("Cannot open the file <package> for reading.\nPlease check!");
        // Read by the program itself now, to hand the engine the bytes it hashed.
        QTest::newRow("FBF package") << QStringLiteral("GoodFbfPackage.zip") << true
                                     << QStringLiteral("Cannot open the file <package> for reading.\nPlease check!");
    }
    void packageRemovedBeforeStart()
    {
        QFETCH(QString, package);
        QFETCH(bool, fbf);
        QFETCH(QString, message);
        FarmStation station("Ports=2\nTimeScale=100\n");
        QTemporaryDir shelf;
        const QString path = shelf.filePath(package);
        QVERIFY(QFile::copy(kSamples + u'/' + package, path));
        station.open();
        if (fbf)
            station.form()->OnFbfPackage();
        station.dialogs.answers.enqueue(path);
        station.form()->OnBrowse();
        QVERIFY(QFile::remove(path));

        station.form()->OnStartStop();
        QTRY_VERIFY_WITH_TIMEOUT(!station.form()->IsStarting(), 60000);
        QVERIFY(!station.form()->Run().running());
        QVERIFY(!station.form()->Run().engineStarted());
        QCOMPARE(station.messages.texts(), QStringList{QString(message).replace(QStringLiteral("<package>"), path)});
        QVERIFY(!QFileInfo::exists(station.tempPackage()));

        // The package is back: browsing for it again starts the run.
        QVERIFY(QFile::copy(kSamples + u'/' + package, path));
        station.dialogs.answers.enqueue(path);
        station.form()->OnBrowse();
        station.form()->OnStartStop();
        QTRY_VERIFY_WITH_TIMEOUT(!station.form()->IsStarting(), 60000);
        QVERIFY(station.form()->Run().running());
        QTRY_VERIFY(station.view()->rowCount() > 0);
        station.form()->OnStartStop();
        QTRY_VERIFY_WITH_TIMEOUT(!station.form()->IsStarting(), 60000);
        QCOMPARE(station.messages.requests().size(), 1);
    }
};

QTEST_MAIN(TestFaultEngine)
#include "tst_fault_engine.moc"
