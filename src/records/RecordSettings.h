#pragma once

#include "records/Recorder.h"
#include "records/UnitRecord.h"

#include <QString>
#include <QStringList>

// Where the records come from and go to, as the program's files say, and the texts the
// operator sees about them. Core logic for the main frame and for the command line.
namespace RecordSettings {

inline constexpr char kSection[] = "Records_Setting";
inline constexpr char kDatabaseUrlKey[] = "Database_Url";
inline constexpr char kPasswordFileKey[] = "Password_File";
// Records per second a station sends at most when it drains a backlog (0: no limit).
inline constexpr char kDrainRateKey[] = "Drain_Rate";
// Days of units the station's own file keeps (0: all).
inline constexpr char kKeepDaysKey[] = "Keep_Days";
inline constexpr char kExportOption[] = "--export-records";
// The status every command of the program ends with when its arguments are wrong, as a line's
// script reads it for the run without a window.
inline constexpr int kBadArgumentsStatus = 5;

// The records file beside the executable, the statistics file in the working directory, and the
// line database named in the settings file (none when the key is missing or empty) with the
// station's password file for it (a relative path is taken from the application folder).
Recorder::Options options(const QString& applicationFolder, const QString& settingsPath);

// [Unit_Setting] Device_Id_Pattern: the regular expression whose first capture in a download's
// first matching debug line is the unit's device ID; empty when device IDs are not read.
QString deviceIdPattern(const QString& settingsPath);

// What a Start records about its run: station and product as the work-information column reads
// them from the settings file, the operator, and the package.
RunInfo runInfo(const QString& settingsPath, bool chinese, const QString& operatorName, const QString& packagePath,
                int packageType);

// The operator of the records: the program's own user name when it has one, otherwise the
// login of whoever runs the program.
QString currentOperator(const QString& programUser);

// The status bar's text about records waiting for the line database, with why when the server
// refused or failed them; empty when none wait.
QString lineStatusText(const Recorder::LineStatus& status, const QDateTime& now);

// The log's line when the reason records wait changes from before to now (empty when it does not
// change); the server's own words follow the reason, the address never does.
QString lineFaultLogText(const Recorder::LineStatus& before, const Recorder::LineStatus& now);

// tessellwright --export-records FROM TO FILE, without a window. arguments are the program's
// own (the first being the program). Returns the exit code; what the operator reads goes to
// out (success) or err (failure).
int exportCommand(const QStringList& arguments, const QString& applicationFolder, QString* out, QString* err);
bool isExportCommand(int argc, char** argv);

} // namespace RecordSettings
