/*
 * Turns the results of a windowless run into what a script reads: a text line or a JSON object per
 * unit, the closing summary in either form, progress text, and the exit status. Nothing here
 * writes to a stream or ends the process; HeadlessRun does both with what these functions return.
 * For each ended download it fills a Unit, adds it to a RunYield and asks for the unit's line. At
 * the end it copies that RunYield into a Summary, sets the exit status there and only then asks
 * for the summary, which prints the status it finds.
 */
#include "headless/HeadlessReport.h"

#include "engine/DeviceReportRules.h"
#include "headless/HeadlessOptions.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <csignal>

namespace HeadlessReport {

namespace {

// A device's text may hold tabs and line breaks; a script splits the line at them.
QString oneField(QString text)
{
    // Each character is replaced one for one, so "a\r\nb" becomes "a", two spaces, "b".
    for (QChar& c : text) {
        if (c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85))
            c = u' ';
    }
    return text;
}

QString orDash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : oneField(text);
}

QString endName(End end, int signalNumber)
{
    switch (end) {
    case End::Units:
        return QStringLiteral("units");
    case End::Timeout:
        return QStringLiteral("timeout");
    case End::Signal:
        // Whatever is not SIGINT reads as SIGTERM; HeadlessRun passes no other number with
        // End::Signal.
        return signalNumber == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM");
    case End::Refused:
        return QStringLiteral("refused");
    case End::OutputClosed:
        return QStringLiteral("outputClosed");
    }
    return QString();
}

double rate(const Summary& summary)
{
    // Three passed of four finished give 75; a run that finished nothing gives 0 instead of
    // dividing by zero.
    return summary.finished == 0 ? 0.0 : double(summary.passed) * 100.0 / double(summary.finished);
}

double average(const Summary& summary)
{
    // Divided by the passed units, not the finished ones, because successSeconds sums passed units
    // only.
    return summary.passed == 0 ? 0.0 : double(summary.successSeconds) / double(summary.passed);
}

QString compact(const QJsonObject& object)
{
    // JSON escapes line breaks inside strings, so a device's text goes in without oneField and the
    // object still takes one line.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Said only when the records fell short, so a clean run's line stays as it always was.
QString recordsText(const Summary& summary)
{
    // Either sign is enough: a problem with a count of 0 is still told, as "0 units" with the
    // reason.
    if (summary.recordsUnwritten == 0 && summary.recordsProblem.isEmpty())
        return QString();
    return QStringLiteral(", records not written: ") + QString::number(summary.recordsUnwritten) +
           QStringLiteral(" units (") + oneField(summary.recordsProblem) + QLatin1Char(')');
}

// Two decimals, as the summary line shows them.
double percent(double value)
{
    // 66.6667 becomes 6666.67, is rounded to 6667 and comes back as 66.67.
    return std::round(value * 100.0) / 100.0;
}

// Said only where units are known by an identity.
QString yieldText(const RunYield& yield)
{
    if (yield.identities() == 0)
        return QString();
    QString text = QStringLiteral(", %1 identified units").arg(yield.identities());
    if (yield.firstSeen() > 0)
        text += QStringLiteral(", first-pass yield %") + QString::number(yield.firstPassYield(), 'f', 2);
    return text + QStringLiteral(", final yield %") + QString::number(yield.finalYield(), 'f', 2);
}

} // namespace

Summary refusedSummary(int exitStatus, const OperatorMessage& message, int units)
{
    Summary summary;
    // The unit counts stay 0, so the summary shows a success rate and an average of 0.00.
    summary.units = units;
    summary.end = End::Refused;
    summary.exitStatus = exitStatus;
    summary.message = message;
    return summary;
}

QString unitLine(const Unit& unit)
{
    // Always six fields, so a script can go by position. A pass has an empty failure text, and its
    // line ends with a tab.
    return QStringList{QStringLiteral("Device %1").arg(unit.deviceNumber),
                       orDash(unit.bootRomAddress),
                       orDash(unit.bootLoaderAddress),
                       unit.passed ? QStringLiteral("passed") : QStringLiteral("failed"),
                       DeviceReportRules::elapsedText(unit.elapsedSeconds),
                       oneField(unit.failure)}
        .join(QLatin1Char('\t'));
}

