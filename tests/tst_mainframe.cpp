/*
 * Takes a CMainFrame through start-up, sizing and shutdown in an application folder of the test's
 * own, and checks titles, messages, splitter sizes and what is left on disk. What lies in that
 * folder steers start-up: a linked engine, no library, a cut-off copy or a fixture library. The
 * folder, the environment and the message service have to be in place before the frame is created.
 * Tests that care about what remains afterwards let the frame die in an inner block and look only
 * then.
 */
#include "app/CMainFrame.h"
#include "engine/EngineLibrary.h"
#include "logging/CLog.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

#include "records/RecordStore.h"
#include "records/Recorder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSplitter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <dlfcn.h>
#include <memory>

namespace {

// Keeps one environment variable changed for the life of a test row.
bool isLoaded(const QString& path)
{
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking does not
    // load it. Such a handle still counts as a reference and has to be closed again, or this
    // question would itself keep the library loaded and a later "is it gone" check would fail.
    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    ::dlclose(handle);
    return true;
}

} // namespace

class TestMainFrame : public QObject {
    Q_OBJECT
private slots:
    // Each test opens the log in its own application folder.
    void cleanup() { CLog::ResetForTesting(); }

    void modeTitleFollowsTheSystemLanguage_data()
    {
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("title");
        // The run of blanks between the name and the text is part of the title and is compared
        // exactly.
        const QString english = QStringLiteral("Tessellwright                 This is upgrade mode.");
        QTest::newRow("en_US") << QByteArray("en_US.UTF-8") << english;
        // Traditional Chinese is expected to get the English title; of these rows only zh_CN gets
        // the Chinese one.
        QTest::newRow("zh_TW") << QByteArray("zh_TW.UTF-8") << english;
        QTest::newRow("zh_CN") << QByteArray("zh_CN.UTF-8")
                               << QStringLiteral("Tessellwright                 正常升级模式.");
    }
    void modeTitleFollowsTheSystemLanguage()
    {
        QFETCH(QByteArray, lang);
        QFETCH(QString, title);
        // Set before the frame exists, so that the language is already the row's when the frame
        // works out its title.
        ScopedEnv env("LANG", lang);
        TestAppFolder folder;
        folder.linkEngine();
        RecordingMessageService messages;
        CMainFrame frame;
        QVERIFY(frame.Create());
        // Our simulated engine says so after the mode title.
        QCOMPARE(frame.windowTitle(), title + CMainFrame::SimulatedTitleSuffix());
        QVERIFY(frame.GetInstanceParams() != nullptr);
        QVERIFY(frame.GetParamsLibrary() != nullptr);
        // Compares two truths, so each row checks its own direction: true for zh_CN, false for the
        // other two.
        QVERIFY(frame.IsChineseSystem() == title.contains(QStringLiteral("正常")));
    }

    // A half-copied library once made the loader raise SIGBUS at every launch, with no message;
    // one that is there and does not load is named with the loader's reason, and logged.
    void missingParamsLibraryShowsOneMessage_data()
    {
        QTest::addColumn<bool>("halfCopied");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("icon");
        QTest::newRow("absent") << false << QStringLiteral("LoadLibrary for libTallowgate.so failed")
                                << int(MessageIcon::Exclamation);
        // 8 KiB is the 8192 bytes that the test keeps of the built library. The file is therefore
        // present but not whole, and must get the loader message instead of the one for an absent
        // file.
        QTest::newRow("cut at 8 KiB") << true
                                      << QStringLiteral("The device maker's library %1 is installed but cannot be "
                                                        "loaded:\nnot a complete library file\nNo device can be "
                                                        "written until it is mended; the simulated engine is not "
                                                        "used in its place.")
                                      << int(MessageIcon::Stop);
    }
    void missingParamsLibraryShowsOneMessage()
    {
        QFETCH(bool, halfCopied);
        QFETCH(QString, message);
        QFETCH(int, icon);
        // The engine is not linked here, so the folder holds no library unless the row puts the
        // cut one there.
        TestAppFolder folder;
        if (halfCopied)
            writeFile(folder.filePath(QStringLiteral("libTallowgate.so")),
                      readAll(QStringLiteral(TW_BIN_DIR "/libTallowgate.so")).left(8192));
        RecordingMessageService messages;
        auto frame = std::make_unique<CMainFrame>();
        QVERIFY(frame->Create());
        // The views are updated and the frame is shown before the messages are counted, so a
        // second message from either step would be caught.
        frame->InitialUpdateAllViews();
        frame->show();
        // Comparing the whole list demands exactly one message. The long text has its %1 filled
        // with the library's path; the text of the absent row has no such place and stays as it
        // is.
        QCOMPARE(messages.texts(), QStringList{message.arg(folder.filePath(QStringLiteral("libTallowgate.so")))});
        QCOMPARE(messages.requests().front().caption, QStringLiteral("Tessellwright 1.7.1.0"));
        QCOMPARE(int(messages.requests().front().icon), icon);
        QCOMPARE(frame->windowTitle(), QStringLiteral("Tessellwright"));
        QVERIFY(frame->GetInstanceParams() == nullptr);
        QVERIFY(frame->GetParamsLibrary() == nullptr);
        // Only the cut library leaves a log file; a library that is simply absent must not create
        // one.
        QCOMPARE(QFile::exists(folder.filePath(QStringLiteral("Tessellwright.log"))), halfCopied);
        QVERIFY(frame->close());
    }

