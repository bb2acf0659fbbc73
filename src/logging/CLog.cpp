#include "logging/CLog.h"

// Placeholder until the log file lands: entries go to the pane only.

CLog* CLog::GetInstance(LogPane* pane)
{
    static CLog* instance = new CLog(pane);
    return instance;
}

CLog::CLog(LogPane* pane) : m_pane(pane) {}

bool CLog::IsPaneReady() const
{
    return m_pane != nullptr && m_pane->isPaneReady();
}

void CLog::LogMessage(int deviceNumber, const QString& message)
{
    if (!IsPaneReady())
        return;
    m_pane->AddLine(deviceNumber == 0 ? message : QStringLiteral("Device: %1, %2").arg(deviceNumber).arg(message));
}

void CLog::Log(int deviceNumber, const QString& message)
{
    try {
        GetInstance()->LogMessage(deviceNumber, message);
    } catch (const CTessellwrightexception&) {
    }
}