QString unitJson(const Unit& unit)
{
    // An address never seen stays an empty string here, not the "-" of the text line.
    QJsonObject object{
        {QStringLiteral("type"), QStringLiteral("unit")},
        {QStringLiteral("device"), unit.deviceNumber},
        {QStringLiteral("bootRomAddress"), unit.bootRomAddress},
        {QStringLiteral("bootLoaderAddress"), unit.bootLoaderAddress},
        {QStringLiteral("result"), unit.passed ? QStringLiteral("passed") : QStringLiteral("failed")},
        {QStringLiteral("elapsed"), DeviceReportRules::elapsedText(unit.elapsedSeconds)},
        {QStringLiteral("elapsedSeconds"), qint64(unit.elapsedSeconds)},
        {QStringLiteral("message"), unit.failure},
        {QStringLiteral("simulatedEngine"), unit.simulatedEngine},
    };
    // Only where the station reads device IDs: a line controller of a station that does not
    // reads the lines it always read.
    if (!unit.deviceId.isEmpty())
        object.insert(QStringLiteral("deviceId"), unit.deviceId);
    if (!unit.serial.isEmpty())
        object.insert(QStringLiteral("serial"), unit.serial);
    // Attempts count from 1, so the key is left out rather than sent as 0 when the try is not
    // known.
    if (unit.attempt > 0)
        object.insert(QStringLiteral("attempt"), unit.attempt);
    return compact(object);
}

void RunYield::add(const Unit& unit)
{
    // The serial wins over the device ID. A unit that comes once with a serial and once with only
    // its ID counts as two identities.
    const QString& identity = unit.serial.isEmpty() ? unit.deviceId : unit.serial;
    if (identity.isEmpty())
        return;
    // The first try of a unit the records had not seen before: attempt 1, or not counted (0)
    // when the records could not say.
    if (!m_last.contains(identity) && unit.attempt <= 1) {
        ++m_nFirstSeen;
        if (unit.passed)
            ++m_nFirstPassed;
    }
    // Must follow the test above, which relies on the identity being absent at its first try. A
    // later try overwrites the result: a unit that fails attempt 1 and passes attempt 2 adds
    // nothing to the first-pass yield but counts as passed in the final one. A unit whose first
    // try in this run is attempt 2 enters only the final yield.
    m_last.insert(identity, unit.passed);
}

double RunYield::firstPassYield() const
{
    // Starting with 100.0 keeps the division out of integers: 2 of 3 gives 66.67, not 0.
    return m_nFirstSeen == 0 ? 0.0 : 100.0 * m_nFirstPassed / m_nFirstSeen;
}

double RunYield::finalYield() const
{
    if (m_last.isEmpty())
        return 0.0;
    const auto passed = std::count(m_last.cbegin(), m_last.cend(), true);
    return 100.0 * static_cast<double>(passed) / static_cast<double>(m_last.size());
}

QString summaryLine(const Summary& summary)
{
    QString line = QStringLiteral("Summary: %1 finished, %2 passed, %3 failed")
                       .arg(summary.finished)
                       .arg(summary.passed)
                       .arg(summary.finished - summary.passed);
    // 0 means no count was asked for, so the words are left out; the JSON form sends the 0.
    if (summary.units > 0)
        line += QStringLiteral(" of %1 asked").arg(summary.units);
    // Joined rather than passed through arg(): the rate's own digits would be taken for markers.
    return line + QStringLiteral(", success rate %") + QString::number(rate(summary), 'f', 2) +
           QStringLiteral(", average ") + QString::number(average(summary), 'f', 2) + QStringLiteral("s, ended by ") +
           endName(summary.end, summary.signalNumber) + QStringLiteral(", exit status ") +
           QString::number(summary.exitStatus) +
           (summary.simulatedEngine ? QStringLiteral(", simulated engine: no device was written") : QString()) +
           yieldText(summary.yield) + recordsText(summary);
}

