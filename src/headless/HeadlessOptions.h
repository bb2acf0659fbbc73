#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The command line of a run without a window, and the exit statuses a script acts on.
struct HeadlessOptions {
    // Exit statuses; a signal ends with 128 + its number (130 for SIGINT, 143 for SIGTERM).
    enum Status {
        AllPassed = 0,
        UnitFailed = 1,
        PackageRefused = 2,
        EngineFailed = 3,
        TimedOut = 4,
        BadArguments = 5,
        // This user may not write the station's folder, or its lock cannot be taken.
        StationUnusable = 6,
        // Another copy of the program runs on this station: nothing was touched.
        StationBusy = 7,
    };

    enum class Action { Run, Help, Version, Error };

    Action action = Action::Error;
    QString packagePath;
    // 0 BLF, 1 FBF; absent: the type the station's settings hold.
    std::optional<int> packageType;
    // Absent: no count, the run ends by the time-out or a signal.
    std::optional<int> units;
    // Milliseconds; absent: no time-out.
    std::optional<qint64> timeoutMs;
    // The work order and batch the run's units are made for, trimmed; empty: none.
    QString workOrder;
    QString batch;
    bool json = false;
    // For Help: the whole help text; for Error: what was wrong.
    QString text;
    // For Error too: whether the arguments asked for JSON, so the refusal is a JSON line as well.
    bool jsonAsked = false;

    // The arguments, program name first. Does not look at the package file.
    static HeadlessOptions parse(const QStringList& arguments);

    // Whether these arguments ask for the command line rather than the window: any of its options
    // is named. Everything else (no argument, Qt's own -platform or -style) opens the window.
    static bool wanted(int argc, char** argv);

    static QString versionText() { return QStringLiteral("Tessellwright 1.7.1.0"); }

private:
    static HeadlessOptions parseArguments(const QStringList& arguments);
};
