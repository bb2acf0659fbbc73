/*
 * Turns the stream of numbered device reports into one draft per download and passes it through
 * the sink's callbacks. A slot in m_units is open while its id is not 0: onReport opens it, fills
 * it and, on a verdict or removal, has finish() empty it and hand the draft over. endRun closes
 * whatever is still open. The id and identity of the last download on each number are kept after
 * that, so late lines, notes and attempt counts that arrive after the end still find their unit.
 * Reports count only between beginRun and endRun.
 */
#include "records/UnitTracker.h"

#include "core/OperatorMessages.h"
#include "engine/DeviceReportRules.h"

#include <QTimeZone>

using namespace DeviceReportRules;

namespace {

// The end of a download carries its addresses itself.
bool isVerdict(int32_t state)
{
    return state == StatePassedSuccessfully || state == StateAbortProcess || state == StateUsbRemove;
}

QDateTime utcTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

} // namespace

namespace {

// What a device says of itself is outside input: kept to a sane length, without control
// characters, so it can be shown, stored and exported as it is.
constexpr qsizetype kMaxDeviceId = 128;

QString deviceIdIn(QStringView message, const QRegularExpression& pattern)
{
    const QRegularExpressionMatch match = pattern.match(message);
    if (!match.hasMatch())
        return QString();
    // With a capture group the first capture is the ID, else the whole match: on "ID=A17", the
    // pattern "ID=(\w+)" gives "A17" and "ID=\w+" gives "ID=A17". A group that took no part in the
    // match also falls back to the whole.
    QString id = (match.lastCapturedIndex() >= 1 ? match.captured(1) : match.captured(0)).left(kMaxDeviceId);
    for (QChar& c : id) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = u' ';
    }
    // A match of nothing but blanks ends up empty, which the caller treats as no ID, so a later
    // debug line may still supply one.
    return id.trimmed();
}

} // namespace

UnitDraft UnitDraft::withoutLines() const
{
    // Copies the fields one by one, so the line buffer, which can grow long, is not duplicated for
    // each notice to the writer.
    UnitDraft copy;
    copy.id = id;
    copy.deviceNumber = deviceNumber;
    copy.startedMs = startedMs;
    copy.bootRomAddress = bootRomAddress;
    copy.bootLoaderAddress = bootLoaderAddress;
    copy.deviceId = deviceId;
    copy.serial = serial;
    return copy;
}

UnitRecord UnitDraft::toRecord() &&
{
    UnitRecord record;
    record.id = id;
    record.deviceNumber = deviceNumber;
    record.bootRomAddress = std::move(bootRomAddress);
    record.bootLoaderAddress = std::move(bootLoaderAddress);
    record.started = utcTime(startedMs);
    // An open draft has no end time yet; converting its 0 would record a finish in 1970.
    if (result != UnitResult::Open)
        record.finished = utcTime(finishedMs);
    record.result = result;
    record.lastState = lastState;
    record.failureMessage = std::move(failureMessage);
    record.lastProgressState = lastProgressState;
    record.lastProgressPercent = lastProgressPercent;
    record.deviceSeconds = deviceSeconds;
    record.deviceId = std::move(deviceId);
    record.serial = std::move(serial);
    record.lines.reserve(static_cast<qsizetype>(lines.size()));
    // Each line is a slice of the shared buffer: lines of 5 and 3 characters sit at offset 0 with
    // length 5 and offset 5 with length 3.
    for (const Line& line : lines)
        record.lines.append({line.kind, line.code, lineText.mid(line.from, line.length), utcTime(line.atMs)});
    return record;
}

UnitTracker::UnitTracker(Sink sink) : m_sink(std::move(sink)) {}

void UnitTracker::beginRun(const QRegularExpression& deviceIdPattern)
{
    m_bRunning = true;
    // An invalid or empty pattern is stored as the empty one, which onReport takes as the sign not
    // to look for IDs. Run as it is, an empty pattern would match every line.
    m_deviceIdPattern =
        deviceIdPattern.isValid() && !deviceIdPattern.pattern().isEmpty() ? deviceIdPattern : QRegularExpression();
    // A line after the verdict of an earlier run's download is no longer that download's.
    m_lastEnded.clear();
}

void UnitTracker::endRun(qint64 nowMs)
{
    for (UnitDraft& unit : m_units) {
        // Stops as soon as the last open download is finished, as finish() lowers the count each
        // time.
        if (m_nOpen == 0)
            break;
        if (unit.id != 0)
            finish(unit, UnitResult::Interrupted, nowMs);
    }
    m_bRunning = false;
}

void UnitTracker::onStalled(int deviceNumber, const QString& text, qint64 nowMs)
{
    addLine(deviceNumber, UnitLine::Kind::Stalled, text, nowMs);
}

