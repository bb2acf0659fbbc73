/*
 * Checks the CSV file that collects one line of download counts for each session. A session goes
 * through open, then addSuccess or addAbort for each finished download, then close, which adds the
 * line. The tests pass no file path: ResultStatistics finds the file through the process's working
 * directory, so a WorkDir has to exist before the first open. Later tests put a folder or a FIFO
 * in the file's place, read the main window's warning label and log, and let a list view write its
 * own session at shutdown.
 */
#include "app/CMainFrame.h"
#include "gui/ElidedLabel.h"
#include "logging/CLog.h"
#include "records/ResultStatistics.h"
#include "tst_devicelist_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

namespace {

// Compared byte for byte, so the CRLF ending is part of the expected format.
const QByteArray kHeaderLine = "LaunchTime,StopTime,DownloadNum,SuccessNum,SuccessRate,SuccessBurnAverageTime\r\n";

// Runs a test body with the working directory in a fresh folder.
class WorkDir {
public:
    // m_old is filled in before the body changes the directory, so it holds the caller's folder.
    WorkDir() : m_old(QDir::currentPath()) { QDir::setCurrent(m_dir.path()); }
    // Runs before m_dir is destroyed, so the process has left the temporary folder by the time
    // that folder is deleted.
    ~WorkDir() { QDir::setCurrent(m_old); }
    QString filePath() const { return m_dir.filePath(QStringLiteral("ResultStatistic.csv")); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_old;
};

QDateTime at(int h, int m, int s)
{
    return QDateTime(QDate(2013, 3, 14), QTime(h, m, s));
}

} // namespace

class TestStatistics : public QObject {
    Q_OBJECT
private slots:
    void countsText_data()
    {
        QTest::addColumn<int>("downloads");
        QTest::addColumn<int>("successes");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // 11 / 12 is 91.666..., shown as 91.67. The average divides by the successes, not the
        // downloads: 387 / 11 = 35.18.
        QTest::newRow("eleven of twelve") << 12 << 11 << qint64(387) << QStringLiteral("12,11,%91.67,35.18s");
        // With no success there is nothing to divide by, and the average has to read 0.00s.
        QTest::newRow("all aborted") << 3 << 0 << qint64(0) << QStringLiteral("3,0,%0.00,0.00s");
        QTest::newRow("all passed") << 2 << 2 << qint64(61) << QStringLiteral("2,2,%100.00,30.50s");
        QTest::newRow("rounds to the nearest hundredth") << 3 << 1 << qint64(2) << QStringLiteral("3,1,%33.33,2.00s");
        QTest::newRow("two thirds") << 3 << 2 << qint64(1) << QStringLiteral("3,2,%66.67,0.50s");
    }
    void countsText()
    {
        QFETCH(int, downloads);
        QFETCH(int, successes);
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(ResultStatistics::countsText(downloads, successes, seconds), text);
    }

    void timeTextHasNoLeadingZeros()
    {
        // The month stands before the day, and 9:05:07 loses the zeros of its minutes and seconds.
        QCOMPARE(ResultStatistics::timeText(at(9, 5, 7)), QStringLiteral("9:5:7 3/14/2013"));
        QCOMPARE(ResultStatistics::timeText(QDateTime(QDate(2024, 12, 1), QTime(17, 40, 2))),
                 QStringLiteral("17:40:2 12/1/2024"));
    }

    void headerOnlyUntilARunFinishesADownload()
    {
        WorkDir dir;
        {
            // This session counts no download, so its close leaves just the header that open
            // wrote.
            ResultStatistics idle;
            idle.open(at(9, 0, 0));
            idle.close(at(9, 30, 0));
        }
        QCOMPARE(readAll(dir.filePath()), kHeaderLine);

        ResultStatistics first;
        first.open(at(9, 5, 7));
        // One success of 30 seconds and one abort give 2 downloads, 1 success, 50.00 percent and a
        // 30.00s average. The second session appends its line without repeating the header.
        first.addSuccess(30);
        first.addAbort();
        first.close(at(17, 40, 2));
        ResultStatistics second;
        second.open(at(18, 0, 0));
        second.addAbort();
        second.close(at(18, 1, 0));
        QCOMPARE(readAll(dir.filePath()), kHeaderLine + "9:5:7 3/14/2013,17:40:2 3/14/2013,2,1,%50.00,30.00s\r\n" +
                                              "18:0:0 3/14/2013,18:1:0 3/14/2013,1,0,%0.00,0.00s\r\n");
    }

