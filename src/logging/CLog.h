#pragma once

#include "logging/LogPane.h"

#include <QString>

// Thrown when the log file cannot be opened.
class CTessellwrightexception {
public:
    explicit CTessellwrightexception(QString message) : m_message(std::move(message)) {}
    virtual ~CTessellwrightexception() = default;
    QString message() const { return m_message; }

private:
    QString m_message;
};

// The one log of the process: "Tessellwright.log" beside the executable, mirrored into the
// output pane. Lives until the process ends.
class CLog {
public:
    // Builds the instance on the first call (throws CTessellwrightexception when the file cannot
    // be opened); later calls ignore the pane and return the existing instance.
    static CLog* GetInstance(LogPane* pane = nullptr);

    // Device number 0 means no device.
    void LogMessage(int deviceNumber, const QString& message);

    // For callers after start-up: fetches (or builds) the instance and logs; a log that cannot
    // be opened drops the entry instead of ending the program.
    static void Log(int deviceNumber, const QString& message);

    bool IsPaneReady() const;

private:
    explicit CLog(LogPane* pane);
    LogPane* m_pane;
};
