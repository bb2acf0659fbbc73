// The whole program against our engine playing a fixed script: a package chosen through the
// window, F5, the reports on the screen, then SIGTERM, and what the files hold afterwards.

#include "app/CMainFrame.h"
#include "core/SignalHandler.h"
#include "logging/CLog.h"
#include "monitor/CFileProcessView.h"
#include "monitor/CTessellwrightView.h"
#include "monitor/FlashErrorBox.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>

namespace {

// Ten reports for two devices, in the order they are sent; the header row names the columns. Each
// device connects at a 1-1.x address in stage 1 and again at a 3-1.x address in stage 2. The first
// ends with Download passed, the second with a timeout and a removal. The start offsets decide the
// times checked below: -83 means the device began 83 seconds before now, which a table shows as
// 00:01:23.
const char kScenario[] = R"(# delay ms | stage | state | value | startTime offset s | address | message
0  | 1 | 4  | 0   | -83 | 1-1.1 | BootROM connected
10 | 1 | 5  | 50  | -83 | 1-1.1 | loading boot loader
10 | 2 | 4  | 0   | -83 | 3-1.1 | BootLoader connected
10 | 2 | 10 | 0   | -83 | 3-1.1 | hello from the target
10 | 2 | 11 | 70  | -83 | 3-1.1 | burning SYS0
10 | 2 | 8  | 100 | -83 | 3-1.1 | Download passed
10 | 1 | 4  | 0   | -10 | 1-1.2 | BootROM connected
10 | 2 | 4  | 0   | -10 | 3-1.2 | BootLoader connected
10 | 2 | 6  | 0   | -10 | 3-1.2 | USB transfer timed out
10 | 2 | 9  | 0   | -10 | 3-1.2 | USB device removed
)";

// Gives an empty string while the row or its item does not exist yet, so the waiting checks can
// poll a table that is still filling instead of following a null pointer.
QString cell(QTableWidget* table, int row, int column)
{
    QTableWidgetItem* item = table->item(row, column);
    return item != nullptr ? item->text() : QString();
}

// An application folder with the engine and 7-Zip, a working folder made current for the
// program's files, and our engine told to play the scenario written there.
class ScenarioStation {
public:
    // The old current folder is already saved when this body runs, because its member has a
    // default initializer. The scenario file and the ini that names it are both written to the
    // work folder, which is also the current one.
    explicit ScenarioStation(const QByteArray& scenario)
    {
        folder.linkEngine();
        folder.linkSevenZip();
        m_bEntered = QDir::setCurrent(work.path());
        writeFile(work.filePath(QStringLiteral("scenario.txt")), scenario);
        const QString config = work.filePath(QStringLiteral("Ferrowind.ini"));
        writeFile(config, "[Ferrowind]\nScenario=scenario.txt\n");
        // Set last, once the ini exists, and held in an optional because the path is not known
        // before the body runs.
        m_config.emplace("FERROWIND_CONFIG", QFile::encodeName(config));
    }
    // The body runs before the members are destroyed, so the process has left the work folder by
    // the time QTemporaryDir deletes it.
    ~ScenarioStation() { QDir::setCurrent(m_strOldCwd); }
    // A constructor cannot fail a test, so each test asks here first; otherwise the program's
    // files could land in whatever folder was current.
    bool entered() const { return m_bEntered; }

    TestAppFolder folder;
    QTemporaryDir work;

private:
    // Must be read before the constructor changes folder, since the destructor returns to it.
    const QString m_strOldCwd = QDir::currentPath();
    bool m_bEntered = false;
    std::optional<ScopedEnv> m_config;
};

} // namespace

