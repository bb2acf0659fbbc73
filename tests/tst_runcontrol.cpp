/*
 * Runs a real main frame through Start and Stop and checks the outcome from outside: the calls
 * that reached the engine, the messages shown, the log, the controls and the folders left on disk.
 * A test builds a Rig, which lays out an application folder with recording libraries and creates
 * the frame over it; the test then queues a file choice, clicks the toggle and waits until the
 * session has left its starting phase. The recording libraries write their calls to record.txt, so
 * the order of the engine calls can be compared as plain text. Libraries and scripts must be in
 * place before the press that uses them, and answers must be queued before the click that asks for
 * them.
 */
#include "app/CMainFrame.h"
#include "core/ProfileFile.h"
#include "engine/EngineCallback.h"
#include "fixtures/package/PackageFixtures.h"
#include "logging/CLog.h"
#include "monitor/CFileProcessView.h"
#include "monitor/CTessellwrightView.h"
#include "session/DownloadSession.h"
#include "support/BoardSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "workinfo/CWorkInfoView.h"
#include "workinfo/WorkInfoEvents.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <sys/stat.h>

using namespace PackageFixtures;

namespace {

// Reads the whole file into memory and gives 64 lower-case hex digits, the form in which the run
// reports its own hash, so the two can be compared directly.
QString sha256Of(const QString& path)
{
    return QString::fromLatin1(QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256).toHex());
}

// The first bytes of a built library, as a copy cut short leaves it.
QByteArray cutLibrary(const char* name)
{
    // An ELF header lies at the very start, so the result still begins like a library while the
    // parts its header points to are missing. left() returns everything when there is less, so the
    // library has to be larger than 8192 bytes for the cut to be real.
    return readAll(QStringLiteral(TW_BIN_DIR "/") + QLatin1String(name)).left(8192);
}

// A call line with the private copy of a package put back where the package lies: the engine is
// handed the copy that was hashed, under the package's own name.
QString withoutCopyFolder(QString line)
{
    // Matches just the folder with a dot and six characters: "/app/TempPackage.Ab12Cd/fw.zip"
    // becomes "/app/fw.zip", while the unpack folder "/app/TempPackage/" stays as it is.
    static const QRegularExpression copyFolder(QStringLiteral("/TempPackage\\.[^/]{6}/"));
    return line.replace(copyFolder, QStringLiteral("/"));
}

// Asks the loader whether the library is in the process at this moment, without bringing it in:
// RTLD_NOLOAD yields a handle only for a library that is already loaded.
bool isLoaded(const QByteArray& path)
{
    void* handle = ::dlopen(path.constData(), RTLD_LAZY | RTLD_NOLOAD);
    // A handle that was found counts as one more reference. It has to be closed again, or the
    // probe itself would keep the library loaded and a later check for its release would fail.
    if (handle == nullptr)
        return false;
    ::dlclose(handle);
    return true;
}

// Watches the work-information view for the platform-information events.
class PlatformInfoSpy : public QObject {
public:
    // In order of arrival, with repeats kept, so a comparison also shows that an event came
    // exactly once.
    QStringList paths;
    // Runs after the path has been appended, so it already finds the new entry in paths. Left
    // empty, it is skipped.
    std::function<void(const QString&)> onEvent;

protected:
    // Records the event on its way to the view and returns false, so the view still receives and
    // handles it. The cast is valid only behind the check of the event type.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == PlatformInfoEvent::kType) {
            const QString path = static_cast<PlatformInfoEvent*>(event)->path();
            paths.append(path);
            if (onEvent)
                onEvent(path);
        }
        return false;
    }
};

// Which libraries the Rig links into the application folder. A test names just what it leaves out,
// as in Rig({.sevenZip = false}), and then either does without it or puts its own file in that
// place.
struct RigOptions {
    bool params = true;
    bool engine = true;
    bool sevenZip = true;
};

// A main frame over an application folder holding the recording engine libraries and 7-Zip;
// every engine call lands in record.txt.
class Rig {
public:
    // Sets the scene in a fixed order: environment, library links, frame, first update, then the
    // spy. The two environment variables take their paths from app, which is built earlier because
    // it is declared earlier.
    explicit Rig(RigOptions options = {})
        : m_recordEnv("TW_RECORD_FILE", QFile::encodeName(app.filePath(QStringLiteral("record.txt")))),
          m_watchEnv("TW_RECORD_WATCH", QFile::encodeName(temp()))
    {
        if (options.params)
            app.link(QStringLiteral(TW_FIXTURE_DIR "/recording/libTallowgate.so"), QStringLiteral("libTallowgate.so"));
        // With engine off the place stays free, and a test can still put another libFerrowind.so
        // there after the constructor, since the engine is looked for when Start is pressed.
        if (options.engine)
            app.link(QStringLiteral(TW_FIXTURE_DIR "/recording/libFerrowind.so"), QStringLiteral("libFerrowind.so"));
        if (options.sevenZip)
            app.linkSevenZip();
        frame = std::make_unique<CMainFrame>();
        frame->Create();
        frame->InitialUpdateAllViews();
        form = frame->GetPackageForm();
        // Installed after the first update, so the spy holds only events from what the test does
        // itself.
        frame->GetWorkInfoView()->installEventFilter(&platformInfo);
        // Drops whatever was reported while the frame came up, for instance over a library left
        // out on purpose. The tests compare the complete list of messages and would otherwise find
        // these in it.
        messages.clearRequests();
    }

    // The folder a BLF package is unpacked to. The private copy of an FBF package lies elsewhere,
    // in a folder with a dot and six characters after this name, so a check of temp() says nothing
    // about that copy.
    QString temp() const { return app.filePath(QStringLiteral("TempPackage")); }
    QPushButton* startButton() const { return form->findChild<QPushButton*>(QStringLiteral("startButton")); }
    QPushButton* browseButton() const { return form->findChild<QPushButton*>(QStringLiteral("browseButton")); }

    // The answer goes into the queue first, because the click asks for a file before it returns.
    void browse(const QString& path)
    {
        dialogs.answers.enqueue(path);
        browseButton()->click();
    }
    // A BLF package built by the real 7-Zip.
    QString blfPackage(const QList<TreeFile>& files = {{"PlatformInfo.ini", "[p]"}, {"fw/image.blf", "[x]"}})
    {
        // The blank and the umlaut in the name take every use of this package through quoting and
        // file name encoding. The path is the same on each call within a Rig, and an empty result
        // means that the archive could not be built.
        const QString archive = app.filePath(QStringLiteral("BLF Paket ü.zip"));
        if (!makeArchive(app.path(), archive, QStringLiteral("zip"), files))
            return QString();
        return archive;
    }
    // Presses the toggle and waits until the Start it began has ended.
    void press()
    {
        // The same button starts and stops. After a Stop the session is not starting, so the wait
        // ends at once; a test that wants to act in the middle of a Start has to click the button
        // itself.
        startButton()->click();
        waitForStart();
    }
    // Keeps the event loop turning for up to 60 seconds, so the session can go from step to step
    // meanwhile. On a timeout the macro marks the test as failed but returns only from this
    // function; the calling test goes on.
    void waitForStart() { QTRY_VERIFY_WITH_TIMEOUT(!frame->GetSession().starting(), 60000); }

