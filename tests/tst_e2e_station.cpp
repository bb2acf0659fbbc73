// A station several operators share: the real executable started twice in one folder, by two
// users of one group, and with our simulated engine or a stand-in for the maker's library.

#include "support/TestSupport.h"

#include "app/CMainFrame.h"
#include "core/AppPaths.h"
#include "core/StationLock.h"
#include "engine/EngineLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kLoggedSimulatorText("SIMULATED ENGINE \\u2014 no device is written");

// A program folder holding a copy of the executable, our engine and the 7z link.
void installProgram(const QDir& program)
{
    // Makes the folder itself if it is missing. A failed check in this helper returns from the
    // helper, not from the test that called it, though the failure is recorded.
    QVERIFY(program.mkpath(QStringLiteral(".")));
    QVERIFY(
        QFile::copy(QStringLiteral(TW_BIN_DIR "/tessellwright"), program.filePath(QStringLiteral("tessellwright"))));
    // Links are enough for the libraries and 7z, and a test can remove one without touching the
    // built file.
    for (const char* name : {"libTallowgate.so", "libFerrowind.so", "7z"})
        QVERIFY(
            QFile::link(QStringLiteral(TW_BIN_DIR "/") + QLatin1String(name), program.filePath(QLatin1String(name))));
}

// The numbers are looked up in the test process and handed to the child, which then needs nothing
// but system calls to change its user.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

// An operator cannot read the test's own tree (a fresh clone may be private to root), so a
// sanitizer's suppressions file named there would stop the operator's program at its start: the
// file goes into the operator's folder and the options name that copy.
void giveSanitizerSuppressions(QProcessEnvironment& env, const QString& folder)
{
    // Sanitizer options are separated by colons, so the capture stops at the next one: from
    // "suppressions=/a/t.supp:halt_on_error=1" it takes /a/t.supp.
    static const QRegularExpression suppressions(QStringLiteral("suppressions=([^:]+)"));
    for (const QString& name : {QStringLiteral("TSAN_OPTIONS"), QStringLiteral("LSAN_OPTIONS")}) {
        QString options = env.value(name);
        const QRegularExpressionMatch match = suppressions.match(options);
        if (!match.hasMatch())
            continue;
        const QString copy = QDir(folder).filePath(QFileInfo(match.captured(1)).fileName());
        // QFile::copy does not overwrite, and the same folder may be used for several starts, so
        // an earlier copy is removed first.
        QFile::remove(copy);
        if (!QFile::copy(match.captured(1), copy))
            continue;
        // The copy belongs to the user running the test, and to that file the operator is one of
        // the others.
        QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ReadOther);
        // Replaces just the captured path; the other options in the string stay as they were.
        options.replace(match.capturedStart(1), match.capturedLength(1), copy);
        env.insert(name, options);
    }
}

// Starts the program and returns without waiting; with an account it runs as that user, without
// one as the test's own. The caller owns the process, and destroying a QProcess kills a child that
// still runs, so an early return from a test leaves no program behind.
std::unique_ptr<QProcess> startProgram(const QString& program, const QString& workDir, const QString& xdg,
                                       const Account* account = nullptr)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Each copy can be given a folder of its own here, so that two copies have the station folder
    // in common and not their per-user folders.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), xdg);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), xdg);
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    // Puts the program's messages on standard error, where the test can read what a window would
    // have said.
    env.insert(QStringLiteral("TESSELLWRIGHT_PRINT_MESSAGES"), QStringLiteral("1"));
    env.remove(QStringLiteral("LC_ALL"));
    if (account != nullptr)
        giveSanitizerSuppressions(env, xdg);
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(workDir);
    if (account != nullptr) {
        // Captured by value, because the process keeps the function beyond this call while the
        // caller's account may not last as long.
        const Account who = *account;
        // Runs in the child between fork and exec, so the test process keeps its own user.
        process->setChildProcessModifier([who] {
            const gid_t groups[] = {who.gid};
            // The order matters: after setuid the child no longer has the right to change its
            // groups. setgroups comes first and drops the supplementary groups inherited from
            // root. If a step fails, _exit ends the child at once, without the parent's exit
            // handlers, so the program does not run under the wrong user.
            if (::setgroups(1, groups) != 0 || ::setgid(who.gid) != 0 || ::setuid(who.uid) != 0)
                ::_exit(99);
        });
    }
    process->start(program, {});
    return process;
}