QString summaryJson(const Summary& summary)
{
    // The message and its catalogue key appear only in this form; the text line leaves them to
    // standard error.
    QJsonObject object{
        {QStringLiteral("type"), QStringLiteral("summary")},
        {QStringLiteral("finished"), summary.finished},
        {QStringLiteral("passed"), summary.passed},
        {QStringLiteral("failed"), summary.finished - summary.passed},
        {QStringLiteral("units"), summary.units},
        {QStringLiteral("successRate"), rate(summary)},
        {QStringLiteral("averageSeconds"), average(summary)},
        {QStringLiteral("end"), endName(summary.end, summary.signalNumber)},
        {QStringLiteral("exitStatus"), summary.exitStatus},
        {QStringLiteral("simulatedEngine"), summary.simulatedEngine},
        {QStringLiteral("recordsUnwritten"), summary.recordsUnwritten},
        {QStringLiteral("recordsProblem"), summary.recordsProblem},
        {QStringLiteral("message"), summary.message.text},
        {QStringLiteral("messageId"), summary.message.id == MessageId::None
                                          ? QString()
                                          : QString::fromLatin1(OperatorMessages::entry(summary.message.id).key)},
    };
    // Only where units are known by an identity: other stations read the lines they always read.
    if (summary.yield.identities() > 0) {
        object.insert(QStringLiteral("identifiedUnits"), summary.yield.identities());
        // Every identity may have entered the run at a later attempt; the first-pass yield is then
        // left out, not given as 0.
        if (summary.yield.firstSeen() > 0)
            object.insert(QStringLiteral("firstPassYield"), percent(summary.yield.firstPassYield()));
        object.insert(QStringLiteral("finalYield"), percent(summary.yield.finalYield()));
    }
    return compact(object);
}

QString progressLine(int deviceNumber, const QString& address, int32_t state, int32_t value, const QString& message)
{
    QString name = DeviceReportRules::stateName(state).trimmed();
    if (name.isEmpty())
        name = QStringLiteral("State %1").arg(state);
    // Address and name go in with one call, so a percent sign in the address is not taken for the
    // name's marker.
    QString line = QStringLiteral("Device %1 (%2): %3").arg(deviceNumber).arg(address, name);
    if (DeviceReportRules::stepFor(state) == DeviceReportRules::Step::Progress &&
        DeviceReportRules::barOutcomeFor(state) == DeviceReportRules::BarOutcome::Running)
        line += QStringLiteral(" %1%").arg(value);
    if (!message.isEmpty())
        line += QStringLiteral(" - ") + message;
    return line;
}

int refusalStatus(const PackageMessage& refusal)
{
    // A Package refusal leaves the switch for the shared return below.
    switch (refusal.origin) {
    case PackageMessage::Origin::Engine:
        return HeadlessOptions::EngineFailed;
    case PackageMessage::Origin::Station:
        return HeadlessOptions::StationUnusable;
    case PackageMessage::Origin::Package:
        break;
    }
    return HeadlessOptions::PackageRefused;
}

int exitStatus(End end, int signalNumber, bool stopFailed, int failed, int units, int finished)
{
    // SIGINT is 2, giving 130. HeadlessRun::onStartEnded builds the same sum itself for a signal
    // during the start, so the two must stay alike.
    if (end == End::Signal)
        return 128 + signalNumber;
    if (stopFailed)
        return HeadlessOptions::EngineFailed;
    if (failed > 0)
        return HeadlessOptions::UnitFailed;
    // Goes by the counts, not by how the run ended. With 10 asked and 4 finished, one failure has
    // already returned UnitFailed above, and none gives TimedOut. Without a count, a time-out is
    // the normal end and falls through to AllPassed.
    if (units > 0 && finished < units)
        return HeadlessOptions::TimedOut;
    return HeadlessOptions::AllPassed;
}

} // namespace HeadlessReport