    void fileThatCannotBeOpenedIsLeftAlone()
    {
        WorkDir dir;
        // A folder in the file's place cannot be opened for appending, even by root.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("ResultStatistic.csv")));
        ResultStatistics statistics;
        statistics.open(at(9, 0, 0));
        QVERIFY(!statistics.isOpen());
        // Said, so the station can tell the operator where the line goes missing.
        QCOMPARE(statistics.problem(), QStringLiteral("not a plain file"));
        QCOMPARE(statistics.path(), QFileInfo(dir.filePath()).absoluteFilePath());
        // Counting and closing after a failed open must do nothing, and the folder must still
        // stand there afterwards.
        statistics.addSuccess(3);
        statistics.close(at(9, 1, 0));
        QVERIFY(QFileInfo(dir.filePath()).isDir());
    }

    // A window started where the file cannot be written lost the line without a word.
    void theWindowSaysWhenTheFileCannotBeWritten()
    {
        WorkDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("ResultStatistic.csv")));
        TestAppFolder folder;
        folder.linkEngine();
        RecordingMessageService messages;
        const QString expected = QStringLiteral("The statistics file %1 cannot be written (not a plain file): this "
                                                "session adds no line to it.")
                                     .arg(QFileInfo(dir.filePath()).absoluteFilePath());
        {
            CMainFrame frame;
            QVERIFY(frame.Create());
            frame.InitialUpdateAllViews();
            auto* label = frame.findChild<ElidedLabel*>(QStringLiteral("statisticsProblemLabel"));
            QVERIFY(label != nullptr);
            QVERIFY(!label->isHidden());
            QCOMPARE(label->fullText(), expected);
            frame.close();
        }
        QVERIFY(QString::fromLatin1(readAll(folder.filePath(QStringLiteral("Tessellwright.log")))).contains(expected));
        CLog::ResetForTesting();
    }

    void fifoInTheFilesPlaceDoesNotBlockTheOpen()
    {
        WorkDir dir;
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath()).constData(), 0600) == 0);
        ResultStatistics statistics;
        // Nothing reads the FIFO: an open that waited for a reader would never return.
        statistics.open(at(9, 0, 0));
        QVERIFY(!statistics.isOpen());
        statistics.addSuccess(3);
        statistics.close(at(9, 1, 0));
        // It exists but is no regular file, so the FIFO was not replaced.
        QVERIFY(QFileInfo(dir.filePath()).exists());
        QVERIFY(!QFileInfo(dir.filePath()).isFile());
    }

    void theListWritesItsRunAtShutdown()
    {
        // Twelve downloads, eleven passed in 387 seconds in all.
        QString path;
        // Filled inside the block, because the fixture's folder may be gone once the fixture is.
        QByteArray written;
        {
            ViewFixture f;
            path = f.workDir.filePath(QStringLiteral("ResultStatistic.csv"));
            QCOMPARE(readAll(path), kHeaderLine);
            f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
            // 30 to 39 add up to 345, and 42 more makes 387.
            const int seconds[11] = {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 42};
            for (int s : seconds)
                f.post(StageBootRom, StatePassedSuccessfully, QStringLiteral("A"), QString(), 0, f.now - s);
            // The abort raises the downloads to 12, but its 99 seconds must stay out of the
            // average: (387 + 99) / 11 would give 44.18.
            f.post(StageBootRom, StateAbortProcess, QStringLiteral("A"), QString(), 0, f.now - 99);
            // Clearing the list leaves the counts alone.
            f.view->OnClearView();
            f.shutdown();
            written = readAll(path);
        }
        // Header, session line and the empty piece after the last newline make three. Splitting at
        // '\n' leaves the '\r' on the last field.
        const QList<QByteArray> lines = written.split('\n');
        QCOMPARE(lines.size(), 3);
        const QList<QByteArray> fields = lines.at(1).split(',');
        QCOMPARE(fields.size(), 6);
        // The first two fields are the start and stop times, which are left out of the comparison.
        QCOMPARE(fields.mid(2).join(','), QByteArray("12,11,%91.67,35.18s\r"));
        QCOMPARE(lines.at(2), QByteArray());
    }
};

QTEST_MAIN(TestStatistics)
#include "tst_statistics.moc"