void stopProgram(QProcess& process)
{
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(30000));
    // Dying from the signal would count as CrashExit, so a stop passes only if the program handled
    // SIGTERM and returned 0 by itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

// The lock file names the process once it holds the station; the window follows at once.
void waitUntilHolding(const QString& lockFile, const QProcess& process)
{
    // The line breaks on both sides make the number match as a whole line: 123 is not found in
    // 1234.
    const QByteArray pid = '\n' + QByteArray::number(process.processId()) + '\n';
    QTRY_VERIFY_WITH_TIMEOUT(readAll(lockFile).contains(pid), 30000);
    // Holding the lock comes before the window, and the callers send SIGTERM next, so the rest of
    // the start-up gets time to finish.
    QTest::qWait(1500);
}

// Runs a shell script as an operator and returns its exit code, which the callers read as 0 for
// allowed and anything else for refused. The user is changed in the same order as in startProgram.
int runAs(const Account& who, const QString& script)
{
    QProcess shell;
    shell.setChildProcessModifier([who] {
        const gid_t groups[] = {who.gid};
        if (::setgroups(1, groups) != 0 || ::setgid(who.gid) != 0 || ::setuid(who.uid) != 0)
            ::_exit(99);
    });
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    shell.waitForFinished(30000);
    return shell.exitCode();
}

// Waits for the command to end. QProcess::execute returns a negative number when the command
// cannot start or crashes, so a comparison with 0 catches those cases too.
int run(const QString& program, const QStringList& arguments)
{
    return QProcess::execute(program, arguments);
}

// Two operators and their group, made for one test and removed after it.
class Operators {
public:
    Operators()
    {
        // The process number keeps the account names of two test runs on one machine apart.
        m_suffix = QString::number(::getpid());
        m_group = QStringLiteral("twgrp") + m_suffix;
        m_ok = run(QStringLiteral("groupadd"), {m_group}) == 0;
        for (const char* name : {"twop1", "twop2"}) {
            const QString user = QLatin1String(name) + m_suffix;
            // After a first failure the && skips further useradd calls. The name is still
            // appended, so indexes 0 and 1 stay valid and the destructor tries both. The options
            // ask for no home folder and no group per user, but the shared group as the primary
            // one.
            m_ok = m_ok && run(QStringLiteral("useradd"),
                               {QStringLiteral("-M"), QStringLiteral("-N"), QStringLiteral("-g"), m_group, user}) == 0;
            m_users.append(user);
        }
    }
    ~Operators()
    {
        // Users go first, because groupdel refuses to remove a group that is still some user's
        // primary group.
        for (const QString& user : m_users)
            run(QStringLiteral("userdel"), {user});
        run(QStringLiteral("groupdel"), {m_group});
    }
    // To be checked before account(), since the constructor has no way to fail the test.
    bool ok() const { return m_ok; }
    QString group() const { return m_group; }
    Account account(int index) const
    {
        Account who;
        // getpwnam returns a buffer that later calls may overwrite, so the two numbers are copied
        // out at once.
        if (const passwd* entry = ::getpwnam(m_users.at(index).toLocal8Bit().constData())) {
            who.uid = entry->pw_uid;
            who.gid = entry->pw_gid;
        }
        return who;
    }

private:
    QString m_suffix;
    QString m_group;
    QStringList m_users;
    bool m_ok = false;
};

} // namespace