void UnitTracker::onNote(int deviceNumber, const QString& text, qint64 nowMs)
{
    addLine(deviceNumber, UnitLine::Kind::Note, text, nowMs);
}

void UnitTracker::addLine(int deviceNumber, UnitLine::Kind kind, const QString& text, qint64 nowMs)
{
    // Without an open download the text is dropped; unlike note(), this path has no unit id by
    // which to send it on as a late line.
    if (!m_bRunning || deviceNumber <= 0 || static_cast<size_t>(deviceNumber) >= m_units.size())
        return;
    UnitDraft& unit = m_units[static_cast<size_t>(deviceNumber)];
    if (unit.id == 0)
        return;
    // The buffer's size before the append is the new line's offset, so the two statements must
    // keep this order.
    unit.lines.push_back({kind, 0u, unit.lineText.size(), text.size(), nowMs});
    unit.lineText.append(text);
}

void UnitTracker::onReport(int deviceNumber, const DeviceStatusRecord& record, const std::function<qint64()>& clockMs,
                           qint64 deviceSeconds)
{
    if (!m_bRunning || deviceNumber <= 0)
        return;
    const int32_t state = record.state;
    // The vector grows before the reference below is taken, since growing may move the drafts.
    if (static_cast<size_t>(deviceNumber) >= m_units.size())
        m_units.resize(static_cast<size_t>(deviceNumber) + 1);
    UnitDraft& unit = m_units[static_cast<size_t>(deviceNumber)];
    bool opened = false;
    if (unit.id == 0) {
        // Only a report that begins work opens a download: a removal, an idle report or a line
        // after a verdict belongs to the device that just ended, and the next device on the port
        // announces itself with a connection or its first progress.
        if (state != StateConnectionEstablishing && stepFor(state) != Step::Progress) {
            if (state == StateDebugLog || state == StateBurningFlashError)
                keepLateLine(deviceNumber, record, clockMs());
            return;
        }
        unit.id = m_nNextId++;
        unit.deviceNumber = deviceNumber;
        unit.startedMs = clockMs();
        // The serial is fetched before started is called, so the writer's first sight of the
        // download already carries it.
        if (m_sink.serialFor)
            unit.serial = m_sink.serialFor(deviceNumber);
        ++m_nOpen;
        opened = true;
    }

    const QStringView address = addressView(record);
    // A stage other than the boot loader counts as boot ROM. The address is stored before the
    // verdict is handled, so the final report's address reaches the finished record too.
    QString& kept = record.stage == StageBootLoader ? unit.bootLoaderAddress : unit.bootRomAddress;
    const bool moved = kept != address;
    if (moved)
        kept = address.toString();
    // started goes out before identified, so the sink hears of a download before it is asked to
    // look up its unit. A new address in the opening report is already part of started and is not
    // announced again.
    if (opened) {
        if (m_sink.started)
            m_sink.started(unit);
        if (!unit.serial.isEmpty())
            identify(unit, unit.startedMs);
    } else if (moved && m_sink.addressed && !isVerdict(state)) {
        m_sink.addressed(unit);
    }

    switch (state) {
    case StatePassedSuccessfully:
        unit.deviceSeconds = deviceSeconds;
        finish(unit, UnitResult::Passed, clockMs());
        // Returns rather than breaks, as do the other endings: finish() has just blanked the slot,
        // and the lastState store at the bottom would mark the empty draft, which the next
        // download would inherit. It also keeps lastState at the report before the verdict.
        return;
    case StateAbortProcess:
        unit.failureMessage = messageText(record);
        finish(unit, UnitResult::Failed, clockMs());
        return;
    case StateUsbRemove:
        // Pulled out in the middle of a download, with no verdict from the engine.
        unit.failureMessage = messageText(record);
        finish(unit, UnitResult::Interrupted, clockMs());
        return;
    case StateDebugLog:
    case StateBurningFlashError: {
        const QStringView message = messageView(record);
        const bool error = state == StateBurningFlashError;
        unit.lines.push_back({error ? UnitLine::Kind::Error : UnitLine::Kind::Debug,
                              error ? static_cast<uint32_t>(record.value) : 0u, unit.lineText.size(), message.size(),
                              clockMs()});
        unit.lineText.append(message);
        // Once an ID is found the pattern is no longer run for this download, so the first match
        // stands.
        if (!error && unit.deviceId.isEmpty() && !m_deviceIdPattern.pattern().isEmpty()) {
            unit.deviceId = deviceIdIn(message, m_deviceIdPattern);
            // A serial names the unit already; the device ID is kept beside it.
            if (!unit.deviceId.isEmpty() && unit.serial.isEmpty())
                identify(unit, unit.lines.back().atMs);
        }
        break;
    }
    case StateDownloadingData:
    case StateBurningFlash:
    case StateErasingAllFlash:
        unit.lastProgressState = state;
        unit.lastProgressPercent = record.value;
        break;
    default:
        break;
    }
    unit.lastState = state;
}

