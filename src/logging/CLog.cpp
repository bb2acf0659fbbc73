#include "logging/CLog.h"

#include "core/AppPaths.h"
#include "core/RegularFile.h"
#include "logging/FileLock.h"
#include "logging/TextMode.h"

#include <QDir>
#include <QFileInfo>

namespace {

CLog* s_instance = nullptr;

std::function<QDateTime()>& testClock()
{
    static std::function<QDateTime()> current;
    return current;
}

QDateTime now()
{
    return testClock() ? testClock()() : QDateTime::currentDateTime();
}

} // namespace

CLog* CLog::GetInstance(LogPane* pane)
{
    // A failed construction throws before the pointer is set, so the next request tries again.
    if (s_instance == nullptr)
        s_instance = new CLog(pane);
    return s_instance;
}

CLog::CLog(LogPane* pane) : m_paneObject(dynamic_cast<QObject*>(pane)), m_pane(m_paneObject ? pane : nullptr)
{
    const QString path = QDir(AppPaths::applicationFolder()).filePath(FileName());
    m_file.setFileName(path);
    const QFileInfo info(path);
    // A file (or, for a new log, a folder) whose owner may not write it is read-only here,
    // whoever runs the program.
    const QFileInfo where = info.exists() ? info : QFileInfo(info.absolutePath());
    const bool readOnly = !where.permissions().testFlag(QFileDevice::WriteOwner);
    // Unbuffered: each entry reaches the file in one write, so a crash loses nothing written.
    // Only a plain file: a FIFO in its place would block the start-up.
    if (readOnly || RegularFile::openForAppending(m_file, path, QIODevice::Unbuffered) != RegularFile::Opened::Ok ||
        !FileLock::tryLockExclusive(m_file)) {
        m_file.close();
        throw CTessellwrightexception(QStringLiteral("Open Tessellwright.log "));
    }
    write(QStringLiteral("\r\n") + QString(70, u'=') + QStringLiteral("\r\n"));
}

bool CLog::IsPaneReady() const
{
    return m_paneObject && m_pane->isPaneReady();
}

namespace {

QString oneLine(const QString& message)
{
    QString result;
    result.reserve(message.size());
    for (const QChar c : message) {
        switch (c.unicode()) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x85:
            result += QStringLiteral("\\u") + QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0');
            break;
        default:
            result += c;
        }
    }
    return result;
}

} // namespace

QString CLog::FormatEntry(const QDateTime& time, int deviceNumber, const QString& rawMessage)
{
    const QString message = oneLine(rawMessage);
    const QDate date = time.date();
    const QTime clockTime = time.time();
    const QString stamp = QStringLiteral("%1/%2/%3 %4:%5:%6:%7 \n")
                              .arg(date.year())
                              .arg(date.month(), 2, 10, QLatin1Char('0'))
                              .arg(date.day(), 2, 10, QLatin1Char('0'))
                              .arg(clockTime.hour())
                              .arg(clockTime.minute(), 2, 10, QLatin1Char('0'))
                              .arg(clockTime.second(), 2, 10, QLatin1Char('0'))
                              .arg(clockTime.msec());
    // Concatenated, not passed through arg(), so a message holding %1 stays as it is.
    if (deviceNumber != 0)
        return QLatin1Char('[') + stamp + QStringLiteral("] - Device: ") + QString::number(deviceNumber) +
               QStringLiteral(", ") + message + QStringLiteral("\r\n");
    return QLatin1Char('[') + stamp + QStringLiteral("] - ") + message + QStringLiteral("\r\n");
}

void CLog::LogMessage(int deviceNumber, const QString& message)
{
    // The file gets every entry; only the pane's copy depends on the pane being shown.
    const QString entry = FormatEntry(now(), deviceNumber, message);
    if (IsPaneReady())
        m_pane->AddLine(entry);
    write(entry);
}

void CLog::Log(int deviceNumber, const QString& message)
{
    try {
        GetInstance()->LogMessage(deviceNumber, message);
    } catch (const CTessellwrightexception&) {
        // No log file: the entry is dropped, the caller carries on.
    }
}

void CLog::write(const QString& text)
{
    // Write errors go unreported: the entry is lost, the program goes on.
    m_file.write(TextMode::encode(text));
}

void CLog::ResetForTesting()
{
    delete s_instance;
    s_instance = nullptr;
}

void CLog::SetClockForTesting(std::function<QDateTime()> clockFunction)
{
    testClock() = std::move(clockFunction);
}