class TestE2EStation : public QObject {
    Q_OBJECT
private slots:
    // The first copy is left running while a second is started in the same folder. The second must
    // refuse, and the first copy's unpacked files, log and settings must be byte for byte what
    // they were before.
    void secondCopyLeavesTheFirstRunAlone()
    {
        QTemporaryDir root;
        const QDir app(root.path());
        installProgram(app);
        const QString exe = app.filePath(QStringLiteral("tessellwright"));

        auto first = startProgram(exe, app.path(), app.filePath(QStringLiteral("xdg1")));
        QVERIFY(first->waitForStarted());
        // The log is opened during the frame's creation: once it exists, the window is up.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(app.filePath(QStringLiteral("Tessellwright.log"))), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(app.filePath(QStringLiteral("ResultStatistic.csv"))), 30000);
        // Its start-up is complete once the simulator is logged.
        QTRY_VERIFY_WITH_TIMEOUT(
            readAll(app.filePath(QStringLiteral("Tessellwright.log"))).contains(kLoggedSimulatorText), 30000);
        // What the first copy's run has unpacked.
        QVERIFY(app.mkpath(QStringLiteral("TempPackage/images")));
        // Something for the second copy to destroy: a refused start that still ran the usual
        // clean-up would delete this folder.
        writeFile(app.filePath(QStringLiteral("TempPackage/images/boot.bin")), "image");
        const QByteArray logBefore = readAll(app.filePath(QStringLiteral("Tessellwright.log")));
        const QByteArray settingsBefore = readAll(app.filePath(QStringLiteral("Tessellwright.ini")));

        auto second = startProgram(exe, app.path(), app.filePath(QStringLiteral("xdg2")));
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        // The refusal is an ordinary exit with code 1, not a crash.
        QCOMPARE(second->exitCode(), 1);
        const QString told = QString::fromUtf8(second->readAllStandardError());
        QVERIFY2(told.contains(QStringLiteral("Tessellwright is already running on this station.")), qPrintable(told));
        // Both copies run as the test's own user, so the holder's name is the current user's.
        QVERIFY2(told.contains(QStringLiteral("started by ") + StationLock::currentUser()), qPrintable(told));
        // The title stands before each printed message, so a count of one means the user is told
        // once.
        QCOMPARE(told.count(QStringLiteral("Tessellwright 1.7.1.0: ")), 1);

        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(readAll(app.filePath(QStringLiteral("TempPackage/images/boot.bin"))), QByteArray("image"));
        QCOMPARE(readAll(app.filePath(QStringLiteral("Tessellwright.log"))), logBefore);
        QCOMPARE(readAll(app.filePath(QStringLiteral("Tessellwright.ini"))), settingsBefore);
        stopProgram(*first);
        // The log reaches the disk when the program ends.
        QCOMPARE(readAll(app.filePath(QStringLiteral("Tessellwright.log"))).count(kLoggedSimulatorText), 1);

        // Once the first has gone, the station is free again.
        auto third = startProgram(exe, app.path(), app.filePath(QStringLiteral("xdg2")));
        QVERIFY(third->waitForStarted());
        // The lock file may already exist from the first copy, so its presence proves nothing; it
        // has to name the third process.
        waitUntilHolding(app.filePath(QStringLiteral("Tessellwright.lock")), *third);
        stopProgram(*third);
        // The log grows from run to run: one notice from the first copy, none from the refused
        // second, one from the third.
        QCOMPARE(readAll(app.filePath(QStringLiteral("Tessellwright.log"))).count(kLoggedSimulatorText), 2);
    }

