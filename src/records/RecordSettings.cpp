/*
 * Turns the settings file, the environment and the command line into what the recorder and the
 * exporter take, and the recorder's line status into text for the operator. No function keeps
 * state of its own: results depend on the arguments, the files and the process environment, and
 * the caller holds the earlier status that lineFaultLogText compares. options and exportCommand
 * build the database path from the same folder and file name, so an export reads the file the
 * recorder was given.
 */
#include "records/RecordSettings.h"

#include "core/OperatorMessages.h"
#include "core/ProfileFile.h"
#include "core/StationPolicy.h"
#include "core/WorkInfoRules.h"
#include "records/RecordExport.h"
#include "records/RecordStore.h"
#include "records/ResultStatistics.h"

#include <QDir>

#include <cstring>

namespace RecordSettings {

Recorder::Options options(const QString& applicationFolder, const QString& settingsPath)
{
    Recorder::Options result;
    result.databasePath = applicationFolder + QLatin1Char('/') + QString::fromLatin1(RecordStore::kFileName);
    // Made absolute now, so a later change of the working directory does not move the file.
    result.statisticsPath = QDir::current().absoluteFilePath(QString::fromLatin1(ResultStatistics::kFileName));
    result.lineUrl =
        StationPolicy::readText(settingsPath, QString::fromLatin1(kSection), QString::fromLatin1(kDatabaseUrlKey))
            .trimmed();
    const QString passwordFile =
        StationPolicy::readText(settingsPath, QString::fromLatin1(kSection), QString::fromLatin1(kPasswordFileKey))
            .trimmed();
    // An empty name must not reach absoluteFilePath, which would answer with the application
    // folder itself. An absolute path passes through unchanged.
    if (!passwordFile.isEmpty())
        result.passwordFile = QDir(applicationFolder).absoluteFilePath(passwordFile);
    bool isNumber = false;
    const int drainRate =
        ProfileFile::readText(settingsPath, QString::fromLatin1(kSection), QString::fromLatin1(kDrainRateKey))
            .trimmed()
            .toInt(&isNumber);
    // toInt gives 0 for a missing or unreadable value, and 0 means no limit, so isNumber must be
    // checked too. "20" is taken; "abc" and "-5" leave the default of Recorder::Options.
    if (isNumber && drainRate >= 0)
        result.drainRate = drainRate;
    const int keepDays =
        ProfileFile::readText(settingsPath, QString::fromLatin1(kSection), QString::fromLatin1(kKeepDaysKey))
            .trimmed()
            .toInt(&isNumber);
    // The second toInt has overwritten isNumber, so this test concerns Keep_Days alone, whatever
    // Drain_Rate held.
    if (isNumber && keepDays >= 0)
        result.keepDays = keepDays;
    return result;
}

QString deviceIdPattern(const QString& settingsPath)
{
    return StationPolicy::readText(settingsPath, QStringLiteral("Unit_Setting"), QStringLiteral("Device_Id_Pattern"),
                                   QString(), 1024)
        .trimmed();
}

RunInfo runInfo(const QString& settingsPath, bool chinese, const QString& operatorName, const QString& packagePath,
                int packageType)
{
    // One station whoever runs it: a value the engineer set under the other language serves an
    // operator whose language section leaves it empty.
    auto read = [&](QString WorkInfoRules::SettingsKeys::*key) {
        const WorkInfoRules::SettingsKeys own = WorkInfoRules::settingsKeys(chinese);
        const QString value = ProfileFile::readText(settingsPath, own.section, own.*key);
        // Blanks alone count as empty, but a value that is found goes back untrimmed. Each key
        // falls back by itself, so the station may come from one language's section and the
        // product from the other's.
        if (!value.trimmed().isEmpty())
            return value;
        const WorkInfoRules::SettingsKeys other = WorkInfoRules::settingsKeys(!chinese);
        return ProfileFile::readText(settingsPath, other.section, other.*key);
    };
    // The run's id and start time are not set here; the caller must fill them in before
    // RecordStore::insertRun, which stores both.
    RunInfo info;
    info.station = read(&WorkInfoRules::SettingsKeys::stationKey);
    info.product = read(&WorkInfoRules::SettingsKeys::productKey);
    info.operatorName = operatorName;
    info.packagePath = packagePath;
    info.packageType = packageType;
    info.deviceIdPattern = deviceIdPattern(settingsPath);
    return info;
}

QString currentOperator(const QString& programUser)
{
    if (!programUser.isEmpty())
        return programUser;
    const QString login = qEnvironmentVariable("LOGNAME");
    return login.isEmpty() ? qEnvironmentVariable("USER") : login;
}

QString lineStatusText(const Recorder::LineStatus& status, const QDateTime& now)
{
    if (!status.configured || status.waiting == 0)
        return QString();
    // Both times are made local before their dates are compared. At UTC+8, 23:30Z on the 13th and
    // 02:00Z on the 14th fall on the same local day, so only 07:30:00 is shown.
    const QDateTime since = status.since.toLocalTime();
    const QString when = since.date() == now.toLocalTime().date()
                             ? since.toString(QStringLiteral("HH:mm:ss"))
                             : since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (status.fault == LineConnection::Fault::None)
        return OperatorMessages::text(MessageId::LineRecordsWaiting, {QString::number(status.waiting), when});
    return OperatorMessages::text(MessageId::LineRecordsWaitingWhy,
                                  {QString::number(status.waiting), when, LineConnection::faultText(status.fault)});
}

QString lineFaultLogText(const Recorder::LineStatus& before, const Recorder::LineStatus& now)
{
    // Only the kind of fault is compared: new wording from the server under the same fault adds no
    // entry, which keeps repeated failures from filling the log.
    if (before.fault == now.fault)
        return QString();
    if (now.fault == LineConnection::Fault::None)
        return OperatorMessages::text(MessageId::LineTakesRecords);
    // libpq's words may span lines; the log keeps one entry to a line.
    const QString detail = now.error.simplified();
    return OperatorMessages::text(MessageId::LineWaitLogged, {LineConnection::faultText(now.fault), detail});
}

bool isExportCommand(int argc, char** argv)
{
    // The number of arguments is left to exportCommand, so an incomplete export command still gets
    // the usage text.
    return argc >= 2 && std::strcmp(argv[1], kExportOption) == 0;
}

int exportCommand(const QStringList& arguments, const QString& applicationFolder, QString* out, QString* err)
{
    if (arguments.size() != 5) {
        *err = QStringLiteral("Usage: tessellwright --export-records FROM TO FILE\n"
                              "FROM and TO: 2026-03-14 or 2026-03-14T09:30[:00][Z]; a date as TO includes that day.\n");
        return kBadArgumentsStatus;
    }
    const QDateTime from = RecordExport::parseRangeStart(arguments.at(2));
    const QDateTime to = RecordExport::parseRangeEnd(arguments.at(3));
    // When both ends are unreadable, the message names FROM.
    if (!from.isValid() || !to.isValid()) {
        *err = QStringLiteral("Not a date or time: %1\n").arg(!from.isValid() ? arguments.at(2) : arguments.at(3));
        return kBadArgumentsStatus;
    }
    if (const QString reversed = RecordExport::rangeProblem(from, to, arguments.at(2), arguments.at(3));
        !reversed.isEmpty()) {
        *err = reversed + QLatin1Char('\n');
        return kBadArgumentsStatus;
    }
    QString error;
    const QString database = applicationFolder + QLatin1Char('/') + QString::fromLatin1(RecordStore::kFileName);
    const int written = RecordExport::exportCsv(database, from, to, arguments.at(4), &error);
    // Only a negative count is a failure; zero records written still ends with status 0.
    if (written < 0) {
        *err = OperatorMessages::text(MessageId::ExportRecordsFailed, {error}) + QLatin1Char('\n');
        return 1;
    }
    *out = OperatorMessages::text(MessageId::RecordsExported, {QString::number(written), arguments.at(4)}) +
           QLatin1Char('\n');
    return 0;
}

} // namespace RecordSettings