    void libraryWithoutMallocKeepsNoBlockAndIsUnloaded()
    {
        TestAppFolder folder;
        const QString fixture = QStringLiteral(TW_FIXTURE_DIR "/nomalloc/libTallowgate.so");
        QVERIFY(QFile::copy(fixture, folder.filePath(QStringLiteral("libTallowgate.so"))));
        // Path handed to the fixture library through the environment. The file must not exist at
        // the end of the test.
        const QString record = folder.filePath(QStringLiteral("calls.txt"));
        ScopedEnv env("TW_FIXTURE_RECORD", QFile::encodeName(record));
        RecordingMessageService messages;
        {
            CMainFrame frame;
            QVERIFY(frame.Create());
            QCOMPARE(messages.texts(), QStringList{QStringLiteral("LoadLibrary function failed for libTallowgate.so")});
            QVERIFY(frame.GetInstanceParams() == nullptr);
            // The two getters part ways here: no parameter block was obtained, but the library did
            // load and the frame keeps hold of it.
            QVERIFY(frame.GetParamsLibrary() != nullptr);
            QCOMPARE(frame.windowTitle(), QStringLiteral("Tessellwright"));
            QVERIFY(isLoaded(folder.filePath(QStringLiteral("libTallowgate.so"))));
            frame.close();
        }
        QVERIFY(!QFile::exists(record));
        // Asked after the block, because the library has to stay loaded while the frame lives and
        // be released by the time it is destroyed.
        QVERIFY(!isLoaded(folder.filePath(QStringLiteral("libTallowgate.so"))));
    }

    // Locked at start, the records file once held the window for ten seconds and the session went
    // unrecorded without a word.
    void lockedRecordsFileOpensAtOnceAndSaysSoOnTheLeft()
    {
        TestAppFolder folder;
        folder.linkEngine();
        const QString records = folder.filePath(QString::fromLatin1(RecordStore::kFileName));
        {
            // Opened and closed once so that the records file already exists when the lock is
            // taken.
            Recorder recorder;
            QVERIFY(recorder.open({records, folder.filePath(QStringLiteral("ResultStatistic.csv")), QString()}));
            recorder.close();
        }
        // A connection name of its own keeps this one apart from Qt's default connection and from
        // those the frame opens.
        QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        locker.setDatabaseName(records);
        QVERIFY(locker.open());
        // The transaction belongs to the connection, not to the temporary query, so the lock lasts
        // until the ROLLBACK further down.
        QVERIFY(QSqlQuery(locker).exec(QStringLiteral("BEGIN EXCLUSIVE")));

        RecordingMessageService messages;
        {
            CMainFrame frame;
            QElapsedTimer opening;
            opening.start();
            QVERIFY(frame.Create());
            frame.InitialUpdateAllViews();
            frame.show();
            // The time covers Create(), the first update and show() together. Waiting for the lock
            // in any of these steps would push it over 2500 ms.
            QVERIFY2(opening.elapsed() < 2500, qPrintable(QString::number(opening.elapsed())));
            auto* health = frame.findChild<QLabel*>(QStringLiteral("recordsHealthLabel"));
            QVERIFY(health != nullptr);
            // The label may appear only after some events have run, so the check is repeated while
            // the event loop turns.
            QTRY_VERIFY(health->isVisible());
            QCOMPARE(health->text(), QStringLiteral("Records are not being written: the records file is locked by "
                                                    "another program — 0 units waiting"));
            const auto* ready = frame.findChild<QLabel*>(QStringLiteral("statusMessageLabel"));
            QVERIFY(health->x() < ready->x());

            // Nothing is called on the frame after the lock is released: it has to notice by
            // itself and hide the label within ten seconds.
            QVERIFY(QSqlQuery(locker).exec(QStringLiteral("ROLLBACK")));
            QTRY_VERIFY_WITH_TIMEOUT(!health->isVisible(), 10000);
            const QByteArray log = readAll(folder.filePath(CLog::FileName()));
            // Exactly one line for the start of the outage and one for its end, however many
            // attempts were made in between.
            QCOMPARE(log.count("Records are not being written: the records file is locked"), 1);
            QCOMPARE(log.count("Records are being written again."), 1);
            frame.close();
        }
        locker.close();
        // Qt wants no QSqlDatabase object left on a connection when it is removed, so the variable
        // is emptied first.
        locker = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    }

