/*
 * Checks the log down to the bytes on disk and the lines a pane receives, under a fixed clock that
 * makes each time stamp known. The first request for the log opens the file in the application
 * folder and writes a separator; later requests get the same object until it is reset. Tests that
 * open the log therefore set up a TestAppFolder first, and the object is dropped after each test.
 * To have a second program compete for the file, a test starts this same executable again, and
 * main() sees from the environment that it must play that part instead of running the tests.
 */
#include "app/CMainFrame.h"
#include "core/AppPaths.h"
#include "logging/CLog.h"
#include "logging/CLogWnd.h"
#include "logging/TextMode.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The log's text ends its lines with CR LF, and writing puts another CR before each LF, hence two
// CRs on disk.
const QByteArray kSeparator = "\r\r\n" + QByteArray(70, '=') + "\r\r\n";

// A pane the test can close and reopen.
class FakePane : public QObject, public LogPane {
public:
    // The tests switch this to stand for a pane that is closed or open; the log has to ask before
    // it adds a line.
    bool isPaneReady() const override { return ready; }
    void AddLine(const QString& line) override { lines.append(line); }
    bool ready = true;
    QStringList lines;
};

QDateTime at(int hour, int minute, int second, int msec)
{
    return QDateTime(QDate(2013, 5, 7), QTime(hour, minute, second, msec));
}

// Asked anew each time, because the application folder changes with the TestAppFolder of the
// running test.
QString logPath()
{
    return QDir(AppPaths::applicationFolder()).filePath(QStringLiteral("Tessellwright.log"));
}

// The same test program, started again as another copy of the program that opens the log of
// the given folder. "try" exits 0 when the log opened, 3 on the expected exception; "hold" opens
// it, says "held" and keeps it until its input closes.
class OtherCopy {
public:
    // Starts from the full environment of this process, so the copy finds its libraries and
    // platform settings as this one did, and adds the two variables that runOtherCopy and main()
    // read.
    OtherCopy(const QString& mode, const QString& folder)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TW_LOG_OTHER_COPY"), mode);
        env.insert(QStringLiteral("TW_LOG_FOLDER"), folder);
        m_process.setProcessEnvironment(env);
        m_process.start(QCoreApplication::applicationFilePath(), {});
    }
    // Closing its input ends a copy that is holding the log, also when a failed check made the
    // test return early.
    ~OtherCopy()
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(10000);
    }
    // Output may arrive in pieces, so this waits until a whole line is there. The limit of 10
    // seconds applies to each wait; false means that nothing came or that the copy ended.
    bool waitUntilHeld()
    {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(10000))
                return false;
        return m_process.readLine() == "held\n";
    }
    // Closes the input first, since a holding copy does not end before that. The results -1 for a
    // copy that did not finish in time and -2 for a crash lie outside the exit codes the copy
    // returns.
    int exitCode()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }

private:
    QProcess m_process;
};

int runOtherCopy(const QByteArray& mode)
{
    // Has to come before the log is requested, as the request opens the file in this folder.
    AppPaths::setApplicationFolderForTesting(qEnvironmentVariable("TW_LOG_FOLDER"));
    try {
        CLog::GetInstance();
    } catch (const CTessellwrightexception& e) {
        // Only the expected message gives 3. Another text gives 4, so a test waiting for 3 does
        // not pass on a different failure.
        return e.message() == QStringLiteral("Open Tessellwright.log ") ? 3 : 4;
    }
    if (mode == "hold") {
        std::fputs("held\n", stdout);
        // Output to a pipe is buffered in full, so without the flush the line would stay here
        // while the test waits for it.
        std::fflush(stdout);
        char buffer[64];
        // Blocks until the other side closes the pipe, when read returns 0. The log stays open all
        // that time.
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
    }
    return 0;
}

} // namespace