    // One entry for each engine call, oldest first. Read as UTF-8, since the calls carry package
    // paths with umlauts. An empty list is how the tests see that the engine was never called.
    QStringList record() const
    {
        return QString::fromUtf8(readAll(app.filePath(QStringLiteral("record.txt"))))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Called between two Starts, so that the next comparison begins with an empty record.
    void clearRecord() const { QFile::remove(app.filePath(QStringLiteral("record.txt"))); }
    // Turns each byte into one character, unlike record(), so searches in the log should keep to
    // ASCII text.
    QString log() const { return QString::fromLatin1(readAll(app.filePath(QStringLiteral("Tessellwright.log")))); }
    QAction* command(int id) const
    {
        // Builds the object name from the number, so 57600 looks for "command57600Action", among
        // the frame's direct children only. The result is null when there is no such action.
        return frame->findChild<QAction*>(QStringLiteral("command%1Action").arg(id), Qt::FindDirectChildrenOnly);
    }
    // Writes the package and its pin to the settings file and then has the form read them again;
    // without that update the form would go on with what it read when the frame was created. The
    // hash is written as given, so a test can add blanks or capitals.
    void lockTo(const QString& package, const QString& sha256)
    {
        const QString ini = frame->GetSettingsPath();
        ProfileFile::writeText(ini, QStringLiteral("Package_Setting"), QStringLiteral("Package_File"), package);
        ProfileFile::writeText(ini, QStringLiteral("Package_Setting"), QStringLiteral("Locked_Sha256"), sha256);
        form->OnInitialUpdate();
    }
    // What the engine saw in the block's two slots.
    QString blockSlots() const
    {
        // Both addresses are in hexadecimal. The session is cast to QObject first because the
        // engine is given that pointer as its context, and the address of a base class can differ
        // from that of the whole object.
        return QStringLiteral("callback=%1 context=%2")
            .arg(quintptr(&EngineCallback), 0, 16)
            .arg(quintptr(static_cast<QObject*>(&frame->GetSession())), 0, 16);
    }

    // The order of these members matters. app comes first because the environment variables are
    // built from its path, and the frame comes after the services and the spy, so it is destroyed
    // while they still exist.
    TestAppFolder app;
    RecordingMessageService messages;
    RecordingFileDialogService dialogs;
    PlatformInfoSpy platformInfo;
    std::unique_ptr<CMainFrame> frame;
    // Goes away with the frame, so it must not be used after frame.reset().
    CFileProcessView* form = nullptr;

private:
    ScopedEnv m_recordEnv;
    // Names the folder the recording engine looks for when it is terminated; this is where
    // "folder=present" and "folder=absent" in the record come from.
    ScopedEnv m_watchEnv;
};

} // namespace

// A test function builds its own Rig, so settings, records and packages do not pass from one test
// to the next. The log is the exception that cleanup() has to reset.
class TestRunControl : public QObject {
    Q_OBJECT
private slots:
    // Each test's log lives in its own application folder.
    void cleanup() { CLog::ResetForTesting(); }

    // Goes through one full cycle and the beginning of a second, comparing the complete record
    // each time, so an extra, missing or reordered engine call fails the test.
    void blfStartStopAndStartAgain()
    {
        Rig rig;
        const QString package = rig.blfPackage();
        QVERIFY(!package.isEmpty());
        rig.browse(package);
        QVERIFY(rig.startButton()->isEnabled());

        rig.press();
        // The order counts: the image is read from the unpack folder first, then the erase setting
        // is passed, and InitializeBL comes last. The last two calls must see the same callback
        // and context in the block.
        const QStringList started = {QStringLiteral("ReadBLF ") + rig.temp() + QStringLiteral("/fw/image.blf"),
                                     QStringLiteral("SetEraseFlashStatus 0 ") + rig.blockSlots(),
                                     QStringLiteral("InitializeBL ") + rig.blockSlots()};
        QCOMPARE(rig.record(), started);
        QCOMPARE(rig.messages.texts(), QStringList());
        // Exactly one event, and its path lies in the unpack folder, not beside the package.
        QCOMPARE(rig.platformInfo.paths, QStringList{rig.temp() + QStringLiteral("/PlatformInfo.ini")});
        QVERIFY(rig.form->Run().running());
        QVERIFY(rig.form->Run().engineStarted());
        QVERIFY(rig.startButton()->isEnabled());
        QVERIFY(!rig.browseButton()->isEnabled());
        // A null pointer means that each wait cursor set during the Start has been taken back.
        QCOMPARE(QApplication::overrideCursor(), nullptr);

        rig.press();
        // "present" shows the order within a Stop: the engine is terminated while its folder still
        // exists, and the folder is removed afterwards. Closing the window does it the other way
        // round.
        QCOMPARE(rig.record(), started + QStringList{QStringLiteral("TerminateBL folder=present")});
        QVERIFY(!rig.form->Run().running());
        QVERIFY(!rig.form->Run().engineStarted());
        QVERIFY(!QFileInfo::exists(rig.temp()));
        QVERIFY(rig.browseButton()->isEnabled());

        // Stop removed the folder: the next Start unpacks anew.
        rig.clearRecord();
        rig.press();
        QCOMPARE(rig.record(), started);
        QVERIFY(rig.form->Run().running());
    }

    // An FBF package goes to the library without 7-Zip (there is none here) and without a search,
    // as the copy that was hashed: the engine reads what the pin and the records name.
    void fbfStartHandsTheEngineTheBytesItHashed()
    {
        Rig rig({.sevenZip = false});
        // The file name starts with "-x" and holds "$(id)", so it would turn into an option or a
        // shell command if it were ever passed on unquoted. The library has to receive it
        // unchanged.
        const QString package = rig.app.filePath(QStringLiteral("FBF dir ü/-x $(id).zip"));
        QVERIFY(writeTree(rig.app.path(), {{"FBF dir \xc3\xbc/-x $(id).zip", "fbf images"}}));
        rig.browse(package);
        rig.form->findChild<QRadioButton*>(QStringLiteral("fbfRadioButton"))->click();
        rig.press();
        const QStringList record = rig.record();
        // Checked first, because at(0) below needs an entry.
        QCOMPARE(record.size(), 3);
        // Takes the path out of the call and insists on a copy folder with the file name
        // unchanged. The name's dollar sign, brackets and dot are escaped because they have a
        // meaning in a pattern.
        static const QRegularExpression copy(
            QStringLiteral("^DownloadWithPackage (.*/TempPackage\\.[^/]{6}/-x \\$\\(id\\)\\.zip)$"));
        const QRegularExpressionMatch handed = copy.match(record.at(0));
        QVERIFY2(handed.hasMatch(), qPrintable(record.at(0)));
        // The run names the copy's folder as its package source, so the records and the engine
        // refer to the same file.
        QCOMPARE(QFileInfo(handed.captured(1)).absolutePath(),
                 QFileInfo(rig.form->Run().packageSource()).absolutePath());
        QCOMPARE(readAll(handed.captured(1)), QByteArray("fbf images"));
        QCOMPARE(record.mid(1), QStringList({QStringLiteral("SetEraseFlashStatus 0 ") + rig.blockSlots(),
                                             QStringLiteral("InitializeBL ") + rig.blockSlots()}));
        QCOMPARE(rig.messages.texts(), QStringList());
        // An FBF package is not unpacked, so this folder must not appear even though the run is
        // under way.
        QVERIFY(!QFileInfo::exists(rig.temp()));
        QVERIFY(rig.form->Run().running());
        // The engine reads the copy while it runs; Stop lets it go.
        rig.press();
        QVERIFY(!QFileInfo::exists(handed.captured(1)));
    }

