// The station's own rules without a second process: the lock held by one holder refuses the
// next, an unpacked tree stays the group's, and RAR is offered only when 7-Zip reads it.

#include "support/TestSupport.h"

#include "app/CMainFrame.h"
#include "core/AppPaths.h"
#include "core/ArchiveFormats.h"
#include "core/StationLock.h"
#include "monitor/CFileProcessView.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

// Checks three things a shared station depends on: who may hold its lock, which modes an unpacked
// tree ends up with, and whether RAR packages are accepted. The lock slots use two StationLock
// objects in one process in place of two running copies, or hand one lock to a main frame and
// press its start button. Slots ending in _data supply rows to the slot of the same name; Qt Test
// runs that slot once per row, so column names and types must match its QFETCH lines. Where a
// frame is used, the recording services are declared before it and so outlive it.
class TestStation : public QObject {
    Q_OBJECT
private slots:
    void secondHolderIsToldWhoHoldsTheStation()
    {
        TestAppFolder folder;
        StationLock first;
        QCOMPARE(first.acquire(folder.path()), StationLock::Result::Acquired);
        StationLock second;
        QCOMPARE(second.acquire(folder.path()), StationLock::Result::Busy);
        QCOMPARE(second.holder(), StationLock::currentUser());
        QVERIFY(qAbs(second.since().secsTo(first.since())) <= 1);
        // Built from what the refused lock learnt, not from the first one, so it also shows that a
        // Busy answer leaves holder and time readable.
        const QString text = StationLock::alreadyRunningMessage(second.holder(), second.since());
        QVERIFY(text.startsWith(QStringLiteral("Tessellwright is already running on this station.\n")));
        QVERIFY(text.contains(second.since().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));

        // Released with its holder: a crashed copy never keeps the station.
        first.release();
        // The same object that was refused tries again: Busy is not final, and a lock can be
        // retried once the holder has let go.
        QCOMPARE(second.acquire(folder.path()), StationLock::Result::Acquired);
    }

