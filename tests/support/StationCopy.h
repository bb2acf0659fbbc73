#pragma once

// A station folder of a test's own with a copy of the executable, the engine and 7-Zip, as
// installed, and the real program started in it as a line's automation would start it.

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

// A station folder with its own copy of the executable, the engine and 7-Zip, as installed.
class StationCopy {
public:
    explicit StationCopy(bool withEngine = true)
    {
        const QDir app(m_dir.path());
        QVERIFY(
            QFile::copy(QStringLiteral(TW_BIN_DIR "/tessellwright"), app.filePath(QStringLiteral("tessellwright"))));
        QStringList names{QStringLiteral("libTallowgate.so"), QStringLiteral("7z")};
        if (withEngine)
            names.append(QStringLiteral("libFerrowind.so"));
        for (const QString& name : names)
            QVERIFY(QFile::link(QStringLiteral(TW_BIN_DIR "/") + name, app.filePath(name)));
        QVERIFY(app.mkpath(QStringLiteral("work")));
    }

    QString path(const QString& name) const { return QDir(m_dir.path()).filePath(name); }

    // Our engine plays this script, or, with an empty one, runs a farm of the given settings.
    void configureEngine(const QByteArray& scenario, const QByteArray& farm = QByteArray())
    {
        QByteArray config = "[Ferrowind]\n" + farm;
        if (!scenario.isEmpty()) {
            writeFile(path(QStringLiteral("scenario.txt")), scenario);
            config += "Scenario=scenario.txt\n";
        }
        writeFile(path(QStringLiteral("Ferrowind.ini")), config);
    }

    // Started with neither DISPLAY nor QT_QPA_PLATFORM, as from a line's shell script.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("xdg")));
        env.insert(QStringLiteral("FERROWIND_CONFIG"), path(QStringLiteral("Ferrowind.ini")));
        return env;
    }

    void start(QProcess& program, const QStringList& arguments) const
    {
        program.setProcessEnvironment(environment());
        program.setWorkingDirectory(path(QStringLiteral("work")));
        program.start(path(QStringLiteral("tessellwright")), arguments);
    }

    // Runs to the end; false when it did not end by itself within the limit.
    bool run(const QStringList& arguments, int* status, QByteArray* out, QByteArray* err) const
    {
        QProcess program;
        start(program, arguments);
        if (!program.waitForStarted() || !program.waitForFinished(120000)) {
            program.kill();
            program.waitForFinished();
            return false;
        }
        *status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        *out = program.readAllStandardOutput();
        *err = program.readAllStandardError();
        return true;
    }

    QByteArray statistics() const { return readAll(path(QStringLiteral("work/ResultStatistic.csv"))); }
    QByteArray log() const { return readAll(path(QStringLiteral("Tessellwright.log"))); }
    bool hasTempPackage() const { return QFileInfo::exists(path(QStringLiteral("TempPackage"))); }

private:
    QTemporaryDir m_dir;
};
