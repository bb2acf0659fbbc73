// The real executable, started as an operator would start it, and ended by SIGTERM as a
// session manager would end it.

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class TestE2EStartup : public QObject {
    Q_OBJECT
private slots:
    void sigtermRunsTheWholeShutdownOrder()
    {
        QTemporaryDir install;
        const QDir app(install.path());
        // The executable is copied, not linked: on Linux Qt follows a link to the running file,
        // and the application folder would become the build tree.
        QVERIFY(
            QFile::copy(QStringLiteral(TW_BIN_DIR "/tessellwright"), app.filePath(QStringLiteral("tessellwright"))));
        for (const char* name : {"libTallowgate.so", "libFerrowind.so", "7z"})
            QVERIFY(
                QFile::link(QStringLiteral(TW_BIN_DIR "/") + QLatin1String(name), app.filePath(QLatin1String(name))));
        // Nested on purpose, so that shutdown has to remove a folder that is not empty.
        QVERIFY(app.mkpath(QStringLiteral("temp/left/over")));
        // The program runs from here, yet its log and settings are expected beside the executable,
        // not in the current folder.
        QVERIFY(app.mkpath(QStringLiteral("work")));

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), app.filePath(QStringLiteral("xdg")));
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        // LC_ALL would override the LANG set above.
        env.remove(QStringLiteral("LC_ALL"));
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(app.filePath(QStringLiteral("work")));
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(app.filePath(QStringLiteral("tessellwright")), {});
        QVERIFY(program.waitForStarted());

        // The log is opened during the frame's creation: once it exists, the window is up.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(app.filePath(QStringLiteral("Tessellwright.log"))), 30000);
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(30000));
        // A process killed by an unhandled SIGTERM would be reported as CrashExit, so this shows
        // that the signal was caught and turned into an ordinary exit.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);

        QVERIFY(!app.exists(QStringLiteral("temp")));
        const QByteArray settings = readAll(app.filePath(QStringLiteral("Tessellwright.ini")));
        for (const char* section : {"[Package_Setting]", "[BootRom_USB_Settings]", "[BootLoader_USB_Settings]",
                                    "[ColumnWith_Settings]", "[User_Info_Settings]"})
            QVERIFY2(settings.contains(section), section);
        // Read after the exit, when the log has been written out.
        QVERIFY(readAll(app.filePath(QStringLiteral("Tessellwright.log"))).contains(QByteArray(70, '=')));
    }
};

// The window lives in the child process; the test itself needs just an event loop.
QTEST_GUILESS_MAIN(TestE2EStartup)
#include "tst_e2e_startup.moc"
