#pragma once

#include "package/PackageMessage.h"

#include <QHash>
#include <QString>

#include <cstdint>

// What a run without a window writes on standard output and standard error, and the exit status
// it ends with, kept apart from the run so each text can be checked on its own.
namespace HeadlessReport {

// One unit whose download ended, passed (state 8) or failed (state 6).
struct Unit {
    int deviceNumber = 0;
    // The last address the device reported from in each stage; empty when it never did.
    QString bootRomAddress;
    QString bootLoaderAddress;
    bool passed = false;
    int64_t elapsedSeconds = 0;
    // The failed report's message; empty for a pass.
    QString failure;
    // Our simulated device farm served the unit: no device was written.
    bool simulatedEngine = false;
    // The ID the device reported of itself; empty when none matched the pattern.
    QString deviceId = {};
    // The unit's scanned (or bound) serial; empty when none was.
    QString serial = {};
    // Which try of its unit this was, as the records count it; 0 without an identity.
    int attempt = 0;
};

// Units known by an identity (serial, else device ID) during one run, for its first-pass and
// final yield. Downloads without an identity count by download only.
class RunYield {
public:
    void add(const Unit& unit);
    // Identities seen in the run, and of them those first seen (their first try was in it).
    int identities() const { return static_cast<int>(m_last.size()); }
    int firstSeen() const { return m_nFirstSeen; }
    // Percent; only meaningful when the counts above are not 0.
    double firstPassYield() const;
    double finalYield() const;

private:
    // Whether the identity's latest try in the run passed.
    QHash<QString, bool> m_last;
    int m_nFirstSeen = 0;
    int m_nFirstPassed = 0;
};

// Why the run ended.
// OutputClosed: whoever read standard output has gone.
enum class End { Units, Timeout, Signal, Refused, OutputClosed };

struct Summary {
    int finished = 0;
    int passed = 0;
    // The count asked for, 0 when none.
    int units = 0;
    // Sum of the passed units' elapsed seconds, as the statistics line takes it.
    int64_t successSeconds = 0;
    End end = End::Units;
    int signalNumber = 0;
    int exitStatus = 0;
    bool simulatedEngine = false;
    // Finished units the records file never got, and why (empty when all were written).
    qint64 recordsUnwritten = 0;
    QString recordsProblem;
    // What standard error said when the run was refused or could not end cleanly, and the
    // catalogue's name of that message; empty for a run that said nothing of the kind.
    OperatorMessage message;
    // The run's units by identity; empty when none had one.
    RunYield yield = {};
};

// The summary of a run refused before anything started: no unit, ended by "refused".
Summary refusedSummary(int exitStatus, const OperatorMessage& message, int units = 0);

// Tab-separated: "Device 3", boot-ROM address, boot-loader address, passed|failed, elapsed
// (00:01:23), failure message. An address never seen is "-".
QString unitLine(const Unit& unit);
// One compact JSON object, no line break.
QString unitJson(const Unit& unit);
QString summaryLine(const Summary& summary);
QString summaryJson(const Summary& summary);

// A device's report on standard error, "Device 3 (3-1.2): Burning Flash 40% - burning SYS0".
QString progressLine(int deviceNumber, const QString& address, int32_t state, int32_t value, const QString& message);

// The status a refused Start ends with: a refusal of the engine libraries or of a call into them
// is EngineFailed, every other (unpacking, the package's checks, the station's pinned package)
// PackageRefused.
int refusalStatus(const PackageMessage& refusal);

// A signal wins, then an engine call that failed while stopping, then a failed unit, then a
// time-out before the count.
int exitStatus(End end, int signalNumber, bool stopFailed, int failed, int units, int finished);

} // namespace HeadlessReport
