/*
 * Turns results, run ends and times into the text the records hold, and reads times back; an open
 * result or an invalid time becomes empty text.
 */
#include "records/UnitRecord.h"

#include <QTimeZone>

QString unitResultText(UnitResult result)
{
    switch (result) {
    case UnitResult::Open:
        return QString();
    case UnitResult::Passed:
        return QStringLiteral("passed");
    case UnitResult::Failed:
        return QStringLiteral("failed");
    case UnitResult::Interrupted:
        return QStringLiteral("interrupted");
    case UnitResult::Lost:
        return QStringLiteral("lost");
    }
    // Reached only by a value outside the enum. Without a default label, compilers can warn when a
    // new result has no text.
    return QString();
}

QString runEndText(RunEnd end)
{
    switch (end) {
    case RunEnd::Open:
        return QString();
    case RunEnd::Stopped:
        return QStringLiteral("stopped");
    case RunEnd::Closed:
        return QStringLiteral("closed");
    case RunEnd::Lost:
        return QStringLiteral("lost");
    }
    return QString();
}

QString recordTime(const QDateTime& time)
{
    if (!time.isValid())
        return QString();
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime parseRecordTime(const QString& text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Text that fails the millisecond form gets a second try as plain ISO; if both fail, the
    // caller receives an invalid time.
    if (!time.isValid())
        time = QDateTime::fromString(text, Qt::ISODate);
    return time;
}