    // A release published over the package between its hash and its unpack once reached the
    // devices under the pinned package's SHA-256.
    void packageSwappedAfterItsHashIsNeverFlashed()
    {
        Rig rig({.sevenZip = false});
        // The two packages differ only in the content of the image, which later tells from which
        // of them the unpacked file came.
        const QString package = rig.blfPackage({{"PlatformInfo.ini", "[p]"}, {"fw/image.blf", "[pinned]"}});
        const QString other = rig.app.filePath(QStringLiteral("other.zip"));
        QVERIFY(makeArchive(rig.app.path(), other, QStringLiteral("zip"),
                            {{"PlatformInfo.ini", "[p]"}, {"fw/image.blf", "[other]"}}));
        // Taken before the swap. Afterwards the same path leads to the other package.
        const QString pinned = sha256Of(package);
        rig.lockTo(package, pinned);
        // 7-Zip starts only after the hash: the swap lands exactly in between.
        QVERIFY(writeSevenZipScript(rig.app.path(), "mv -f '" + QFile::encodeName(other) + "' '" +
                                                        QFile::encodeName(package) + "'\nexec '" +
                                                        QFile::encodeName(sevenZip()) + "' \"$@\"\n"));
        // The script's mv puts a different file under the package's path, while the old file lives
        // on for whoever has it open. Its exec then runs the real 7-Zip with unchanged arguments,
        // so opening the path anew would unpack "[other]" and reading on from the open file gives
        // "[pinned]".
        rig.press();
        QVERIFY(rig.form->Run().running());
        // The swap did happen: the path now holds the other package.
        QVERIFY(!QFileInfo::exists(other));
        QVERIFY(sha256Of(package) != pinned);
        QCOMPARE(readAll(rig.temp() + QStringLiteral("/fw/image.blf")), QByteArray("[pinned]"));
        QCOMPARE(rig.form->Run().packageSha256(), pinned);
        QCOMPARE(rig.messages.texts(), QStringList());
    }

    // The hash and 7-Zip read the package at the same time: bytes written into it meanwhile (a
    // copy still arriving) could make what was unpacked differ from what was hashed.
    void packageWrittenWhileReadIsRefused()
    {
        Rig rig({.sevenZip = false});
        const QString package = rig.blfPackage();
        // The loop leaves the last argument in "last", which is the archive. The four bytes of
        // "more" are appended in place, so the open file itself grows, whereas a rename would
        // leave it untouched.
        QVERIFY(writeSevenZipScript(rig.app.path(), "for a in \"$@\"; do last=\"$a\"; done\n"
                                                    "printf 'more' >> \"$last\"\nexec '" +
                                                        QFile::encodeName(sevenZip()) + "' \"$@\"\n"));
        rig.browse(package);
        rig.press();
        QVERIFY(!rig.form->Run().running());
        QCOMPARE(rig.messages.texts(),
                 QStringList{QStringLiteral("The package %1 changed while it was being read: nothing was started.\n"
                                            "Please start again once the package is complete!")
                                 .arg(package)});
        QCOMPARE(rig.record(), QStringList());
        // Proves that the append reached the package itself and the refusal was not caused by
        // something else.
        QVERIFY(readAll(package).endsWith("more"));
        // The toggle stays usable, because the same path can hold a complete package a moment
        // later.
        QVERIFY(rig.startButton()->isEnabled());
    }