    void makerLibraryIsNotAnnouncedAsSimulator()
    {
        QTemporaryDir root;
        const QDir app(root.path());
        installProgram(app);
        // Removes the link made by installProgram, not the built library, and clears the name for
        // the copy that follows.
        QVERIFY(QFile::remove(app.filePath(QStringLiteral("libTallowgate.so"))));
        QVERIFY(QFile::copy(QStringLiteral(TW_FIXTURE_DIR "/maker/libTallowgate.so"),
                            app.filePath(QStringLiteral("libTallowgate.so"))));
        // Our simulator still waits in sim/: the maker's library beside the executable wins.
        QVERIFY(app.mkpath(QStringLiteral("sim")));
        QVERIFY(QFile::link(QStringLiteral(TW_BIN_DIR "/libTallowgate.so"),
                            app.filePath(QStringLiteral("sim/libTallowgate.so"))));

        auto program = startProgram(app.filePath(QStringLiteral("tessellwright")), app.path(),
                                    app.filePath(QStringLiteral("xdg")));
        QVERIFY(program->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(app.filePath(QStringLiteral("Tessellwright.log"))), 30000);
        // The test checks that something is absent, so the start-up gets time to log the notice if
        // it were going to.
        QTest::qWait(500);
        stopProgram(*program);
        const QByteArray log = readAll(app.filePath(QStringLiteral("Tessellwright.log")));
        // Shows that the log was really written; an empty file would also lack the notice.
        QVERIFY(log.contains(QByteArray(70, '=')));
        QVERIFY(!log.contains(kLoggedSimulatorText));
    }