class TestE2EScenario : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function, even one that a failed check left early, so the
    // next test does not inherit the logger's state from the same process.
    void cleanup() { CLog::ResetForTesting(); }

    void scriptedRunThroughTheWindow()
    {
        // Declared before the frame, so it is destroyed after it: the folders still exist while
        // the window shuts down, also when a check returns early.
        ScenarioStation station(kScenario);
        QVERIFY(station.entered());
        const QTemporaryDir& work = station.work;
        const TestAppFolder& folder = station.folder;

        // cleanPath folds the ".." away; the same string is looked up in the settings file at the
        // end.
        const QString package = QDir::cleanPath(QStringLiteral(TW_BIN_DIR "/../samples/GoodBlfPackage.zip"));
        QVERIFY(QFile::exists(package));

        RecordingMessageService messages;
        RecordingFileDialogService dialogs;
        // Queued before the click, so that the browse button gets its answer without a real dialog
        // holding up the test.
        dialogs.answers.enqueue(package);
        auto frame = std::make_unique<CMainFrame>();
        QVERIFY(frame->Create());
        frame->InitialUpdateAllViews();
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        // Plain "signals" would be replaced by Qt's keyword macro, hence the underscore. The
        // object has to be in place before SIGTERM is raised, or the signal's default action would
        // end the test process itself.
        SignalHandler signals_;
        connect(&signals_, &SignalHandler::terminationRequested, frame.get(), &QWidget::close);

        auto* browse = frame->findChild<QAbstractButton*>(QStringLiteral("browseButton"));
        QVERIFY(browse != nullptr);
        QTest::mouseClick(browse, Qt::LeftButton);
        QCOMPARE(dialogs.requests().size(), 1);
        QTest::keyClick(frame.get(), Qt::Key_F5);
        QTRY_VERIFY_WITH_TIMEOUT(!frame->GetPackageForm()->IsStarting(), 60000);

        QTableWidget* list = frame->GetDeviceView();
        // This is the text of the scenario's last report, so once it shows, the earlier ones have
        // been handled and the checks that follow need no waiting of their own.
        QTRY_COMPARE_WITH_TIMEOUT(cell(list, 1, 5), QStringLiteral("proc message:USB device removed"), 20000);
        QCOMPARE(list->rowCount(), 2);
        QCOMPARE(cell(list, 0, 1), QStringLiteral("Device 1"));
        // The device first reported at 1-1.1 keeps one row and shows its second-stage address; two
        // rows, not four, come from the four addresses.
        QCOMPARE(cell(list, 0, 2), QStringLiteral("3-1.1"));
        // 83 seconds is 1 minute 23; the 24 allows for one second boundary crossed during the run.
        // In the same way the second device's 10 seconds may show as 10 or 11.
        QVERIFY2(QRegularExpression(QStringLiteral("^00:01:2[34]$")).match(cell(list, 0, 4)).hasMatch(),
                 qPrintable(cell(list, 0, 4)));
        QCOMPARE(cell(list, 0, 5), QStringLiteral("proc message:Download passed"));
        QCOMPARE(cell(list, 1, 1), QStringLiteral("Device 2"));
        QCOMPARE(cell(list, 1, 2), QStringLiteral("3-1.2"));
        QVERIFY2(QRegularExpression(QStringLiteral("^00:00:1[01]$")).match(cell(list, 1, 4)).hasMatch(),
                 qPrintable(cell(list, 1, 4)));

        auto* info = frame->findChild<QTableWidget*>(QStringLiteral("workInfoGrid"));
        QVERIFY(info != nullptr);
        // Two downloads with one success give a rate of 50, written with the percent sign in
        // front. The first of the three is waited for because this grid may be filled a moment
        // after the device list.
        QTRY_COMPARE(cell(info, 4, 1), QStringLiteral("2"));
        QCOMPARE(cell(info, 5, 1), QStringLiteral("1"));
        QCOMPARE(cell(info, 6, 1), QStringLiteral("%50.00"));
        QVERIFY(messages.texts().isEmpty());

        ::raise(SIGTERM);
        // The signal reaches the window through the event loop, so the closing has to be waited
        // for.
        QTRY_VERIFY(!frame->isVisible());
        // The frame is destroyed before the files are read, so that what is written during
        // shutdown is in them.
        frame.reset();

        const QString settings = folder.filePath(QStringLiteral("Tessellwright.ini"));
        const QByteArray ini = readAll(settings);
        QVERIFY(ini.contains("Package_File=" + package.toUtf8()));
        QVERIFY(ini.contains("DownloadPackage_Type=0"));
        // The same key is expected with two values, such as 1_USB_PortAddress with 1-1.1 and with
        // 3-1.1, one for each stage, so key and value are searched for together.
        for (const char* line : {"1_USB_PortAddress=1-1.1", "2_USB_PortAddress=1-1.2", "1_USB_PortAddress=3-1.1",
                                 "2_USB_PortAddress=3-1.2", "Total_USB_Port_Num=2", "DeviceState_ColumnWith=70"})
            QVERIFY2(ini.contains(line), line);

        const QByteArray log = readAll(folder.filePath(QStringLiteral("Tessellwright.log")));
        // Compared as raw bytes: the message stands between backslashes and the line ends in two
        // carriage returns and a line feed.
        QVERIFY(log.contains("] - Device: 1, Target Debug Message : \\hello from the target\\\r\r\n"));

        const QByteArray statistics = readAll(work.filePath(QStringLiteral("ResultStatistic.csv")));
        // Anchored at both ends, so the file must hold the header and one row. The average covers
        // the successful device alone: 83 or 84 seconds, where averaging in the failed one would
        // give about 46.
        const QRegularExpression line(QStringLiteral(
            "^LaunchTime,StopTime,DownloadNum,SuccessNum,SuccessRate,SuccessBurnAverageTime\\r\\n"
            "\\d+:\\d+:\\d+ \\d+/\\d+/\\d+,\\d+:\\d+:\\d+ \\d+/\\d+/\\d+,2,1,%50\\.00,8[34]\\.00s\\r\\n$"));
        QVERIFY2(line.match(QString::fromLatin1(statistics)).hasMatch(), statistics.constData());
        QVERIFY(!QDir(folder.path()).exists(QStringLiteral("TempPackage")));
    }

    // F5 both starts and stops the run here. The test presses it a second time while the error box
    // is open and checks that the engine stops and the box stays.
    void stopWhileAFlashErrorBoxIsOpen()
    {
        // The error, then the device goes on downloading for minutes: only Stop ends that.
        ScenarioStation station("0  | 2 | 4  | 0          | -5 | 3-1.1 | BootLoader connected\n"
                                "10 | 2 | 11 | 30         | -5 | 3-1.1 | burning SYS0\n"
                                "10 | 2 | 15 | 0xE0001234 | -5 | 3-1.1 | bad block\n"
                                "10 | 2 | 11 | 40         | -5 | 3-1.1 | burning SYS0\n"
                                "600000 | 2 | 8 | 100     | -5 | 3-1.1 | Download passed\n");
        QVERIFY(station.entered());

        RecordingMessageService messages;
        RecordingFileDialogService dialogs;
        dialogs.answers.enqueue(QDir::cleanPath(QStringLiteral(TW_BIN_DIR "/../samples/GoodBlfPackage.zip")));
        auto frame = std::make_unique<CMainFrame>();
        QVERIFY(frame->Create());
        frame->InitialUpdateAllViews();
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        QTest::mouseClick(frame->findChild<QAbstractButton*>(QStringLiteral("browseButton")), Qt::LeftButton);
        QTest::keyClick(frame.get(), Qt::Key_F5);
        QTRY_VERIFY_WITH_TIMEOUT(!frame->GetPackageForm()->IsStarting(), 60000);
        // IsStarting also turns false when a start fails, so the engine is asked separately.
        QVERIFY(frame->GetPackageForm()->Run().engineStarted());

        CTessellwrightView* list = frame->GetDeviceView();
        // Two reports carry this text, one before the error and one after it, so a match does not
        // yet prove that the error has arrived; the wait for the box does.
        QTRY_COMPARE_WITH_TIMEOUT(cell(list, 0, 5), QStringLiteral("proc message:burning SYS0"), 20000);
        // The error's report follows the line that names the image; it may still wait in the queue.
        QTRY_VERIFY_WITH_TIMEOUT(list->ErrorBox() != nullptr && list->ErrorBox()->isVisible(), 20000);
        QWidget* box = list->ErrorBox();
        // F5 goes to the main window, whichever window the operator last touched.
        QTest::keyClick(QApplication::activeWindow() != nullptr ? QApplication::activeWindow() : frame.get(),
                        Qt::Key_F5);
        // TerminateBL was called at once: the engine is stopped before anything else runs.
        QVERIFY(!frame->GetPackageForm()->Run().engineStarted());
        QVERIFY(!frame->GetPackageForm()->Run().running());
        QVERIFY(box->isVisible());
        // Unlike the engine's state, the row's text may be updated later through the event loop,
        // so it is polled.
        QTRY_COMPARE(cell(list, 0, 5), QStringLiteral("interrupted"));
        QVERIFY(messages.texts().isEmpty());
        // close() returns false if the window refuses to close, so this also shows that the
        // earlier error does not hold it back.
        QVERIFY(frame->close());
    }
};

// The tests create real widgets, so this main makes a QApplication.
QTEST_MAIN(TestE2EScenario)
#include "tst_e2e_scenario.moc"