    // A FIFO blocked the Start for good and a device such as /dev/zero was hashed without end.
    void packageThatIsNoPlainFileIsRefusedBeforeAnyRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
        QTest::newRow("device") << QStringLiteral("device");
        QTest::newRow("folder") << QStringLiteral("folder");
    }
    void packageThatIsNoPlainFileIsRefusedBeforeAnyRead()
    {
        QFETCH(QString, kind);
        Rig rig;
        // Not const, since the device row replaces the path with one outside the application
        // folder.
        QString package = rig.app.filePath(QStringLiteral("line.zip"));
        // The FIFO has no writer, so opening it for reading would wait for one, and /dev/zero
        // never reaches an end. The type of the file therefore has to be known before it is read.
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(package).constData(), 0600), 0);
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(package));
        else
            package = QStringLiteral("/dev/zero");
        rig.browse(package);
        rig.press();
        QCOMPARE(rig.messages.texts(),
                 QStringList{QStringLiteral("The package %1 is not a regular file (a folder, a pipe or a device).\n"
                                            "Please choose a package file!")
                                 .arg(package)});
        QVERIFY(!rig.form->Run().running());
        QCOMPARE(rig.record(), QStringList());
        QVERIFY(!QFileInfo::exists(rig.temp()));
    }

    // A failed Stop still ends the run from the program's point of view, but the unpack folder
    // stays behind, and the next Start has to clear it away.
    void failedTerminateKeepsTheFolderUntilTheNextStart()
    {
        Rig rig;
        rig.browse(rig.blfPackage());
        {
            // In force for both presses: the Start succeeds, because only TerminateBL is told to
            // fail, and the Stop then fails. The block ends before the third press so that the
            // later run is not affected.
            ScopedEnv fail("TW_RECORD_FAIL", "TerminateBL");
            rig.press();
            rig.press();
        }
        QCOMPARE(rig.messages.texts(), QStringList{QStringLiteral("TerminateBL failed")});
        QCOMPARE(rig.messages.requests().first().caption, QString::fromLatin1(kApplicationTitle));
        QVERIFY(!rig.form->Run().running());
        // Cleared in spite of the failure, so the next press is taken as a Start and not as
        // another Stop.
        QVERIFY(!rig.form->Run().engineStarted());
        QVERIFY(QFileInfo::exists(rig.temp()));

        // A marker that is in no package. If it is gone after the next Start, the folder was
        // emptied first and not just unpacked over.
        QVERIFY(writeTree(rig.temp(), {{"left-over.blf", "[x]"}}));
        rig.clearRecord();
        rig.press();
        // Still the one message from the failed Stop, so the new Start added none.
        QCOMPARE(rig.messages.texts().size(), 1);
        QVERIFY(!QFileInfo::exists(rig.temp() + QStringLiteral("/left-over.blf")));
        QCOMPARE(rig.record().last(), QStringLiteral("InitializeBL ") + rig.blockSlots());
        QVERIFY(rig.form->Run().engineStarted());
    }

    void closingDuringARunRemovesTheFolderBeforeTheEngineStops()
    {
        Rig rig;
        rig.browse(rig.blfPackage());
        rig.press();
        QVERIFY(rig.form->Run().engineStarted());
        rig.frame->close();
        // "absent" shows that the folder was already gone when the engine was terminated, the
        // reverse of the order in a Stop.
        QCOMPARE(rig.record().last(), QStringLiteral("TerminateBL folder=absent"));
        QVERIFY(!QFileInfo::exists(rig.temp()));
        QVERIFY(!rig.form->Run().engineStarted());
        const QByteArray engine = QFile::encodeName(rig.app.filePath(QStringLiteral("libFerrowind.so")));
        // Closing ends the run but keeps the library loaded, as the frame and its form still
        // exist.
        QVERIFY(isLoaded(engine));
        rig.frame.reset();
        // The count shows that deleting the frame does not terminate the engine a second time.
        QCOMPARE(rig.record().count(QStringLiteral("TerminateBL folder=absent")), 1);
        // Deleting the form releases the engine library.
        QVERIFY(!isLoaded(engine));
    }

    // The window closes while 7-Zip still runs: 7-Zip is stopped and nothing starts afterwards.
    void closingDuringAnUnpackStartsNothing()
    {
        Rig rig({.sevenZip = false});
        // kFindOutputFolder comes first because the next command uses the "out" it sets. With exec
        // the shell itself becomes the sleep, so ending the started process leaves no child
        // running on.
        QVERIFY(writeSevenZipScript(rig.app.path(), kFindOutputFolder + "mkdir -p \"$out\"\nexec sleep 600\n"));
        writeFile(rig.app.filePath(QStringLiteral("slow.zip")), "slow");
        rig.browse(rig.app.filePath(QStringLiteral("slow.zip")));
        // A plain click, because press() would wait for the end of a Start that never ends here.
        rig.startButton()->click();
        QTRY_COMPARE(rig.frame->GetSession().state(), DownloadSession::State::Unpacking);
        // Gives the script time to create its output folder, so that the close has something to
        // clean up.
        QTest::qWait(100);
        rig.frame->close();
        QCOMPARE(rig.record(), QStringList());
        QCOMPARE(rig.messages.texts(), QStringList());
        QVERIFY(!rig.form->Run().running());
        QVERIFY(!QFileInfo::exists(rig.temp()));
        // The window is closed but its objects still exist, so the toggle can be clicked once
        // more. The click must not start anything.
        rig.press();
        QCOMPARE(rig.record(), QStringList());
    }

    // "lastCall" is the step that fails and must also be the last one recorded. "logged" is true
    // in the two rows where the engine answers 0 and false where ReadBLF or DownloadWithPackage
    // fails.
    void failedStepsPutTheToggleBack_data()
    {
        QTest::addColumn<bool>("blf");
        QTest::addColumn<QByteArray>("failing");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("lastCall");
        QTest::addColumn<bool>("logged");
        QTest::newRow("ReadBLF fails") << true << QByteArray("ReadBLF") << QStringList{QStringLiteral("ReadBLF failed")}
                                       << QStringLiteral("ReadBLF") << false;
        QTest::newRow("DownloadWithPackage fails")
            << false << QByteArray("DownloadWithPackage") << QStringList{QStringLiteral("DownloadWithPackage failed")}
            << QStringLiteral("DownloadWithPackage") << false;
        // The engine's own refusals once put the toggle back without a word.
        QTest::newRow("SetEraseFlashStatus answers 0")
            << true << QByteArray("SetEraseFlashStatus") << QStringList{QStringLiteral("SetEraseFlashStatus failed")}
            << QStringLiteral("SetEraseFlashStatus") << true;
        QTest::newRow("InitializeBL answers 0")
            << false << QByteArray("InitializeBL") << QStringList{QStringLiteral("InitializeBL failed")}
            << QStringLiteral("InitializeBL") << true;
    }
    void failedStepsPutTheToggleBack()
    {
        QFETCH(bool, blf);
        QFETCH(QByteArray, failing);
        QFETCH(QStringList, messages);
        QFETCH(QString, lastCall);
        QFETCH(bool, logged);
        Rig rig;
        // Names the one engine call that is to fail; the calls before it go through as usual.
        ScopedEnv fail("TW_RECORD_FAIL", failing);
        if (!blf)
            writeFile(rig.app.filePath(QStringLiteral("fw.zip")), "fbf");
        // The FBF file holds just the three letters "fbf" and is no archive, yet it gets as far as
        // the library: a package is held back only when it looks like the other type.
        rig.browse(blf ? rig.blfPackage() : rig.app.filePath(QStringLiteral("fw.zip")));
        if (!blf)
            rig.form->findChild<QRadioButton*>(QStringLiteral("fbfRadioButton"))->click();
        rig.press();
        QCOMPARE(rig.messages.texts(), messages);
        // No further call follows the failed one. When SetEraseFlashStatus answers 0, for example,
        // InitializeBL is not reached, and TerminateBL is not called for an engine that did not
        // start.
        QVERIFY(rig.record().last().startsWith(lastCall));
        QVERIFY(!rig.form->Run().running());
        QVERIFY(!rig.form->Run().engineStarted());
        QVERIFY(rig.startButton()->isEnabled());
        QVERIFY(rig.browseButton()->isEnabled());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        // The "] - " stands between the head of a log entry and its text, so this looks for an
        // entry that begins with the message.
        QCOMPARE(rig.log().contains(QStringLiteral("] - ") + messages.value(0)), logged);
    }

    // Without the engine or the block no engine can run, so Start fails at once and says why.
    void startWithoutEngineOrBlockFails_data()
    {
        QTest::addColumn<bool>("params");
        QTest::addColumn<bool>("engine");
        QTest::addColumn<QString>("message");
        // The text is compared in full, including the blank at its end.
        QTest::newRow("no engine library")
            << true << false << QStringLiteral("LoadLibrary for libFerrowind.so failed ");
        QTest::newRow("no parameter library")
            << false << true
            << QStringLiteral("There are no instance parameters, the download cannot start.\nPlease check "
                              "libTallowgate.so!");
    }
    void startWithoutEngineOrBlockFails()
    {
        QFETCH(bool, params);
        QFETCH(bool, engine);
        QFETCH(QString, message);
        Rig rig({.params = params, .engine = engine});
        // Runs both package types in one Rig, so the second round also shows that the first
        // failure left the toggle and the form usable.
        for (int type : {0, 1}) {
            rig.browse(rig.blfPackage());
            rig.form
                ->findChild<QRadioButton*>(type == 0 ? QStringLiteral("blfRadioButton")
                                                     : QStringLiteral("fbfRadioButton"))
                ->click();
            // Each round compares the full list of messages, so those of the round before have to
            // go.
            rig.messages.clearRequests();
            rig.press();
            QCOMPARE(rig.messages.texts(), QStringList{message});
            QVERIFY(!rig.form->Run().running());
            QVERIFY(rig.startButton()->isEnabled());
            QVERIFY(!QFileInfo::exists(rig.temp()));
        }
        QCOMPARE(rig.record(), QStringList());
    }

    // A damaged package switches the toggle off until a file is chosen again, whereas a package
    // that is merely missing leaves it on.
    void failedUnpackDisablesTheToggleUntilTheNextBrowse()
    {
        Rig rig;
        const QString archive = rig.app.filePath(QStringLiteral("broken.zip"));
        // Begins with "PK" like a zip file but has no archive behind it, so the damage comes to
        // light only when 7-Zip opens it.
        QVERIFY(writeTree(rig.app.path(), {{"broken.zip", "PK not really"}}));
        rig.browse(archive);
        rig.press();
        QCOMPARE(rig.messages.texts(), QStringList{QStringLiteral("The package is damaged or is not an archive: "
                                                                  "%1\nPlease copy it again or choose another "
                                                                  "package!")
                                                       .arg(archive)});
        QVERIFY(!rig.startButton()->isEnabled());
        QVERIFY(rig.browseButton()->isEnabled());
        QVERIFY(!QFileInfo::exists(rig.temp()));
        // An empty answer means that no file was chosen; that alone must not bring the toggle
        // back.
        rig.dialogs.answers.enqueue(QString());
        rig.browseButton()->click();
        QVERIFY(!rig.startButton()->isEnabled());
        // Choosing the same broken file is enough to enable the toggle, since the content is
        // examined only on Start.
        rig.browse(archive);
        QVERIFY(rig.startButton()->isEnabled());
        QCOMPARE(rig.record(), QStringList());
    }

    // A package that is missing for now keeps Start usable: once the file is back, Start runs.
    void missingPackageKeepsStartUsableUntilTheFileIsBack()
    {
        Rig rig;
        const QString package = rig.app.filePath(QStringLiteral("on the share.zip"));
        // The file does not exist yet. Browse takes the path all the same, and the Start is what
        // reports it.
        rig.browse(package);
        rig.press();
        QCOMPARE(rig.messages.texts(),
                 QStringList{QStringLiteral("Cannot open the file %1 for reading.\nPlease check!").arg(package)});
        QVERIFY(!rig.form->Run().running());
        QVERIFY(rig.startButton()->isEnabled());

        QVERIFY(makeArchive(rig.app.path(), package, QStringLiteral("zip"), {{"fw/image.blf", "[x]"}}));
        rig.press();
        // Still the message from the first attempt, so the second one raised none.
        QCOMPARE(rig.messages.texts().size(), 1);
        QVERIFY(rig.form->Run().engineStarted());
    }

    // A package of the other type than the one chosen is named as such before the library sees
    // it; packages that are simply faulty keep their messages.
    void packageOfTheOtherTypeIsNamed_data()
    {
        // Type 0 is BLF and 1 is FBF. A package with a blf file is named as BLF when started as
        // FBF; one without is named as FBF when its files are stored uncompressed, and gets the
        // plain "No blf file" message when they are compressed. An empty message marks the row
        // that has to run.
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("withBlf");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("firstCall");
        QTest::newRow("BLF package started as FBF")
            << 1 << false << true
            << QStringLiteral("The package looks like a BLF package, not an FBF package: %1\nPlease choose the BLF "
                              "package type!")
            << QString();
        QTest::newRow("FBF package started as BLF")
            << 0 << true << false
            << QStringLiteral("The package looks like an FBF package, not a BLF package: %1\nPlease choose the FBF "
                              "package type!")
            << QString();
        QTest::newRow("compressed package without BLF started as BLF")
            << 0 << false << false
            << QStringLiteral(
                   "No blf file is found, this zip file maybe a invalid zip or you downloadmode is not right "
                   ", please check it")
            << QString();
        QTest::newRow("FBF package started as FBF")
            << 1 << true << false << QString() << QStringLiteral("DownloadWithPackage %1");
    }
    void packageOfTheOtherTypeIsNamed()
    {
        QFETCH(int, type);
        QFETCH(bool, stored);
        QFETCH(bool, withBlf);
        QFETCH(QString, message);
        QFETCH(QString, firstCall);
        Rig rig;
        // 512 equal bytes shrink well, so the default settings really compress them, while -mx0
        // stores them unchanged. That is the difference the FBF and the merely faulty row depend
        // on.
        QList<TreeFile> files = {{"boot.bin", QByteArray(512, 'b')}, {"system.bin", QByteArray(512, 's')}};
        if (withBlf)
            files.append(TreeFile{"Package.blf", "[TIM_Configuration]\r\nNumber_of_Images = 0\r\n"});
        const QString package = rig.app.filePath(QStringLiteral("package ü.zip"));
        QVERIFY(makeArchive(rig.app.path(), package, QStringLiteral("zip"), files,
                            stored ? QStringList{QStringLiteral("-mx0")} : QStringList()));
        rig.browse(package);
        rig.form
            ->findChild<QRadioButton*>(type == 0 ? QStringLiteral("blfRadioButton") : QStringLiteral("fbfRadioButton"))
            ->click();
        rig.press();
        // Fills in the path only where the text has a place for it; arg() on a text without one
        // would print a warning.
        const auto named = [&package](const QString& text) {
            return text.contains(QLatin1String("%1")) ? text.arg(package) : text;
        };
        QCOMPARE(rig.messages.texts(), message.isEmpty() ? QStringList() : QStringList{named(message)});
        // value(0) is an empty string when nothing was recorded, so a row without a first call
        // also proves that the engine was not reached.
        QCOMPARE(withoutCopyFolder(rig.record().value(0)), firstCall.isEmpty() ? QString() : firstCall.arg(package));
        QCOMPARE(rig.form->Run().running(), message.isEmpty());
        // Holds for the FBF run that succeeds too, as its package is handed over without being
        // unpacked.
        QVERIFY(!QFileInfo::exists(rig.temp()));
        QVERIFY(rig.startButton()->isEnabled());
    }

    // The wait cursor shows during the checks and is put back with the toggle when a file
    // cannot be read.
    void twoBlfFilesShowTheFormsErrorBox()
    {
        Rig rig;
        // Both files lie at the top of the archive, so the unpack succeeds and the choice between
        // them is what fails.
        rig.browse(rig.blfPackage({{"a.blf", "[x]"}, {"b.blf", "[x]"}}));
        rig.press();
        QCOMPARE(rig.messages.requests().size(), 1);
        const MessageRequest& box = rig.messages.requests().first();
        QCOMPARE(box.text, QStringLiteral("Exist two blf files.\nPlease check!"));
        QCOMPARE(box.caption, QStringLiteral("Error"));
        QCOMPARE(box.icon, MessageIcon::Stop);
        // The box belongs to the form, not to the main frame.
        QCOMPARE(box.owner, rig.form);
        // The unpacked files stay on disk after this failure, unlike after a damaged archive.
        QVERIFY(QFileInfo::exists(rig.temp()));
        QVERIFY(!rig.form->Run().running());
    }

    // Any stored type but 0 shows the FBF radio button, runs as FBF and is saved as 1.
    void storedPackageTypeBehavesAsTheRadioButtonShows()
    {
        Rig rig;
        const QString ini = rig.frame->GetSettingsPath();
        const QString package = rig.app.filePath(QStringLiteral("stored.zip"));
        writeFile(package, "fbf");
        ProfileFile::writeText(ini, QStringLiteral("Package_Setting"), QStringLiteral("Package_File"), package);
        // Any number other than 0 and 1 would do: 7 has to act as FBF now and come back as 1 when
        // the window closes.
        ProfileFile::writeText(ini, QStringLiteral("Package_Setting"), QStringLiteral("DownloadPackage_Type"),
                               QStringLiteral("7"));
        // Has the form read the two settings, which were written after the frame had been created.
        rig.form->OnInitialUpdate();
        QVERIFY(rig.form->findChild<QRadioButton*>(QStringLiteral("fbfRadioButton"))->isChecked());
        rig.press();
        QCOMPARE(withoutCopyFolder(rig.record().value(0)), QStringLiteral("DownloadWithPackage ") + package);
        rig.frame->close();
        // The close writes the type the radio button stands for, not the number that was read; the
        // package path comes back unchanged.
        QCOMPARE(ProfileFile::readText(ini, QStringLiteral("Package_Setting"), QStringLiteral("DownloadPackage_Type")),
                 QStringLiteral("1"));
        QCOMPARE(ProfileFile::readText(ini, QStringLiteral("Package_Setting"), QStringLiteral("Package_File")),
                 package);
    }

    // A half-copied engine once made the loader raise SIGBUS on Start; one that is there and does
    // not load then let the simulator in sim/ stand in, and units "passed" with no device written.
    void brokenMakerEngineIsRefusedWithTheLoadersReason_data()
    {
        // "cut" chooses between a truncated file and a complete library that depends on another
        // one which cannot be found. "reason" is the part of the message that tells them apart.
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QString>("reason");
        QTest::newRow("cut short") << true << QStringLiteral("not a complete library file");
        QTest::newRow("its own library missing")
            << false << QStringLiteral("libtw_fixture_gone.so: cannot open shared object file");
    }
    void brokenMakerEngineIsRefusedWithTheLoadersReason()
    {
        QFETCH(bool, cut);
        QFETCH(QString, reason);
        // Keeps the usual engine out, so the broken one can take its place in the application
        // folder.
        Rig rig({.engine = false});
        QVERIFY(QDir(rig.app.path()).mkpath(QStringLiteral("sim")));
        // A recording library plays the simulator, so any call to it would appear in record.txt.
        // That is what gives the empty record below its meaning.
        rig.app.link(QStringLiteral(TW_FIXTURE_DIR "/recording/libFerrowind.so"),
                     QStringLiteral("sim/libFerrowind.so"));
        if (cut)
            writeFile(rig.app.filePath(QStringLiteral("libFerrowind.so")), cutLibrary("libFerrowind.so"));
        else
            rig.app.link(QStringLiteral(TW_FIXTURE_DIR "/needs-gone/libFerrowind.so"),
                         QStringLiteral("libFerrowind.so"));
        rig.browse(rig.blfPackage());
        rig.press();
        const QStringList texts = rig.messages.texts();
        QCOMPARE(texts.size(), 1);
        const QString heading = QStringLiteral("The device maker's library %1 is installed but cannot be loaded:\n")
                                    .arg(rig.app.filePath(QStringLiteral("libFerrowind.so")));
        // The heading must match exactly, including the full path. The reason is only searched
        // for, because the loader puts its own words around it.
        QVERIFY2(texts.at(0).startsWith(heading) && texts.at(0).contains(reason), qPrintable(texts.at(0)));
        QVERIFY(!rig.form->Run().running());
        // The simulator in sim/ was never called.
        QCOMPARE(rig.record(), QStringList());
        QVERIFY(rig.log().contains(QStringLiteral("is installed but cannot be loaded")));
    }

    // A station whose maker's libraries went missing must not run on the simulator unnoticed.
    void stationThatForbidsTheSimulatorRefusesIt()
    {
        Rig rig({.engine = false});
        QVERIFY(QDir(rig.app.path()).mkpath(QStringLiteral("sim")));
        rig.app.link(QStringLiteral(TW_BIN_DIR "/libFerrowind.so"), QStringLiteral("sim/libFerrowind.so"));
        // Written after the frame was created and without another update, so the setting has to be
        // read when Start is pressed.
        ProfileFile::writeText(rig.frame->GetSettingsPath(), QStringLiteral("Package_Setting"),
                               QStringLiteral("Allow_Simulated_Engine"), QStringLiteral("0"));
        rig.browse(rig.blfPackage());
        rig.press();
        QCOMPARE(rig.messages.texts(),
                 QStringList{QStringLiteral(
                     "This station does not allow the simulated engine (Allow_Simulated_Engine=0), the download "
                     "cannot start.\nPlease install the device maker's libraries libTallowgate.so and "
                     "libFerrowind.so!")});
        QVERIFY(!rig.form->Run().running());
        QCOMPARE(rig.record(), QStringList());
    }

    // Started without TerminateBL, a run could never be stopped and the program crashed at exit.
    void engineWithoutTerminateIsNeverStarted_data()
    {
        QTest::addColumn<bool>("blf");
        QTest::newRow("BLF package") << true;
        QTest::newRow("FBF package") << false;
    }
    void engineWithoutTerminateIsNeverStarted()
    {
        QFETCH(bool, blf);
        Rig rig({.engine = false});
        rig.app.link(QStringLiteral(TW_FIXTURE_DIR "/noterminate/libFerrowind.so"), QStringLiteral("libFerrowind.so"));
        // The FBF file is never created. The missing export is still what gets reported, not a
        // file that cannot be opened, which shows that the engine is checked before the package.
        rig.browse(blf ? rig.blfPackage() : rig.app.filePath(QStringLiteral("fw.zip")));
        if (!blf)
            rig.form->findChild<QRadioButton*>(QStringLiteral("fbfRadioButton"))->click();
        rig.press();
        const QString refusal = QStringLiteral("libFerrowind.so does not export TerminateBL, the download cannot "
                                               "start.\nPlease check libFerrowind.so!");
        QCOMPARE(rig.messages.texts(), QStringList{refusal});
        // Refused before the package was touched and before InitializeBL.
        QCOMPARE(rig.record(), QStringList());
        QVERIFY(!QFileInfo::exists(rig.temp()));
        QVERIFY(!rig.form->Run().running());
        QVERIFY(!rig.form->Run().engineStarted());
        // The message has a line break where the log has a blank; simplified() turns one into the
        // other.
        QVERIFY(rig.log().contains(QStringLiteral("] - ") + refusal.simplified()));
        // Deletes the frame within the test, so that tearing down with this library is part of
        // what is tested.
        rig.frame.reset();
    }

    // A press while a Start is under way, by click or F5, stops it at whatever step it is:
    // 7-Zip is ended, the hash given up, nothing reaches the engine and nothing is left behind.
    void pressDuringStartStopsIt_data()
    {
        // Three steps, each stopped by mouse and by key, give six rows.
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("f5");
        for (const char* step : {"hashing", "unpacking", "checking"}) {
            QTest::addRow("%s, click", step) << QString::fromLatin1(step) << false;
            QTest::addRow("%s, F5", step) << QString::fromLatin1(step) << true;
        }
    }
    void pressDuringStartStopsIt()
    {
        QFETCH(QString, step);
        QFETCH(bool, f5);
        Rig rig({.sevenZip = false});
        const QString pidFile = rig.app.filePath(QStringLiteral("7z.pid"));
        // 7-Zip unpacks at once and the hash of a large package takes its time; or 7-Zip's
        // unpack, or its listing of an FBF package, never ends.
        const QByteArray unpackAtOnce = "mkdir -p \"$out/fw\"\nprintf '[x]' > \"$out/fw/image.blf\"\n";
        // Writes the shell's process number and then becomes the sleep. exec keeps the number, so
        // the file names the very process that has to be gone later.
        const QByteArray never = "echo $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 600\n";
        // "out" must be set before the commands that follow use it. In the checking case only the
        // list command "l" hangs; with other arguments the script ends at once.
        QByteArray script = kFindOutputFolder;
        if (step == QLatin1String("hashing"))
            script += unpackAtOnce;
        else if (step == QLatin1String("unpacking"))
            script += never;
        else
            script += "if [ \"$1\" = l ]; then\n" + never + "fi\n";
        QVERIFY(writeSevenZipScript(rig.app.path(), script));
        const QString package = rig.app.filePath(QStringLiteral("package.zip"));
        QFile file(package);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Sparse: costs no disk, and hashing it still reads every byte.
        QVERIFY(file.resize(step == QLatin1String("hashing") ? qint64(4) << 30 : 4));
        file.close();
        rig.browse(package);
        if (step == QLatin1String("checking"))
            rig.form->findChild<QRadioButton*>(QStringLiteral("fbfRadioButton"))->click();
        // The window has to be shown and active, since the F5 shortcut reaches only an active
        // window and the step label can be visible only in a shown one.
        rig.frame->show();
        rig.frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(rig.frame.get()));

        DownloadSession& session = rig.frame->GetSession();
        const auto wanted = step == QLatin1String("hashing")     ? DownloadSession::State::Hashing
                            : step == QLatin1String("unpacking") ? DownloadSession::State::Unpacking
                                                                 : DownloadSession::State::Checking;
        // Only clicked, not pressed and waited for, because the test has to step in while the
        // Start is still going on.
        rig.startButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), wanted, 30000);
        // The shell creates the file before it writes its number.
        pid_t sevenZip = 0;
        // An empty file converts to 0, so this keeps trying until the number is there. In the
        // hashing case no endless process exists and the number stays 0.
        if (step != QLatin1String("hashing"))
            QTRY_VERIFY((sevenZip = readAll(pidFile).trimmed().toInt()) > 0);
        // The window goes on painting and showing which step runs.
        QVERIFY(rig.form->findChild<QLabel*>(QStringLiteral("startStepLabel"))->isVisible());
        QVERIFY(!rig.form->findChild<QLabel*>(QStringLiteral("startStepLabel"))->text().isEmpty());
        QVERIFY(rig.startButton()->isEnabled());

        if (f5)
            QTest::keyClick(rig.frame.get(), Qt::Key_F5);
        else
            QTest::mouseClick(rig.startButton(), Qt::LeftButton);
        // Checked without waiting: by the time the press returns, the Start has to be given up
        // completely.
        QCOMPARE(session.state(), DownloadSession::State::Idle);
        QVERIFY(!rig.form->Run().running());
        QCOMPARE(rig.record(), QStringList());
        QCOMPARE(rig.messages.texts(), QStringList());
        // The 7-Zip that ran is gone, and so is any the file names now.
        if (sevenZip > 0)
            QVERIFY(::kill(sevenZip, 0) != 0);
        // Signal 0 sends nothing and only asks whether the process exists. An ended child that
        // nobody has collected still counts as existing, so this also shows it was collected.
        // Numbers of 0 are left out, as kill() would take 0 for the test's own process group.
        if (const pid_t named = readAll(pidFile).trimmed().toInt(); named > 0)
            QVERIFY(::kill(named, 0) != 0);
        QVERIFY(!QFileInfo::exists(rig.temp()));
        // The pattern also covers the private copies with six characters after the dot, hidden
        // entries included, which temp() would miss.
        QCOMPARE(QDir(rig.app.path()).entryList({QStringLiteral("TempPackage*")}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
        QVERIFY(!rig.form->findChild<QLabel*>(QStringLiteral("startStepLabel"))->isVisible());
        QVERIFY(rig.startButton()->isEnabled());
        QVERIFY(rig.browseButton()->isEnabled());
        QVERIFY(rig.frame->GetDeviceView()->rowCount() == 0);
    }

    // New and Open reloaded the package path and type and enabled Browse under a running engine.
    void documentCommandsAreRefusedDuringARun_data()
    {
        // The numbers are the ones in the actions' object names, which command() puts together.
        QTest::addColumn<int>("command");
        QTest::newRow("New") << 57600;
        QTest::newRow("Open") << 57601;
    }
    void documentCommandsAreRefusedDuringARun()
    {
        QFETCH(int, command);
        Rig rig;
        const QString package = rig.blfPackage();
        rig.browse(package);
        rig.press();
        QVERIFY(rig.form->Run().running());
        // A trap: if the refused command did read the settings again, the path field would show
        // other.zip instead of the running package.
        ProfileFile::writeText(rig.frame->GetSettingsPath(), QStringLiteral("Package_Setting"),
                               QStringLiteral("Package_File"), rig.app.filePath(QStringLiteral("other.zip")));
        QSignalSpy updates(rig.frame.get(), &CMainFrame::initialUpdateDone);
        // The Browse above has already asked once, so the count is compared with this value and
        // not with zero.
        const qsizetype dialogsBefore = rig.dialogs.requests().size();

        rig.command(command)->trigger();
        QCOMPARE(rig.messages.texts(),
                 QStringList{QStringLiteral("A download is running, the document cannot be changed.\n"
                                            "Please stop the download first!")});
        QCOMPARE(rig.messages.requests().first().caption, QString::fromLatin1(kApplicationTitle));
        QCOMPARE(rig.dialogs.requests().size(), dialogsBefore);
        QCOMPARE(updates.size(), 0);
        QCOMPARE(rig.form->findChild<QPlainTextEdit*>(QStringLiteral("packagePathEdit"))->toPlainText(), package);
        QVERIFY(!rig.browseButton()->isEnabled());
        QVERIFY(rig.form->Run().engineStarted());

        // Stopped, the command works again.
        rig.press();
        rig.messages.clearRequests();
        // New serves for both rows here. Its single update shows that the command went through
        // once the run had ended.
        rig.command(57600)->trigger();
        QCOMPARE(updates.size(), 1);
        QCOMPARE(rig.messages.texts(), QStringList());
    }

    // A trial on the simulated farm left its addresses in both port lists: later runs showed
    // phantom rows and numbered the real devices after them.
    void forgetPortNumbersAsksAndIsRefusedDuringARun()
    {
        Rig rig;
        const QString ini = rig.frame->GetSettingsPath();
        const QString bootRom = QStringLiteral("BootRom_USB_Settings");
        const QString bootLoader = QStringLiteral("BootLoader_USB_Settings");
        // Gives the total and then "1_USB_PortAddress" = "sim-1" up to "3_USB_PortAddress" =
        // "sim-3", the same for both lists.
        QList<QPair<QString, QString>> keys{{QStringLiteral("Total_USB_Port_Num"), QStringLiteral("3")}};
        for (int n = 1; n <= 3; ++n)
            keys.append({QStringLiteral("%1_USB_PortAddress").arg(n), QStringLiteral("sim-%1").arg(n)});
        QVERIFY(ProfileFile::writeTexts(ini, bootRom, keys));
        QVERIFY(ProfileFile::writeTexts(ini, bootLoader, keys));
        // Fills the device list from the settings just written, hence the three rows below.
        rig.frame->InitialUpdateAllViews();
        CTessellwrightView* list = rig.frame->GetDeviceView();
        QCOMPARE(list->rowCount(), 3);
        auto* forget = rig.frame->findChild<QAction*>(QStringLiteral("forgetPortNumbersAction"));
        QVERIFY(forget != nullptr);

        rig.browse(rig.blfPackage());
        rig.press();
        QVERIFY(rig.form->Run().running());
        forget->trigger();
        QCOMPARE(rig.messages.texts(), QStringList{QStringLiteral("A download is running, the port numbers cannot be "
                                                                  "forgotten.\nPlease stop the download first!")});
        QCOMPARE(list->rowCount(), 3);
        rig.press();
        rig.messages.clearRequests();

        // No leaves everything; Yes forgets both lists and the rows.
        rig.messages.answers.enqueue(MessageAnswer::No);
        forget->trigger();
        QCOMPARE(rig.messages.requests().size(), 1);
        QCOMPARE(rig.messages.requests().first().buttons, MessageButtons::YesNo);
        QCOMPARE(rig.messages.requests().first().icon, MessageIcon::Question);
        QVERIFY(rig.messages.requests().first().text.startsWith(QStringLiteral("Forget the port numbers")));
        QCOMPARE(list->rowCount(), 3);
        // The default of -1 tells a missing key from a stored number, so 3 can only come from the
        // file.
        QCOMPARE(ProfileFile::readNumber(ini, bootLoader, QStringLiteral("Total_USB_Port_Num"), -1), 3);
        rig.messages.clearRequests();
        rig.messages.answers.enqueue(MessageAnswer::Yes);
        forget->trigger();
        QCOMPARE(rig.messages.requests().size(), 1);
        QCOMPARE(list->rowCount(), 0);
        // The sections have to be empty, not merely hold a total of 0, or old addresses would
        // remain in the file.
        QVERIFY(ProfileFile::readSection(ini, bootRom).isEmpty());
        QVERIFY(ProfileFile::readSection(ini, bootLoader).isEmpty());

        // The next device is Device 1 again, and only it is kept at close.
        list->OnDeviceReport(makeRecord(StageBootRom, StateConnectionEstablishing, QStringLiteral("1-1.4")));
        list->UpdateRows();
        QCOMPARE(list->item(0, CTessellwrightView::ColPort)->text(), QStringLiteral("Device 1"));
        rig.frame->close();
        // One device was reported after the clearing, so the total is 1 and the old entries 2 and
        // 3 must not come back.
        QCOMPARE(ProfileFile::readNumber(ini, bootRom, QStringLiteral("Total_USB_Port_Num"), -1), 1);
        QCOMPARE(ProfileFile::readText(ini, bootRom, QStringLiteral("1_USB_PortAddress")), QStringLiteral("1-1.4"));
        // The default "none" is returned only when the key is absent, which tells a removed
        // address from an empty one.
        QCOMPARE(ProfileFile::readText(ini, bootRom, QStringLiteral("2_USB_PortAddress"), QStringLiteral("none")),
                 QStringLiteral("none"));
    }

    void startShowsThePackageFingerprint()
    {
        Rig rig;
        const QString package = rig.blfPackage();
        rig.browse(package);
        auto* label = rig.frame->GetWorkInfoView()->findChild<QLabel*>(QStringLiteral("packageFingerprintLabel"));
        QVERIFY(label != nullptr);
        // Asks for the label's own state. isVisible() would also depend on whether the window is
        // shown, which this test does not do.
        QVERIFY(label->isHidden());
        rig.press();
        const QString sha = sha256Of(package);
        QCOMPARE(rig.form->Run().packageSha256(), sha);
        // The label shows the first 12 of the 64 digits and the tooltip has them all.
        QCOMPARE(label->text(), QStringLiteral("Package SHA-256: ") + sha.left(12));
        QCOMPARE(label->toolTip(), sha);
        QVERIFY(!label->isHidden());
        // The table keeps its rows: the platform information still starts at row 7.
        QCOMPARE(rig.frame->GetWorkInfoView()->GetNextRow(), 7);
    }

    // With Locked_Sha256 set, only that package runs and Browse stays off.
    void lockedStationRunsOnlyItsPackage_data()
    {
        QTest::addColumn<bool>("same");
        QTest::newRow("the locked package") << true;
        QTest::newRow("another package") << false;
    }
    void lockedStationRunsOnlyItsPackage()
    {
        QFETCH(bool, same);
        Rig rig;
        const QString package = rig.blfPackage();
        const QString actual = sha256Of(package);
        // As long as a real SHA-256 and made of valid digits, so the refusal comes from the
        // comparison and not from the form of the value.
        const QString other = QString(64, QLatin1Char('a'));
        // Case and blanks in the settings file do not matter.
        rig.lockTo(package, same ? QStringLiteral(" ") + actual.toUpper() + QStringLiteral(" ") : other);
        QVERIFY(!rig.browseButton()->isEnabled());
        // A click on a disabled button does nothing, so no file dialog may be asked for.
        rig.browseButton()->click();
        QCOMPARE(rig.dialogs.requests().size(), 0);

        rig.press();
        QCOMPARE(rig.form->Run().running(), same);
        QVERIFY(!rig.browseButton()->isEnabled());
        if (same) {
            QCOMPARE(rig.messages.texts(), QStringList());
            rig.press();
            // Stopping a run normally switches Browse on again; on a locked station it has to stay
            // off.
            QVERIFY(!rig.browseButton()->isEnabled());
            return;
        }
        // Names the pinned hash first and then that of the chosen package, so the package has been
        // hashed by the time it is refused.
        const QString refusal = QStringLiteral("This station may only run the locked package, the download cannot "
                                               "start.\nLocked package SHA-256: %1\nChosen package SHA-256: %2\n"
                                               "Please check!")
                                    .arg(other, actual);
        QCOMPARE(rig.messages.texts(), QStringList{refusal});
        QCOMPARE(rig.record(), QStringList());
        QVERIFY(!QFileInfo::exists(rig.temp()));
        // The fingerprint of a refused package is not shown, so the view cannot suggest that it
        // was used.
        QVERIFY(rig.frame->GetWorkInfoView()->GetPackageFingerprint().isEmpty());
        QVERIFY(rig.log().contains(refusal.simplified()));
    }
};

QTEST_MAIN(TestRunControl)
#include "tst_runcontrol.moc"