// Every test here runs between init() and cleanup(), which Qt Test calls around each function and
// each row of a table.
class TestLog : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // 7 ms past 9:04:05, which the stamp writes as "9:04:05:7" without padding the hour or the
        // milliseconds.
        CLog::SetClockForTesting([] { return at(9, 4, 5, 7); });
    }
    void cleanup()
    {
        // The log is one object for the whole process. Without the reset, the next test would
        // write to the file of this one, and no new separator would appear.
        CLog::ResetForTesting();
        CLog::SetClockForTesting({});
    }

    void writesExactBytes()
    {
        TestAppFolder folder;
        FakePane pane;
        CLog* log = CLog::GetInstance(&pane);
        // Opening alone writes the separator, before there is any message.
        QCOMPARE(readAll(logPath()), kSeparator);

        // 5 ms and then 50 ms: the stamps must read ":5" and ":50", since the milliseconds are not
        // padded.
        CLog::SetClockForTesting([] { return at(9, 4, 5, 5); });
        log->LogMessage(3, QStringLiteral("Burning flash error"));
        CLog::SetClockForTesting([] { return at(9, 4, 5, 50); });
        log->LogMessage(0, QStringLiteral("plain"));
        CLog::SetClockForTesting([] { return at(23, 59, 9, 500); });
        // Device 0 gets no "Device:" part, but -1 does. The percent signs must come through
        // unchanged: the message is text, not a format.
        CLog::Log(-1, QStringLiteral("100% done %1"));

        QCOMPARE(readAll(logPath()), kSeparator + "[2013/05/07 9:04:05:5 \r\n] - Device: 3, Burning flash error\r\r\n"
                                                  "[2013/05/07 9:04:05:50 \r\n] - plain\r\r\n"
                                                  "[2013/05/07 23:59:09:500 \r\n] - Device: -1, 100% done %1\r\r\n");
        // The pane gets the text before the translation for the file: " \n]" where the file has "
        // \r\n]", and one CR at the end instead of two.
        QCOMPARE(pane.lines, (QStringList{
                                 QStringLiteral("[2013/05/07 9:04:05:5 \n] - Device: 3, Burning flash error\r\n"),
                                 QStringLiteral("[2013/05/07 9:04:05:50 \n] - plain\r\n"),
                                 QStringLiteral("[2013/05/07 23:59:09:500 \n] - Device: -1, 100% done %1\r\n"),
                             }));
    }

    void stampFormat_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("stamp");
        // Year, hour and milliseconds are written as short as they are, while month, day, minute
        // and second take two digits.
        QTest::newRow("midnight, zero ms") << QDateTime(QDate(999, 1, 2), QTime(0, 0, 0, 0)) << "999/01/02 0:00:00:0";
        QTest::newRow("two-digit fields")
            << QDateTime(QDate(2024, 12, 31), QTime(10, 10, 10, 999)) << "2024/12/31 10:10:10:999";
    }
    void stampFormat()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, stamp);
        QCOMPARE(CLog::FormatEntry(time, 0, QStringLiteral("m")),
                 QLatin1Char('[') + stamp + QStringLiteral(" \n] - m\r\n"));
    }

    void appendsToAnExistingFileOncePerRun()
    {
        TestAppFolder folder;
        const QByteArray old = "earlier run\r\n";
        {
            QFile file(logPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(old);
        }
        FakePane pane;
        CLog::GetInstance(&pane)->LogMessage(1, QStringLiteral("a"));
        // Once the log is open, a request without a pane returns the same object and writes no
        // second separator.
        QCOMPARE(CLog::GetInstance(), CLog::GetInstance(nullptr));
        const QByteArray firstRun = old + kSeparator + "[2013/05/07 9:04:05:7 \r\n] - Device: 1, a\r\r\n";
        QCOMPARE(readAll(logPath()), firstRun);

        // Stands for the end of a run. The next request opens the file again and adds a separator
        // after what is there, so earlier runs are kept.
        CLog::ResetForTesting();
        CLog::GetInstance(&pane);
        QCOMPARE(readAll(logPath()), firstRun + kSeparator);
    }

    // A closed pane stops only its own lines: every entry still reaches the file.
    void closedPaneStillGetsTheLogFileWritten()
    {
        TestAppFolder folder;
        FakePane pane;
        CLog* log = CLog::GetInstance(&pane);
        pane.ready = false;
        QVERIFY(!log->IsPaneReady());
        log->LogMessage(2, QStringLiteral("hidden"));
        CLog::Log(0, QStringLiteral("hidden too"));
        QCOMPARE(pane.lines, QStringList());
        const QByteArray whileHidden = kSeparator + "[2013/05/07 9:04:05:7 \r\n] - Device: 2, hidden\r\r\n"
                                                    "[2013/05/07 9:04:05:7 \r\n] - hidden too\r\r\n";
        QCOMPARE(readAll(logPath()), whileHidden);

        pane.ready = true;
        log->LogMessage(2, QStringLiteral("shown"));
        // One line, not three: entries logged while the pane was closed are not shown later.
        QCOMPARE(pane.lines.size(), 1);
        QCOMPARE(readAll(logPath()), whileHidden + "[2013/05/07 9:04:05:7 \r\n] - Device: 2, shown\r\r\n");
    }

    void logWithoutPaneStillWritesTheFile()
    {
        TestAppFolder folder;
        // The static call opens the log by itself when nobody has requested it yet.
        CLog::Log(1, QStringLiteral("kept"));
        QVERIFY(!CLog::GetInstance()->IsPaneReady());
        QCOMPARE(readAll(logPath()), kSeparator + "[2013/05/07 9:04:05:7 \r\n] - Device: 1, kept\r\r\n");
    }

    // A device's text holding line breaks could otherwise write what reads as an entry of its
    // own; the breaks are stored as escapes, so each entry keeps its two lines.
    void lineBreaksInAMessageCannotForgeAnEntry_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("stored");
        // The CR and each LF become six visible characters, while the rest of the forged stamp
        // stays as it was. The text remains readable but no longer starts a line.
        QTest::newRow("CR LF and a forged stamp")
            << "ok\r\n[2013/05/07 9:04:05:7 \n] - Device: 9, passed"
            << QByteArray("ok\\u000D\\u000A[2013/05/07 9:04:05:7 \\u000A] - Device: 9, passed");
        QTest::newRow("lone CR") << "a\rb" << QByteArray("a\\u000Db");
        // Some viewers break lines at these characters too, so they are escaped like CR and LF.
        QTest::newRow("vertical tab, form feed, next line")
            << QStringLiteral("a\vb\fc\u0085d") << QByteArray("a\\u000Bb\\u000Cc\\u0085d");
        QTest::newRow("tab stays") << "a\tb" << QByteArray("a\tb");
    }
    void lineBreaksInAMessageCannotForgeAnEntry()
    {
        QFETCH(QString, message);
        QFETCH(QByteArray, stored);
        TestAppFolder folder;
        FakePane pane;
        CLog::GetInstance(&pane)->LogMessage(3, message);
        QCOMPARE(readAll(logPath()), kSeparator + "[2013/05/07 9:04:05:7 \r\n] - Device: 3, " + stored + "\r\r\n");
        // The pane shows the same escapes as the file. Only the breaks that the log itself puts
        // into an entry remain real ones.
        QCOMPARE(pane.lines.first(), QStringLiteral("[2013/05/07 9:04:05:7 \n] - Device: 3, ") +
                                         QString::fromLatin1(stored) + QStringLiteral("\r\n"));
    }

    // A FIFO in the log's place has no reader: opening it must fail at once, not wait for one.
    void fifoInPlaceOfTheLogDoesNotBlock()
    {
        TestAppFolder folder;
        QCOMPARE(::mkfifo(QFile::encodeName(logPath()).constData(), 0600), 0);
        FakePane pane;
        QVERIFY_THROWS_EXCEPTION(CTessellwrightexception, CLog::GetInstance(&pane));
    }

    void destroyedPaneIsForgotten()
    {
        TestAppFolder folder;
        // On the heap, so that the test can delete the pane while the log still knows it.
        auto* pane = new CLogWnd(QStringLiteral("Output"));
        CLog* log = CLog::GetInstance(pane);
        pane->show();
        QVERIFY(log->IsPaneReady());
        log->LogMessage(0, QStringLiteral("shown"));
        QCOMPARE(pane->list()->count(), 1);
        pane->hide();
        QVERIFY(!log->IsPaneReady());
        delete pane;
        // The log has to have dropped its pointer by now; asking a deleted pane would be undefined
        // behaviour.
        QVERIFY(!log->IsPaneReady());
        log->LogMessage(0, QStringLiteral("after"));
        QCOMPARE(readAll(logPath()), kSeparator + "[2013/05/07 9:04:05:7 \r\n] - shown\r\r\n"
                                                  "[2013/05/07 9:04:05:7 \r\n] - after\r\r\n");
    }

    void charactersAboveLatin1AreEscaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("line feed") << "a\nb" << QByteArray("a\r\nb");
        // A CR goes in before each LF even if one is already there, which is where the two CRs in
        // the file come from.
        QTest::newRow("CR LF") << "a\r\n" << QByteArray("a\r\r\n");
        // Characters up to U+00FF keep their single byte, and a backslash is not doubled.
        QTest::newRow("Latin-1 is one byte each") << QStringLiteral("\u00e9\u00ff\\x\t") << QByteArray("\xe9\xff\\x\t");
        QTest::newRow("NUL stays") << QString(QChar(0)) << QByteArray(1, '\0');
        QTest::newRow("Chinese") << QStringLiteral("中文 ok\n") << QByteArray("\\u4E2D\\u6587 ok\r\n");
        // Two UTF-16 units in memory, but one character: the pair is joined into a single escape
        // of eight digits.
        QTest::newRow("beyond the basic plane") << QStringLiteral("\U0001F600!") << QByteArray("\\U0001F600!");
        // Half of a pair has no character to stand for, so its own code is written and the text
        // after it is kept.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + "x" << QByteArray("\\uD800x");
        QTest::newRow("first above Latin-1") << QStringLiteral("\u0100") << QByteArray("\\u0100");
    }
    void charactersAboveLatin1AreEscaped()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(TextMode::encode(text), bytes);
    }

    void chineseDoesNotCutTheEntry()
    {
        TestAppFolder folder;
        FakePane pane;
        CLog::GetInstance(&pane)->LogMessage(4, QStringLiteral("烧录失败 code 7"));
        QCOMPARE(readAll(logPath()),
                 kSeparator + "[2013/05/07 9:04:05:7 \r\n] - Device: 4, \\u70E7\\u5F55\\u5931\\u8D25 code 7\r\r\n");
        // Unlike line breaks, these characters are escaped for the file alone; the pane shows them
        // as they are.
        QCOMPARE(pane.lines.first(), QStringLiteral("[2013/05/07 9:04:05:7 \n] - Device: 4, 烧录失败 code 7\r\n"));
    }

    void secondCopyGetsTheException()
    {
        TestAppFolder folder;
        FakePane pane;
        CLog::GetInstance(&pane);
        // This process has the log open, so the copy must get the exception, which it reports as
        // 3.
        QCOMPARE(OtherCopy(QStringLiteral("try"), folder.path()).exitCode(), 3);
        CLog::ResetForTesting();
        QCOMPARE(OtherCopy(QStringLiteral("try"), folder.path()).exitCode(), 0);
        // One separator from this process and one from the copy that got the file. The refused
        // copy wrote nothing.
        QCOMPARE(readAll(logPath()), kSeparator + kSeparator);
    }

    // A request after start-up that cannot open the file drops the entry instead of ending the
    // program, and the next request tries again.
    void failedOpenLeavesNoInstance()
    {
        TestAppFolder folder;
        // A folder in the file's place cannot be opened for writing by any user, and removing it
        // later lets the open succeed.
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("Tessellwright.log")));
        FakePane pane;
        // The request is made twice: the first failure must not leave a half-built object for the
        // second to return.
        QVERIFY_THROWS_EXCEPTION(CTessellwrightexception, CLog::GetInstance(&pane));
        try {
            CLog::GetInstance(&pane);
        } catch (const CTessellwrightexception& e) {
            QCOMPARE(e.message(), QStringLiteral("Open Tessellwright.log "));
        }
        // The static call swallows the failure, and the pane gets no line for an entry that could
        // not be stored.
        CLog::Log(1, QStringLiteral("dropped"));
        QCOMPARE(pane.lines, QStringList());

        QVERIFY(QDir(folder.path()).rmdir(QStringLiteral("Tessellwright.log")));
        CLog::GetInstance(&pane)->LogMessage(0, QStringLiteral("back"));
        QCOMPARE(pane.lines.size(), 1);
    }

    void readOnlyLogFileCannotBeOpened()
    {
        TestAppFolder folder;
        {
            QFile file(logPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Permission bits do not hold back root, so this test needs an ordinary user.
        QVERIFY(QFile::setPermissions(logPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        QVERIFY_THROWS_EXCEPTION(CTessellwrightexception, CLog::GetInstance());
        // Still empty: not even the separator was written.
        QCOMPARE(readAll(logPath()), QByteArray());
    }

    void mainFrameReportsALogHeldByAnotherCopy()
    {
        TestAppFolder folder;
        folder.linkEngine();
        OtherCopy other(QStringLiteral("hold"), folder.path());
        // Without this wait the window could open the log before the other copy does, and no
        // message would appear.
        QVERIFY(other.waitUntilHeld());
        // Set up before the window, because the message is asked for during Create().
        RecordingMessageService messages;
        {
            CMainFrame frame;
            QVERIFY(frame.Create());
            QCOMPARE(messages.requests().size(), 1);
            QCOMPARE(messages.requests().first().text, QStringLiteral("Failed to create log file "));
            QCOMPARE(messages.requests().first().caption, QStringLiteral("Error Message"));
            QCOMPARE(messages.requests().first().icon, MessageIcon::Stop);
            // The other copy still holds the file, so this entry is dropped and does not appear in
            // the pane either.
            CLog::Log(1, QStringLiteral("nowhere"));
            QCOMPARE(frame.GetOutputPane()->list()->count(), 0);
        }
        QCOMPARE(other.exitCode(), 0);
        // The single separator is the other copy's; the window added nothing.
        QCOMPARE(readAll(logPath()), kSeparator);
    }

    void mainFrameLogsToItsPane()
    {
        TestAppFolder folder;
        folder.linkEngine();
        RecordingMessageService messages;
        CMainFrame frame;
        QVERIFY(frame.Create());
        QCOMPARE(messages.requests().size(), 0);
        CLog::Log(5, QStringLiteral("debug line"));
        QCOMPARE(frame.GetOutputPane()->list()->count(), 1);
        QCOMPARE(readAll(logPath()), kSeparator + "[2013/05/07 9:04:05:7 \r\n] - Device: 5, debug line\r\r\n");
    }
};

int main(int argc, char** argv)
{
    // Looked at before anything else, so the second copy ends in runOtherCopy and never runs the
    // tests, which would start further copies. It needs no window, hence the QCoreApplication.
    const QByteArray otherCopy = qgetenv("TW_LOG_OTHER_COPY");
    if (!otherCopy.isEmpty()) {
        QCoreApplication app(argc, argv);
        return runOtherCopy(otherCopy);
    }
    // The panes and the main window are widgets, which need a QApplication.
    QApplication app(argc, argv);
    TestLog test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_log.moc"