    // The rows vary two things, which library is used and where it lies. Our library counts as
    // simulated in both places; the maker's does not, though it has the same file name.
    void simulatorIsShownOnlyForOurLibrary_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<bool>("inSim");
        QTest::addColumn<bool>("simulated");
        QTest::newRow("maker stand-in beside the executable")
            << QStringLiteral(TW_FIXTURE_DIR "/maker/libTallowgate.so") << false << false;
        QTest::newRow("ours beside the executable (build tree)")
            << QStringLiteral(TW_BIN_DIR "/libTallowgate.so") << false << true;
        QTest::newRow("ours in sim/ (installed)") << QStringLiteral(TW_BIN_DIR "/libTallowgate.so") << true << true;
    }

    // Runs the frame inside the test process, where the banner and title can be inspected
    // directly, once for each row of the table above.
    void simulatorIsShownOnlyForOurLibrary()
    {
        QFETCH(QString, library);
        QFETCH(bool, inSim);
        QFETCH(bool, simulated);
        RecordingMessageService messages;
        TestAppFolder folder;
        if (inSim)
            QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("sim")));
        // The link is made before the frame is created, because the engine is looked for during
        // creation.
        folder.link(library, inSim ? QStringLiteral("sim/libTallowgate.so") : QStringLiteral("libTallowgate.so"));

        CMainFrame frame;
        QVERIFY(frame.Create());
        QVERIFY(frame.GetInstanceParams() != nullptr);
        auto* banner = frame.findChild<QLabel*>(QStringLiteral("simulatedEngineBannerLabel"));
        QVERIFY(banner != nullptr);
        QCOMPARE(banner->text(), QStringLiteral("SIMULATED ENGINE — no device is written"));
        // The frame is not shown here, so isVisible() would be false in every row; isHidden()
        // tells whether the label itself was hidden.
        QCOMPARE(!banner->isHidden(), simulated);
        // Compares two yes-or-no values, so a missing suffix on our engine fails just as a wrong
        // one on the maker's does.
        QCOMPARE(frame.windowTitle().endsWith(CMainFrame::SimulatedTitleSuffix()), simulated);
        QVERIFY(frame.windowTitle().startsWith(CMainFrame::ModeTitle(false)));
        QCOMPARE(frame.IsSimulatedEngine(), simulated);
        QCOMPARE(messages.requests().size(), 0);
    }

    // Two real accounts use one installation in turn. The first run creates the shared files, the
    // second must be able to write them and clean up after the first, and neither may alter the
    // installed program.
    void operatorsShareTheStationButNotTheProgram()
    {
        // Creating accounts and switching to them needs root; without it the test is skipped, not
        // failed.
        if (::geteuid() != 0)
            QSKIP("needs root to make two operators; run the suite as root (CI does)");
        Operators operators;
        QVERIFY(operators.ok());
        const Account op1 = operators.account(0);
        const Account op2 = operators.account(1);

        // The installed layout: root's program folder with our engine in sim/, the group's
        // station folder linked from it, laid out by the package's own script.
        QTemporaryDir root;
        // QTemporaryDir gives its folder to the owner alone, and an operator must pass through it
        // to reach anything below.
        QVERIFY(
            QFile::setPermissions(root.path(), QFile::permissions(root.path()) | QFile::ExeOther | QFile::ReadOther));
        const QDir program(root.filePath(QStringLiteral("opt")));
        QVERIFY(program.mkpath(QStringLiteral("sim")));
        QVERIFY(QFile::copy(QStringLiteral(TW_BIN_DIR "/tessellwright"),
                            program.filePath(QStringLiteral("tessellwright"))));
        // Copies, not links, because a link would lead into the build tree, which the operators
        // may not be able to read.
        for (const char* name : {"libTallowgate.so", "libFerrowind.so"})
            QVERIFY(QFile::copy(QStringLiteral(TW_BIN_DIR "/") + QLatin1String(name),
                                program.filePath(QStringLiteral("sim/")) + QLatin1String(name)));
        // Links straight to the file that the build tree's own 7z link points to, so that
        // following it does not pass through the build tree.
        QVERIFY(QFile::link(QFileInfo(QStringLiteral(TW_BIN_DIR "/7z")).symLinkTarget(),
                            program.filePath(QStringLiteral("7z"))));
        const QString station = root.filePath(QStringLiteral("var"));
        QCOMPARE(run(QStringLiteral(TW_STATION_SCRIPT), {program.path(), station, operators.group()}), 0);
        const QString exe = program.filePath(QStringLiteral("tessellwright"));
        const QDir data(station);
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("xdg1")) && QDir(root.path()).mkpath(QStringLiteral("xdg2")));
        // Root made the two folders, so each is handed to the operator whose program will write
        // there.
        QCOMPARE(::chown(QFile::encodeName(root.filePath(QStringLiteral("xdg1"))).constData(), op1.uid, op1.gid), 0);
        QCOMPARE(::chown(QFile::encodeName(root.filePath(QStringLiteral("xdg2"))).constData(), op2.uid, op2.gid), 0);

        auto first = startProgram(exe, station, root.filePath(QStringLiteral("xdg1")), &op1);
        QVERIFY(first->waitForStarted());
        // The statistics file did not exist before, so its appearance shows how far the first
        // start has come. For the second operator it already exists, and the lock file is watched
        // instead.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(data.filePath(QStringLiteral("ResultStatistic.csv"))), 30000);
        QTest::qWait(500);
        stopProgram(*first);
        QCOMPARE(readAll(data.filePath(QStringLiteral("Tessellwright.log"))).count(kLoggedSimulatorText), 1);
        // A crash of op1 in the middle of a run leaves its unpacked package behind.
        QCOMPARE(
            runAs(op1,
                  QStringLiteral("umask 002 && mkdir -p '%1/temp/left' && echo x > '%1/temp/left/over'").arg(station)),
            0);

        // What op1's copy made is the group's and writable by it, op2 included.
        for (const char* name :
             {"Tessellwright.ini", "Tessellwright.log", "ResultStatistic.csv", "Tessellwright.lock"}) {
            // The word struct is needed because the function stat has the same name as the type.
            struct stat status {};
            QVERIFY2(::stat(QFile::encodeName(data.filePath(QLatin1String(name))).constData(), &status) == 0, name);
            QCOMPARE(status.st_uid, op1.uid);
            QCOMPARE(status.st_gid, op1.gid);
            // Checks the group's write bit itself; the next check asks the system as the second
            // operator, which also covers the folders on the way to the file.
            QVERIFY2((status.st_mode & S_IWGRP) != 0, name);
            QCOMPARE(runAs(op2, QStringLiteral("test -w '%1'").arg(data.filePath(QLatin1String(name)))), 0);
        }

        auto second = startProgram(exe, station, root.filePath(QStringLiteral("xdg2")), &op2);
        QVERIFY(second->waitForStarted());
        waitUntilHolding(data.filePath(QStringLiteral("Tessellwright.lock")), *second);
        stopProgram(*second);
        QCOMPARE(readAll(data.filePath(QStringLiteral("Tessellwright.log"))).count(kLoggedSimulatorText), 2);
        // op2's shutdown removed what op1 left.
        QVERIFY(!data.exists(QStringLiteral("temp")));
        // One separator line for each of the two runs: the second operator added to the first
        // one's log instead of starting a new one.
        QCOMPARE(readAll(data.filePath(QStringLiteral("Tessellwright.log"))).count(QByteArray(70, '=')), 2);

        // Neither operator can replace, rename or delete what the package installed.
        const QString lib = program.filePath(QStringLiteral("sim/libTallowgate.so"));
        // Kept for comparison, since a script can fail after it has already changed something.
        const QByteArray exeBytes = readAll(exe);
        // Overwriting needs write access to the file, while renaming, deleting and adding need it
        // on the folder, so both are tried. The attempt to add a new libTallowgate.so matters
        // because a library beside the executable is preferred to the one in sim/.
        for (const QString& script :
             {QStringLiteral("cp /bin/true '%1'").arg(exe), QStringLiteral("mv '%1' '%1.old'").arg(exe),
              QStringLiteral("rm -f '%1'").arg(exe), QStringLiteral("cp /bin/true '%1'").arg(lib),
              QStringLiteral("rm -f '%1'").arg(lib),
              QStringLiteral("cp /bin/true '%1'").arg(program.filePath(QStringLiteral("libTallowgate.so"))),
              QStringLiteral("rm -f '%1' && ln -s /tmp '%1'").arg(program.filePath(QStringLiteral("station")))})
            QVERIFY2(runAs(op1, script) != 0, qPrintable(script));
        QCOMPARE(readAll(exe), exeBytes);
        QVERIFY(QFile::exists(lib));
        QVERIFY(!program.exists(QStringLiteral("libTallowgate.so")));
    }

    // The station policy beside the program pins the package; an operator empties the pin in the
    // shared settings file, cannot touch the policy, and the pin still holds, the shared file
    // left as the operator wrote it.
    void policyPinHoldsWhatTheSharedFileRemoves()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to make two operators; run the suite as root (CI does)");
        Operators operators;
        QVERIFY(operators.ok());
        const Account op1 = operators.account(0);
        const Account op2 = operators.account(1);

        QTemporaryDir root;
        QVERIFY(
            QFile::setPermissions(root.path(), QFile::permissions(root.path()) | QFile::ExeOther | QFile::ReadOther));
        const QDir program(root.filePath(QStringLiteral("opt")));
        QVERIFY(program.mkpath(QStringLiteral("sim")));
        QVERIFY(QFile::copy(QStringLiteral(TW_BIN_DIR "/tessellwright"),
                            program.filePath(QStringLiteral("tessellwright"))));
        for (const char* name : {"libTallowgate.so", "libFerrowind.so"})
            QVERIFY(QFile::copy(QStringLiteral(TW_BIN_DIR "/") + QLatin1String(name),
                                program.filePath(QStringLiteral("sim/")) + QLatin1String(name)));
        QVERIFY(QFile::link(QFileInfo(QStringLiteral(TW_BIN_DIR "/7z")).symLinkTarget(),
                            program.filePath(QStringLiteral("7z"))));
        const QString station = root.filePath(QStringLiteral("var"));
        QCOMPARE(run(QStringLiteral(TW_STATION_SCRIPT), {program.path(), station, operators.group()}), 0);
        // Sixty-four characters, the length of a SHA-256 written in hex; the refusal message is
        // searched for this same text.
        const QString pinned(64, QLatin1Char('0'));
        const QString policy = program.filePath(QStringLiteral("station-policy.ini"));
        writeFile(policy, "[Package_Setting]\nLocked_Sha256=" + pinned.toLatin1() + "\n");
        // The owner may write and everyone may read: the program runs as an operator and has to
        // read the pin, while the operator must not change it.
        QVERIFY(
            QFile::setPermissions(policy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        const QString package = root.filePath(QStringLiteral("package.zip"));
        // Copied out of the samples folder, which the operators may not be able to reach, and then
        // made readable for them.
        QVERIFY(QFile::copy(QStringLiteral(TW_SAMPLES_DIR "/GoodBlfPackage.zip"), package));
        QVERIFY(QFile::setPermissions(package, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

        // The operator's own settings file says: no pin.
        const QString settings = QDir(station).filePath(QStringLiteral("Tessellwright.ini"));
        // Written by the operator, so the file is the operator's own. With umask 002 a new file
        // gets 664 instead of 666, which leaves it writable for the group. The doubled backslashes
        // reach the shell as \n, and printf turns them into line breaks.
        QCOMPARE(
            runAs(op1,
                  QStringLiteral("umask 002 && printf '[Package_Setting]\\nLocked_Sha256=\\n' > '%1'").arg(settings)),
            0);
        const QByteArray shared = readAll(settings);
        // Makes sure that the shell wrote the expected line before anything is concluded from it.
        QVERIFY(shared.contains("Locked_Sha256=\n"));
        // Neither operator can change, replace or remove the policy.
        for (const Account& who : {op1, op2}) {
            // Four ways to get round the file: append to it, delete it, rename it or put a link in
            // its place. Appending depends on the file's own permissions, the other three on those
            // of the program folder.
            for (const QString& script : {QStringLiteral("printf '\\n[Package_Setting]\\nLocked_Sha256=\\n' >> '%1'"),
                                          QStringLiteral("rm -f '%1'"), QStringLiteral("mv '%1' '%1.old'"),
                                          QStringLiteral("ln -sf /dev/null '%1'")})
                QVERIFY2(runAs(who, script.arg(policy)) != 0, qPrintable(script));
        }

        // The run is repeated for the second operator, who did not write the settings file, so the
        // pin must hold for both.
        for (const Account& who : {op1, op2}) {
            QProcess headless;
            const Account account = who;
            headless.setChildProcessModifier([account] {
                const gid_t groups[] = {account.gid};
                if (::setgroups(1, groups) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0)
                    ::_exit(99);
            });
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
            env.remove(QStringLiteral("LC_ALL"));
            // Both operators are given the station folder here, so the second pass replaces the
            // copy left by the first.
            giveSanitizerSuppressions(env, station);
            headless.setProcessEnvironment(env);
            headless.setWorkingDirectory(station);
            headless.start(program.filePath(QStringLiteral("tessellwright")),
                           {QStringLiteral("--headless"), QStringLiteral("--package"), package,
                            QStringLiteral("--units"), QStringLiteral("1"), QStringLiteral("--timeout"),
                            QStringLiteral("120")});
            QVERIFY(headless.waitForFinished(180000));
            const QString told = QString::fromUtf8(headless.readAllStandardError());
            // The locked package is refused with code 2, where a station already in use gives 1;
            // the text below confirms the reason.
            QCOMPARE(headless.exitCode(), 2);
            QVERIFY2(told.contains(QStringLiteral("This station may only run the locked package")), qPrintable(told));
            // The message quotes the pin, which stands in the policy and not in the shared file,
            // so it shows which of the two was followed.
            QVERIFY2(told.contains(pinned), qPrintable(told));
        }
        QCOMPARE(readAll(policy), "[Package_Setting]\nLocked_Sha256=" + pinned.toLatin1() + "\n");
        // Checks the operator's section alone, since the program may have added other sections to
        // the shared file; the policy has to match completely.
        QVERIFY(readAll(settings).contains("[Package_Setting]\nLocked_Sha256=\n"));
    }
};

// One test creates a CMainFrame in this process, so a QApplication is needed, although the other
// tests work with child processes.
QTEST_MAIN(TestE2EStation)
#include "tst_e2e_station.moc"
