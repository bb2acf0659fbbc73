#include "records/RecordExport.h"

#include "records/RecordSchema.h"

#include "records/UnitRecord.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <atomic>

namespace RecordExport {

namespace {

const QStringList kUnitColumns = RecordSchema::unitColumns();

QDateTime parse(const QString& text, bool* dateOnly)
{
    const QString trimmed = text.trimmed();
    const QDate date = QDate::fromString(trimmed, Qt::ISODate);
    if (date.isValid() && trimmed.size() == 10) {
        *dateOnly = true;
        return date.startOfDay();
    }
    *dateOnly = false;
    QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(trimmed, Qt::ISODate);
    return time;
}

} // namespace

QDateTime parseRangeStart(const QString& text)
{
    bool dateOnly = false;
    return parse(text, &dateOnly);
}

QDateTime parseRangeEnd(const QString& text)
{
    bool dateOnly = false;
    const QDateTime time = parse(text, &dateOnly);
    return dateOnly ? time.addDays(1) : time;
}

QStringList columns()
{
    return kUnitColumns + QStringList{QStringLiteral("burning_flash_errors"), QStringLiteral("debug_lines")};
}

QString csvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

int exportCsv(const QString& databasePath, const QDateTime& from, const QDateTime& to, const QString& csvPath,
              QString* error)
{
    if (!from.isValid() || !to.isValid()) {
        *error = QStringLiteral("The time range is not valid.");
        return -1;
    }
    if (!QFileInfo::exists(databasePath)) {
        *error = QStringLiteral("No records file: %1").arg(databasePath);
        return -1;
    }
    // Each export has a connection of its own, so it may run beside the writer and the sender.
    static std::atomic<int> exports{0};
    const QString name = QStringLiteral("tessellwright-records-export-%1").arg(exports.fetch_add(1));
    int written = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databasePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
        if (!db.open()) {
            *error = db.lastError().text();
        } else {
            QSaveFile file(csvPath);
            if (!file.open(QIODevice::WriteOnly)) {
                *error = file.errorString();
            } else {
                file.write("\xEF\xBB\xBF");
                file.write(columns().join(QLatin1Char(',')).toUtf8() + "\r\n");
                QSqlQuery units(db);
                units.prepare(
                    QStringLiteral("SELECT %1 FROM units WHERE started >= ? AND started < ? ORDER BY started, id")
                        .arg(kUnitColumns.join(QStringLiteral(", "))));
                units.addBindValue(recordTime(from));
                units.addBindValue(recordTime(to));
                QSqlQuery lines(db);
                lines.prepare(
                    QStringLiteral("SELECT kind, code, message FROM unit_lines WHERE unit_id = ? ORDER BY line_no"));
                bool ok = units.exec();
                written = 0;
                while (ok && units.next()) {
                    QStringList fields;
                    for (int c = 0; c < kUnitColumns.size(); ++c)
                        fields << csvField(units.value(c).toString());
                    QStringList errors;
                    QStringList debug;
                    lines.addBindValue(units.value(0));
                    ok = lines.exec();
                    while (ok && lines.next()) {
                        if (lines.value(0).toString() == QLatin1String("error"))
                            errors << QStringLiteral("0x%1 %2")
                                          .arg(static_cast<quint32>(lines.value(1).toLongLong()), 0, 16)
                                          .arg(lines.value(2).toString());
                        else
                            debug << lines.value(2).toString();
                    }
                    fields << csvField(errors.join(QLatin1Char('\n'))) << csvField(debug.join(QLatin1Char('\n')));
                    file.write(fields.join(QLatin1Char(',')).toUtf8() + "\r\n");
                    ++written;
                }
                if (!ok) {
                    *error = units.lastError().text();
                    written = -1;
                    file.cancelWriting();
                } else if (!file.commit()) {
                    *error = file.errorString();
                    written = -1;
                }
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return written;
}

} // namespace RecordExport