    void idealSizes_data()
    {
        QTest::addColumn<QSize>("client");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("bottom");
        // The smaller part is cut to a whole number first and then multiplied: 400 / 5 = 80 and 4
        // * 80 = 320; 803 / 8 = 100 and 7 * 100 = 700.
        QTest::newRow("400 by 803") << QSize(400, 803) << 80 << 320 << 100 << 700;
        // The order shows here: 1283 / 5 = 256 and 4 * 256 = 1024, whereas 1283 * 4 / 5 would be
        // 1026. Likewise 719 / 8 = 89 and 7 * 89 = 623. The pixels left over belong to neither
        // part.
        QTest::newRow("odd sizes truncate") << QSize(1283, 719) << 256 << 1024 << 89 << 623;
    }
    void idealSizes()
    {
        QFETCH(QSize, client);
        const auto sizes = CMainFrame::IdealSizes(client.width(), client.height());
        QTEST(sizes.leftWidth, "left");
        QTEST(sizes.rightWidth, "right");
        QTEST(sizes.topHeight, "top");
        QTEST(sizes.bottomHeight, "bottom");
    }

    void resizeKeepsProportionsAndLeavesMinimisedAlone()
    {
        TestAppFolder folder;
        folder.linkEngine();
        RecordingMessageService messages;
        CMainFrame frame;
        QVERIFY(frame.Create());
        frame.resize(1000, 800);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        // Share of the left pane in the two panes alone; the width of the splitter bar is not in
        // the sum.
        auto leftShare = [&] {
            const QList<int> sizes = frame.GetOuterSplitter()->sizes();
            return double(sizes[0]) / (sizes[0] + sizes[1]);
        };
        QVERIFY(qAbs(leftShare() - 0.2) < 0.02);
        // The package form never gets less than its minimum of 80 pixels.
        const int height = frame.GetOuterSplitter()->height();
        // The larger value counts: a height of 600 gives 75, so 80 applies, while 720 gives 90.
        // Three pixels are allowed for the splitter's own rounding.
        QVERIFY(qAbs(frame.GetInnerSplitter()->sizes()[0] - qMax(80, height / 8)) <= 3);

        // A dragged bar keeps its place until the next resize...
        frame.GetOuterSplitter()->setSizes({500, 500});
        // Minimised before the resize, so the new size reaches a minimised frame and must leave
        // the dragged half-and-half split alone.
        frame.setWindowState(Qt::WindowMinimized);
        frame.resize(900, 700);
        QVERIFY(qAbs(leftShare() - 0.5) < 0.05);
        // ...and a restored window gets its proportions back.
        frame.setWindowState(Qt::WindowNoState);
        frame.resize(1000, 800);
        // Leaving the minimised state can take a few events, hence the repeated check.
        QTRY_VERIFY(qAbs(leftShare() - 0.2) < 0.02);
        frame.close();
    }

    void shutdownRemovesTempFolder()
    {
        TestAppFolder folder;
        folder.linkEngine();
        QDir app(folder.path());
        QVERIFY(app.mkpath(QStringLiteral("temp/a/b")));
        QFile file(folder.filePath(QStringLiteral("temp/a/b/image.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner));
        // Deleting a file needs write permission on its folder, and the owner has none here.
        // Shutdown must therefore restore permissions on the way down before it can remove the
        // tree.
        QVERIFY(QFile::setPermissions(folder.filePath(QStringLiteral("temp/a/b")), QFile::ReadOwner | QFile::ExeOwner));
        RecordingMessageService messages;
        {
            CMainFrame frame;
            QVERIFY(frame.Create());
            frame.show();
            // close() gives true only if the frame accepted it, so this also shows that nothing
            // held the shutdown back.
            QVERIFY(frame.close());
        }
        QVERIFY(!app.exists(QStringLiteral("temp")));
        QVERIFY(messages.requests().isEmpty());
    }

    // Having no temp folder is the ordinary case and must not be reported as a failed removal.
    void shutdownWithoutTempFolderShowsNothing()
    {
        TestAppFolder folder;
        folder.linkEngine();
        RecordingMessageService messages;
        {
            CMainFrame frame;
            QVERIFY(frame.Create());
            QVERIFY(frame.close());
        }
        QVERIFY(messages.requests().isEmpty());
    }

    void pathsFollowTheApplicationFolder()
    {
        TestAppFolder folder;
        folder.linkEngine();
        RecordingMessageService messages;
        // Create() is not called: the folder and the settings path have to be known from
        // construction on, and the user name is still empty.
        CMainFrame frame;
        QCOMPARE(frame.GetAppFolder(), QDir::cleanPath(folder.path()));
        QCOMPARE(frame.GetSettingsPath(), QDir::cleanPath(folder.path()) + QStringLiteral("/Tessellwright.ini"));
        QCOMPARE(frame.GetCurrentUser(), QString());
    }
};

QTEST_MAIN(TestMainFrame)
#include "tst_mainframe.moc"
