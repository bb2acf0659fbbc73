/*
 * Reads the attempts of one unit from the units table and hands them out in two ways: lookup()
 * adds each attempt's lines and can be cut short through a guard, while command() turns the
 * attempts into console text through line(). Both take the line database when the source has a URL
 * and otherwise check the local records file before opening it. Both then run find() on a named
 * connection and remove that connection before judging the outcome. An error outranks rows:
 * neither passes on attempts once one is set.
 */
#include "yield/UnitTrace.h"

#include "core/OperatorMessages.h"
#include "records/RecordExport.h"
#include "records/UnitRecord.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <cstring>
#include <optional>

namespace UnitTrace {

namespace {

constexpr int kNotFound = 1;
constexpr int kCannotRead = 2;
constexpr int kBadArguments = 5;

// Tabs and line ends inside a field would break the line's columns.
QString field(QString text)
{
    // Each such character becomes one space, so the length stays the same: "a\tb" turns into "a
    // b". The text is taken by value, so the attempt keeps its original.
    for (QChar& c : text) {
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    }
    return text;
}

} // namespace

// Writes to error only when the query fails, so a caller has to start with an empty string and
// test it afterwards; an empty list alone also means that nothing matched. Attempts that started
// at the same time are put in order by id.
QList<Attempt> find(QSqlDatabase& db, const QString& identity, QString* error)
{
    QList<Attempt> attempts;
    QSqlQuery query(db);
    // As the identity index keeps it: a serial when one was scanned, else the device ID.
    query.prepare(QStringLiteral(
        "SELECT station_id, station, device_number, boot_rom_address, boot_loader_address, started, finished, "
        "result, failure_message, package_sha256, operator, work_order, attempt, unit_serial, device_id, id, file_id "
        "FROM units WHERE COALESCE(unit_serial, device_id) = ? ORDER BY started, id"));
    // Bound as a value, so quotes in a scanned identity are compared as text and never become part
    // of the SQL.
    query.addBindValue(identity);
    if (!query.exec()) {
        if (error != nullptr)
            *error = query.lastError().text();
        return attempts;
    }
    while (query.next()) {
        Attempt attempt;
        // Values are read by position, so these numbers must follow the SELECT list: a column put
        // in the middle shifts every one after it. A NULL text column arrives as an empty string
        // and a NULL number as 0.
        attempt.stationId = query.value(0).toString();
        attempt.station = query.value(1).toString();
        attempt.slot = query.value(2).toInt();
        attempt.bootRomAddress = query.value(3).toString();
        attempt.bootLoaderAddress = query.value(4).toString();
        attempt.started = parseRecordTime(query.value(5).toString());
        attempt.finished = parseRecordTime(query.value(6).toString());
        attempt.result = query.value(7).toString();
        attempt.cause = query.value(8).toString();
        attempt.packageSha256 = query.value(9).toString();
        attempt.operatorName = query.value(10).toString();
        attempt.workOrder = query.value(11).toString();
        attempt.attempt = query.value(12).toInt();
        attempt.serial = query.value(13).toString();
        attempt.deviceId = query.value(14).toString();
        attempt.unitId = query.value(15).toLongLong();
        attempt.fileId = query.value(16).toString();
        attempts.append(attempt);
    }
    return attempts;
}

Lookup lookup(const YieldSourceOptions& source, const QString& identity, LineGuard* guard)
{
    Lookup result;
    result.identity = identity.trimmed();
    result.fromLine = !source.lineUrl.isEmpty();
    if (!result.fromLine && !RecordExport::checkRecordsFile(source.localPath, &result.error))
        return result;
    // Qt keeps connections in a table shared by the whole process, under their names. Counting up
    // gives each call a name of its own (-0, -1, ...), so look-ups on different threads can't
    // replace each other's connection; the counter is atomic for the same reason.
    static std::atomic<int> readers{0};
    const QString name = QStringLiteral("tessellwright-unit-trace-%1").arg(readers.fetch_add(1));
    {
        // Declared outside the if so that a guard made here lives to the end of the block. From
        // here on guard is never null, whether or not the caller gave one.
        std::optional<LineGuard> own;
        if (guard == nullptr)
            guard = &own.emplace();
        QSqlDatabase db;
        if (YieldSource::open(db, name, source, result.fromLine, &result.error, guard)) {
            // One bound covers the attempts query and every unitDetail() call after it, and ends
            // before the connection is closed below.
            const LineGuard::Bound bound(*guard, YieldSource::readLimitMs());
            const QList<Attempt> attempts = find(db, result.identity, &result.error);
            for (const Attempt& attempt : attempts) {
                // Runs once per attempt, so a unit tried three times costs three detail reads. The
                // keys are those find() stored with the attempt.
                const YieldUnitDetail detail =
                    YieldQuery::unitDetail(db, attempt.stationId, attempt.unitId, attempt.fileId);
                result.attempts.append({attempt, detail.lines});
            }
        }
        // A server that let the read time out is named as such, whichever side gave up.
        if (result.fromLine &&
            (guard->wasCut() || (!result.error.isEmpty() &&
                                 LineConnection::classify(result.error, QString()) == LineConnection::Fault::Busy)))
            result.error =
                OperatorMessages::text(MessageId::LineNoAnswer, {QString::number(YieldSource::readLimitMs() / 1000)});
        // Comes after wasCut() has been asked and before the close: the caller's guard may be in
        // another thread's hands and outlives this connection.
        guard->forget();
        db.close();
    }
    // Qt wants no QSqlDatabase handle or query left when a connection is removed, which is why db
    // lives in the inner block.
    QSqlDatabase::removeDatabase(name);
    // All or nothing: if the read fails after two attempts were collected, those two are dropped,
    // so a partial history is never taken for the full one.
    if (!result.error.isEmpty())
        result.attempts.clear();
    return result;
}

QString line(const Attempt& attempt, bool json)
{
    const QString started = attempt.started.isValid() ? recordTime(attempt.started) : QString();
    const QString finished = attempt.finished.isValid() ? recordTime(attempt.finished) : QString();
    const QString result = attempt.result.isEmpty() ? QStringLiteral("open") : attempt.result;
    if (json) {
        // The texts go in without field(), since JSON escapes tabs and line ends itself.
        // QJsonObject sorts its keys, so the order here is not the order printed.
        const QJsonObject object{
            {QStringLiteral("attempt"), attempt.attempt},
            {QStringLiteral("serial"), attempt.serial},
            {QStringLiteral("deviceId"), attempt.deviceId},
            {QStringLiteral("stationId"), attempt.stationId},
            {QStringLiteral("station"), attempt.station},
            {QStringLiteral("slot"), attempt.slot},
            {QStringLiteral("bootRomAddress"), attempt.bootRomAddress},
            {QStringLiteral("bootLoaderAddress"), attempt.bootLoaderAddress},
            {QStringLiteral("started"), started},
            {QStringLiteral("finished"), finished},
            {QStringLiteral("result"), result},
            {QStringLiteral("cause"), attempt.cause},
            {QStringLiteral("packageSha256"), attempt.packageSha256},
            {QStringLiteral("operator"), attempt.operatorName},
            {QStringLiteral("workOrder"), attempt.workOrder},
        };
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    // Empty values keep their place, so a column's number is the same on every line.
    const QStringList fields{QStringLiteral("attempt %1").arg(attempt.attempt),
                             field(attempt.station),
                             QStringLiteral("slot %1").arg(attempt.slot),
                             field(attempt.bootRomAddress),
                             field(attempt.bootLoaderAddress),
                             started,
                             finished,
                             result,
                             field(attempt.cause),
                             attempt.packageSha256,
                             field(attempt.operatorName),
                             field(attempt.workOrder)};
    return fields.join(QLatin1Char('\t'));
}

bool isCommand(int argc, char* argv[])
{
    // The count is tested first because argv[1] is null when the program got no arguments. Only
    // the first argument counts; the option further along is not recognised.
    return argc >= 2 && std::strcmp(argv[1], kOption) == 0;
}

int command(const QStringList& arguments, const YieldSourceOptions& source, QString* out, QString* err)
{
    const QString usage = QStringLiteral("Usage: tessellwright --unit ID [--json]\n");
    // Skips the program's name and the option itself.
    QStringList rest = arguments.mid(2);
    // removeAll() returns how many it took out, so --json may stand on either side of the ID:
    // "--unit --json A1" leaves just "A1" with json true. Anything else starting with "--" is
    // refused below rather than looked up as an ID.
    const bool json = rest.removeAll(QStringLiteral("--json")) > 0;
    if (rest.size() != 1 || rest.first().trimmed().isEmpty() || rest.first().startsWith(QLatin1String("--"))) {
        *err = usage;
        return kBadArguments;
    }
    const QString identity = rest.first().trimmed();
    const bool fromLine = !source.lineUrl.isEmpty();
    QString error;
    if (!fromLine && !RecordExport::checkRecordsFile(source.localPath, &error)) {
        *err = error + QLatin1Char('\n');
        return kCannotRead;
    }
    const QString connection = QStringLiteral("unit-trace");
    QList<Attempt> attempts;
    {
        QSqlDatabase db;
        if (!YieldSource::open(db, connection, source, fromLine, &error)) {
            *err = error + QLatin1Char('\n');
            QSqlDatabase::removeDatabase(connection);
            return kCannotRead;
        }
        attempts = find(db, identity, &error);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    // Tested before the empty list, because a failed query returns an empty list too and would
    // otherwise be reported as a unit not found.
    if (!error.isEmpty()) {
        *err = error + QLatin1Char('\n');
        return kCannotRead;
    }
    if (attempts.isEmpty()) {
        *err = QStringLiteral("No download of the unit %1 is recorded.\n").arg(identity);
        return kNotFound;
    }
    // Each attempt ends with a line end, so the JSON form is one object per line and not an array.
    for (const Attempt& attempt : std::as_const(attempts))
        *out += line(attempt, json) + QLatin1Char('\n');
    return 0;
}

} // namespace UnitTrace
