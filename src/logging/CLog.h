#pragma once

#include "logging/LogPane.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QString>

#include <functional>

// Thrown when the log file cannot be opened.
class CTessellwrightexception {
public:
    explicit CTessellwrightexception(QString message) : m_message(std::move(message)) {}
    virtual ~CTessellwrightexception() = default;
    QString message() const { return m_message; }

private:
    QString m_message;
};

// The one log of the process: "Tessellwright.log" beside the executable, appended to across
// runs and mirrored into the output pane. Built by the main frame's first request and kept until
// the process ends. Runs on the GUI thread only.
class CLog {
public:
    // Builds the instance on the first call (throws CTessellwrightexception when the file cannot
    // be opened, for example because another copy of the program holds it); later calls ignore
    // the pane and return the existing instance.
    static CLog* GetInstance(LogPane* pane = nullptr);

    // Writes one entry to the file, and to the pane when the pane is ready. The message is
    // already formatted. Device number 0 means no device.
    void LogMessage(int deviceNumber, const QString& message);

    // For callers after start-up: fetches (or builds) the instance and logs; a log that cannot
    // be opened drops the entry instead of ending the program.
    static void Log(int deviceNumber, const QString& message);

    // The pane is set, still exists and the operator has not closed it.
    bool IsPaneReady() const;

    // The entry exactly as the pane gets it (before the file's text-mode translation). Line
    // breaks in the message (CR, LF, and the vertical tab, form feed and U+0085 that some viewers
    // break lines at) are written as \u000D, \u000A and so on, as the file writes characters
    // above U+00FF: a device's text can never make a line that looks like an entry of its own.
    static QString FormatEntry(const QDateTime& time, int deviceNumber, const QString& message);

    // Test seams: closes the file and releases its lock, forgets the instance; and replaces the
    // local clock (an empty function restores it).
    static void ResetForTesting();
    static void SetClockForTesting(std::function<QDateTime()> clock);

    static QString FileName() { return QStringLiteral("Tessellwright.log"); }

private:
    explicit CLog(LogPane* pane);
    ~CLog() = default;
    void write(const QString& text);

    // The pane is watched as a QObject: once it is destroyed the log stops mirroring to it,
    // without the pane's destructor having to call the log.
    QPointer<QObject> m_paneObject;
    LogPane* m_pane;
    QFile m_file;
};