    // A link planted as the lock file once made the next start cut the records file to 31 bytes;
    // a lock that could not be opened let two copies run and wreck each other's files.
    void lockFileThatIsNoPlainFileIsNeverTaken_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to the records") << QStringLiteral("link");
        QTest::newRow("dangling link") << QStringLiteral("dangling");
        QTest::newRow("link loop") << QStringLiteral("loop");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
        QTest::newRow("folder") << QStringLiteral("folder");
    }
    void lockFileThatIsNoPlainFileIsNeverTaken()
    {
        QFETCH(QString, kind);
        TestAppFolder folder;
        const QString records = folder.filePath(QStringLiteral("Tessellwright.db"));
        writeFile(records, "records that must stay whole");
        const QString lockPath = folder.filePath(StationLock::fileName());
        // Any kind not named here falls through to the folder case, so a new row needs its own
        // branch before the last else. The loop is a link to itself, which the system refuses to
        // resolve. Opening a FIFO in one direction normally waits for the other end, so an acquire
        // that waited would hang its row instead of failing it.
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(records, lockPath));
        else if (kind == QLatin1String("dangling"))
            QVERIFY(QFile::link(folder.filePath(QStringLiteral("nothing here")), lockPath));
        else if (kind == QLatin1String("loop"))
            QVERIFY(QFile::link(lockPath, lockPath));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(lockPath).constData(), 0664), 0);
        else
            QVERIFY(QDir().mkpath(lockPath));
        StationLock lock;
        // Unavailable is kept apart from Busy: here nobody holds the station, so there is no
        // holder to name.
        QCOMPARE(lock.acquire(folder.path()), StationLock::Result::Unavailable);
        // Only the start of the message is fixed; what follows the path is left open, since the
        // cause differs from row to row.
        QVERIFY2(lock.unavailableMessage().startsWith(QStringLiteral("cannot take the station lock: ") + lockPath),
                 qPrintable(lock.unavailableMessage()));
        QCOMPARE(readAll(records), QByteArray("records that must stay whole"));
        // Creating a file through the dangling link would make its target appear, so the target's
        // absence shows the link was not followed that way.
        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("nothing here"))));
    }

    // Removed or replaced while held, the lock guards nothing: a second copy could start beside.
    void lockFileRemovedOrReplacedWhileHeldRefusesTheNextStart_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("deleted") << false;
        QTest::newRow("replaced") << true;
    }
    void lockFileRemovedOrReplacedWhileHeldRefusesTheNextStart()
    {
        QFETCH(bool, replaced);
        TestAppFolder folder;
        // The engine libraries, a package and the setting that names it are in place before the
        // frame is created, to leave the lock as the one reason for refusal; the messages are
        // compared as a whole list below.
        folder.link(QStringLiteral(TW_BIN_DIR "/libTallowgate.so"), QStringLiteral("libTallowgate.so"));
        folder.link(QStringLiteral(TW_BIN_DIR "/libFerrowind.so"), QStringLiteral("libFerrowind.so"));
        writeFile(folder.filePath(QStringLiteral("package.zip")), "package");
        writeFile(folder.filePath(QStringLiteral("Tessellwright.ini")),
                  "[Package_Setting]\nPackage_File=" +
                      QFile::encodeName(folder.filePath(QStringLiteral("package.zip"))) + "\n");
        RecordingMessageService messages;
        StationLock lock;
        QCOMPARE(lock.acquire(folder.path()), StationLock::Result::Acquired);
        QVERIFY(lock.stillHeld());
        CMainFrame frame;
        QVERIFY(frame.Create());
        frame.InitialUpdateAllViews();
        // The frame is given only the lock's address. The lock is declared first and so is
        // destroyed after the frame, even when a failed check returns early.
        frame.GetStation().setStationLock(&lock);
        QVERIFY(frame.GetStation().stationLockProblem().isEmpty());

        QVERIFY(QFile::remove(lock.path()));
        if (replaced)
            writeFile(lock.path(), "someone else\n");
        // On Linux a removed file lives on for whoever has it open, so an open handle alone would
        // not show the loss. The replaced row adds that finding some file at the path is not
        // enough either: it has to be the one that was locked.
        QVERIFY(!lock.stillHeld());
        frame.GetPackageForm()->findChild<QPushButton*>(QStringLiteral("startButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!frame.GetPackageForm()->IsStarting(), 60000);
        const QString refusal = QStringLiteral("The station lock %1 was removed or replaced while Tessellwright ran, "
                                               "the download cannot start.\nClose Tessellwright and start it again!")
                                    .arg(lock.path());
        QCOMPARE(messages.texts(), QStringList{refusal});
        QVERIFY(!frame.GetPackageForm()->Run().running());
        frame.GetStation().setStationLock(nullptr);
    }

    void missingFolderLeavesTheStationUnlocked()
    {
        TestAppFolder folder;
        StationLock lock;
        QCOMPARE(lock.acquire(folder.filePath(QStringLiteral("gone"))), StationLock::Result::Unavailable);
    }

    void unpackedTreeStaysRemovableByTheGroup()
    {
        // Modes as 7-Zip restores them from an archive, which the umask cannot widen.
        TestAppFolder folder;
        const QDir tree(folder.filePath(QStringLiteral("TempPackage")));
        QVERIFY(tree.mkpath(QStringLiteral("images/private")));
        writeFile(tree.filePath(QStringLiteral("images/boot.bin")), "image");
        // Uses lstat, so a link would report its own mode and not its target's. A path that cannot
        // be read gives 0, which matches none of the modes expected inside the tree.
        const auto mode = [](const QString& path) {
            struct stat status {};
            return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0u;
        };
        QVERIFY(::chmod(QFile::encodeName(tree.filePath(QStringLiteral("images"))).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(tree.filePath(QStringLiteral("images/private"))).constData(), 0700) == 0);
        QVERIFY(::chmod(QFile::encodeName(tree.filePath(QStringLiteral("images/boot.bin"))).constData(), 0644) == 0);
        // chmod follows links, so a walk that treated this one like a plain file would reach
        // outside the tree.
        QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), tree.filePath(QStringLiteral("images/link"))));

        AppPaths::shareWithGroup(tree.path());
        // The group gains what the owner has and the others' bits stay: 0755 becomes 0775, 0700
        // becomes 0770 with others still shut out, and 0644 becomes 0664 with no execute bit
        // added.
        QCOMPARE(mode(tree.filePath(QStringLiteral("images"))), 0775u);
        QCOMPARE(mode(tree.filePath(QStringLiteral("images/private"))), 0770u);
        QCOMPARE(mode(tree.filePath(QStringLiteral("images/boot.bin"))), 0664u);
        QCOMPARE(mode(QStringLiteral("/etc/hostname")) & 0020u, 0u);
    }

    void rarCodecIsReadFromSevenZipInfo_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("rar");
        QTest::newRow("free 7-Zip") << QByteArray("Formats:\n  0 C   F    7z  7z\n  0 ....  zip  zip\n"
                                                  "Codecs:\n  0 D  40301 Deflate\n  0 ED 21 LZMA2\n")
                                    << false;
        // Either section is enough: this row has no codecs, the next no formats. Rar5 must count
        // while Rarity must not, so neither a bare prefix test nor a match on the exact word Rar
        // would pass all rows.
        QTest::newRow("rar format row") << QByteArray("Formats:\n  0 ...   Rar  rar r00\n") << true;
        QTest::newRow("rar5 codec row") << QByteArray("Codecs:\n  1 D  40305 Rar5\n") << true;
        QTest::newRow("word inside a name") << QByteArray("Formats:\n  0 ...   Rarity  xyz\n") << false;
    }

    void rarCodecIsReadFromSevenZipInfo()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, rar);
        QCOMPARE(ArchiveFormats::listsRar(output), rar);
    }

    void rarPackageRefusedWithoutCodec()
    {
        TestAppFolder folder;
        folder.linkEngine();
        folder.linkSevenZip();
        // Asked of the 7-Zip linked into the folder, so the expected outcome follows the machine
        // and either branch below may run.
        const bool rar = ArchiveFormats::readsRar(folder.filePath(QStringLiteral("7z")));
        RecordingMessageService messages;
        RecordingFileDialogService dialogs;
        CMainFrame frame;
        frame.Create();
        frame.InitialUpdateAllViews();
        CFileProcessView* form = frame.GetPackageForm();
        const QString chosen = folder.filePath(QStringLiteral("line.rar"));
        writeFile(chosen, "Rar!");
        // Queued before the click, because the dialog is answered while the click is being
        // handled.
        dialogs.answers.enqueue(chosen);
        form->findChild<QPushButton*>(QStringLiteral("browseButton"))->click();

        QCOMPARE(dialogs.requests().size(), 1);
        QCOMPARE(dialogs.requests().first().filter, ArchiveFormats::packageFilter(rar));
        // Checked apart from packageFilter, which the line above uses on both sides: a filter that
        // ignored its argument would pass there but fail here.
        QCOMPARE(dialogs.requests().first().filter.contains(QStringLiteral("*.rar")), rar);
        const QString shown = form->findChild<QPlainTextEdit*>(QStringLiteral("packagePathEdit"))->toPlainText();
        // The chosen path reaches the form even when the filter does not offer RAR, so the form
        // itself has to refuse it, with exactly one message and the path left out of the edit.
        if (rar) {
            QCOMPARE(shown, chosen);
            QVERIFY(messages.texts().isEmpty());
        } else {
            QVERIFY(shown != chosen);
            QCOMPARE(messages.texts(), QStringList{ArchiveFormats::noRarMessage()});
        }
    }
};

// Supplies main with the application object that the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestStation)
#include "tst_station.moc"