void UnitTracker::identify(UnitDraft& unit, qint64 nowMs)
{
    const QString& identity = unit.serial.isEmpty() ? unit.deviceId : unit.serial;
    for (const UnitDraft& other : m_units) {
        // Empty slots and the unit itself are passed over. If a serial is open on device 2 and the
        // same one starts on device 5, the note goes to device 5 alone, and the break limits it to
        // one.
        if (other.id == 0 || other.id == unit.id)
            continue;
        const QString& otherIdentity = other.serial.isEmpty() ? other.deviceId : other.serial;
        if (otherIdentity == identity) {
            note(unit.id, unit.deviceNumber, OperatorMessages::text(MessageId::DuplicateUnit, {identity}), nowMs);
            break;
        }
    }
    if (m_sink.identified)
        m_sink.identified(unit);
}

const UnitTracker::LastUnit& UnitTracker::lastUnit(int deviceNumber) const
{
    // A number that has seen no download gets this shared blank, so callers can read the fields
    // without a check. The reference into m_lastUnits holds only until that vector grows.
    static const LastUnit none;
    return deviceNumber >= 0 && static_cast<size_t>(deviceNumber) < m_lastUnits.size()
               ? m_lastUnits[static_cast<size_t>(deviceNumber)]
               : none;
}

void UnitTracker::setAttempt(qint64 unitId, int deviceNumber, int attempt)
{
    if (deviceNumber <= 0)
        return;
    const auto number = static_cast<size_t>(deviceNumber);
    // The count may arrive after the download has ended, or after another has begun on the same
    // number. The id decides: it goes to the open draft, else to the last ended one, else it is
    // dropped.
    if (number < m_units.size() && m_units[number].id == unitId)
        m_units[number].attempt = attempt;
    else if (number < m_lastEnded.size() && m_lastEnded[number] == unitId && number < m_lastUnits.size())
        m_lastUnits[number].attempt = attempt;
}

void UnitTracker::note(qint64 unitId, int deviceNumber, const QString& text, qint64 nowMs)
{
    if (deviceNumber <= 0)
        return;
    // Queued for the row in either case; only where the record's copy goes depends on whether the
    // download is still open.
    m_notes.append({deviceNumber, unitId, text});
    if (static_cast<size_t>(deviceNumber) < m_units.size() && m_units[deviceNumber].id == unitId) {
        UnitDraft& unit = m_units[static_cast<size_t>(deviceNumber)];
        unit.lines.push_back({UnitLine::Kind::Note, 0u, unit.lineText.size(), text.size(), nowMs});
        unit.lineText.append(text);
    } else if (m_sink.lateLine) {
        m_sink.lateLine(unitId, UnitLine{UnitLine::Kind::Note, 0u, text, utcTime(nowMs)});
    }
}

void UnitTracker::keepLateLine(int deviceNumber, const DeviceStatusRecord& record, qint64 nowMs)
{
    const qint64 ended = static_cast<size_t>(deviceNumber) < m_lastEnded.size() ? m_lastEnded[deviceNumber] : 0;
    // 0 means no download has ended on this number in this run, so the line has no unit to belong
    // to.
    if (ended == 0 || !m_sink.lateLine)
        return;
    const bool error = record.state == StateBurningFlashError;
    m_sink.lateLine(ended,
                    UnitLine{error ? UnitLine::Kind::Error : UnitLine::Kind::Debug,
                             error ? static_cast<uint32_t>(record.value) : 0u, messageText(record), utcTime(nowMs)});
}

void UnitTracker::finish(UnitDraft& unit, UnitResult result, qint64 nowMs)
{
    if (m_lastEnded.size() <= static_cast<size_t>(unit.deviceNumber))
        m_lastEnded.resize(static_cast<size_t>(unit.deviceNumber) + 1, 0);
    m_lastEnded[static_cast<size_t>(unit.deviceNumber)] = unit.id;
    if (m_lastUnits.size() <= static_cast<size_t>(unit.deviceNumber))
        m_lastUnits.resize(static_cast<size_t>(unit.deviceNumber) + 1);
    // Copied before the move below, which would take the strings out of the draft.
    m_lastUnits[static_cast<size_t>(unit.deviceNumber)] = {unit.deviceId, unit.serial, unit.attempt};
    UnitDraft done = std::move(unit);
    // A move leaves plain numbers such as the id in place, so the slot is reset explicitly;
    // otherwise it would still look open.
    unit = UnitDraft();
    --m_nOpen;
    done.result = result;
    done.finishedMs = nowMs;
    // Called last, when the slot is free and the last-unit entries are set, so a sink that asks
    // back already finds this download ended.
    if (m_sink.finished)
        m_sink.finished(std::move(done));
}
