/*
 * Turns device status records into rows that a viewer can show. handleReport finds or gives the
 * device number, informs a running recorder, lets the step change the row and last updates icon
 * and status. Visible changes are marked through markChanged, which queues the row for
 * takeChanges. Neither checkStalls nor engineStopped is called from here: the owner calls the
 * first from time to time and the second when the engine has stopped. A slot of flashError or
 * downloadEnded may clear the board, so the row is looked up or checked again after them.
 */
#include "session/DeviceBoard.h"

#include "core/OperatorMessages.h"
#include "core/ProfileFile.h"
#include "core/SettingsStore.h"
#include "engine/DeviceClock.h"
#include "engine/DeviceReportRules.h"
#include "engine/ReportQueue.h"
#include "logging/CLog.h"
#include "records/Recorder.h"
#include "session/Station.h"

#include <QElapsedTimer>

#include <algorithm>

using namespace DeviceReportRules;

namespace {

// The stall watchdog's time: a download silent this many seconds is shown as stalled. 0 or less
// turns the watchdog off.
const QString kMonitorSection = QStringLiteral("DeviceMonitor_Settings");
const QString kStallSecondsKey = QStringLiteral("Stall_Seconds");
// The same as the initial value of m_nStallSeconds, so the watchdog acts alike before and after
// readStallSeconds finds no key. Change both together.
constexpr int kDefaultStallSeconds = 120;

// Where there is no settings file to read: every key reads as its default.
class NoSettings : public SettingsStore {
public:
    QString readText(const QString&, const QString&, int) override { return QString(); }
    int readNumber(const QString&, const QString&, int defaultValue) override { return defaultValue; }
    QList<QPair<QString, QString>> readSection(const QString&) override { return {}; }
    void writeText(const QString&, const QString&, const QString&) override {}
};

// The timer starts at the first call, so a single result means nothing by itself; checkStalls only
// uses the difference between two.
qint64 steadyMs()
{
    static const QElapsedTimer steady = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return steady.elapsed();
}

} // namespace

DeviceBoard::DeviceBoard(Dependencies dependencies, QObject* parent) : QObject(parent), m_deps(std::move(dependencies))
{
    // Only clocks that were left empty are filled in, so a caller can bring its own. chinese and
    // log may stay empty, as they are tested where they are used.
    if (!m_deps.deviceClock)
        m_deps.deviceClock = deviceClockNow;
    if (!m_deps.monotonicMs)
        m_deps.monotonicMs = steadyMs;
    if (!m_deps.localTime)
        m_deps.localTime = [] { return QDateTime::currentDateTime(); };
    // A port a locked map does not name is kept as slot 0, not under the row's own number.
    if (m_deps.recorder != nullptr)
        m_deps.recorder->setSlotSource([this](int deviceNumber) { return slotOf(deviceNumber); });
}

DeviceBoard::~DeviceBoard()
{
    // The slot source captures this, so it has to be taken back before the board goes, or the
    // recorder could call into a destroyed object. The recorder itself must still exist at this
    // point.
    if (m_deps.recorder != nullptr)
        m_deps.recorder->setSlotSource({});
}

void DeviceBoard::setSettingsStore(std::unique_ptr<SettingsStore> settings)
{
    m_deps.settings = std::move(settings);
}

SettingsStore& DeviceBoard::settings()
{
    // A store is made only when one is first needed. This also covers setSettingsStore with a null
    // pointer: the next use puts a NoSettings in its place.
    if (!m_deps.settings)
        m_deps.settings = std::make_unique<NoSettings>();
    return *m_deps.settings;
}

// ---- the station's files ----

void DeviceBoard::applyPortLists()
{
    const QString slotSection = QStringLiteral("Slot_Setting");
    m_numbering.setLocked(readMapLocked());
    m_slotLabels.clear();
    const QMap<int, QString> labels =
        ProfileFile::numberedValues(settings().readSection(slotSection), QStringLiteral("_Label"), 65536);
    for (auto it = labels.constBegin(); it != labels.constEnd(); ++it) {
        // A blank label is left out, so slotName falls back to the slot's number; a longer one is
        // trimmed first and then cut to 32 characters.
        if (const QString label = it.value().trimmed(); !label.isEmpty())
            m_slotLabels.insert(it.key(), label.left(32));
    }
    for (const int stage : {int(StageBootRom), int(StageBootLoader)}) {
        int portCount = 0;
        const QStringList addresses = DeviceNumbering::readPortList(settings(), stage, &portCount);
        (stage == StageBootRom ? m_nBootRomPortNum : m_nBootLoaderPortNum) = portCount;
        for (const QString& address : addresses) {
            const int number = m_numbering.addFromPortList(stage, address);
            if (number == 0)
                continue;
            // A number that already has a row gets no second one. Its ground turns white, its time
            // and status are emptied, and an address from the boot loader list replaces the one
            // shown, which is why that list is read last.
            const int index = rowOf(number);
            if (index < 0) {
                addRow(number, address, false);
                continue;
            }
            m_rows[index].whiteGround = true;
            markChanged(index, Row::Ground);
            clearTimeAndStatus(index);
            if (stage == StageBootLoader)
                setAddress(index, address);
        }
    }
}

bool DeviceBoard::readMapLocked()
{
    // Only 1 locks the map; a missing key reads as 0 and leaves it open.
    return settings().readNumber(QStringLiteral("Slot_Setting"), QStringLiteral("Locked"), 0) == 1;
}

void DeviceBoard::savePortLists()
{
    m_numbering.writePortList(settings(), StageBootRom);
    m_numbering.writePortList(settings(), StageBootLoader);
}

DeviceBoard::Dependencies DeviceBoard::Dependencies::of(Station& station)
{
    Dependencies dependencies;
    dependencies.chinese = [&station] { return station.isChinese(); };
    dependencies.recorder = &station.recorder();
    dependencies.log = CLog::Log;
    dependencies.settings = std::make_unique<ProfileSettingsStore>([&station] { return station.settingsPath(); });
    return dependencies;
}

int DeviceBoard::readStallSeconds()
{
    m_nStallSeconds = settings().readNumber(kMonitorSection, kStallSecondsKey, kDefaultStallSeconds);
    return m_nStallSeconds;
}

void DeviceBoard::openStatistics()
{
    m_statistics.open(m_deps.localTime());
}

bool DeviceBoard::closeStatistics()
{
    return m_statistics.close(m_deps.localTime());
}

int DeviceBoard::portCount(int stage) const
{
    return stage == StageBootRom ? m_nBootRomPortNum : stage == StageBootLoader ? m_nBootLoaderPortNum : 0;
}

// ---- reports ----

QString DeviceBoard::lastSerial(int deviceNumber) const
{
    return m_deps.recorder != nullptr ? m_deps.recorder->lastSerial(deviceNumber) : QString();
}

// Gives null both for no recorder and for one that is not running, so callers need a single test
// before they use it.
Recorder* DeviceBoard::runningRecorder() const
{
    return m_deps.recorder != nullptr && m_deps.recorder->running() ? m_deps.recorder : nullptr;
}

void DeviceBoard::handleReport(const DeviceStatusRecord& record)
{
    const QStringView address = addressView(record);
    // With no run on, the records want nothing: the device is looked up once, for the step.
    Recorder* recorder = runningRecorder();
    const Step step = stepFor(record.state);
    // 0 means that the device has no number. Only a connection can give one: any other report from
    // an unknown address is still recorded and logged under 0, but rowOf(0) is -1, so no row
    // changes.
    int number = 0;
    if (step == Step::Connection) {
        // Only a new address is copied; a known one is numbered where it lies in the record.
        number = m_numbering.find(record.stage, address);
        bool isNew = false;
        if (number == 0) {
            const DeviceNumbering::Assignment assigned = m_numbering.connect(record.stage, address.toString());
            number = assigned.deviceNumber;
            isNew = assigned.isNew;
        }
        if (number != 0)
            onConnection(record, address, number, isNew);
        // A connection is recorded under the number it was just given.
        if (recorder != nullptr) {
            recorder->onReport(number, record);
            if (m_numbering.isUnmapped(number))
                recorder->onNote(number, unmappedText(address.toString()));
        }
    } else {
        number = m_numbering.find(record.stage, address);
        // Recorded before the step: a slot of the flash error may let later reports run first.
        if (recorder != nullptr)
            recorder->onReport(number, record);
    }
    // Taken after onConnection, which empties the row's note when a device connects in the boot
    // ROM. The other way round, a note about the new unit would be wiped as soon as it was shown.
    if (recorder != nullptr && recorder->hasNotes())
        takeNotes(*recorder);
    int index = rowOf(number);
    if (index >= 0)
        emit deviceReported(number, record);

    switch (step) {
    case Step::Progress:
        if (index >= 0)
            onProgress(index, record, number);
        break;
    case Step::DebugLine:
        log(number, debugLogText(messageText(record)));
        break;
    case Step::BurningFlashError: {
        const QString message = messageText(record);
        emit flashError(burningFlashText(number, address.toString(), message, record.value));
        log(number, debugLogText(message));
        // Whoever shows the error may have cleared the board meanwhile.
        index = rowOf(m_numbering.find(record.stage, address));
        break;
    }
    // Already dealt with above, since the number had to exist before the connection was recorded.
    case Step::Connection:
    case Step::None:
        break;
    }
    updateIconAndStatus(index, record, address);
}

void DeviceBoard::onConnection(const DeviceStatusRecord& record, QStringView address, int deviceNumber, bool isNew)
{
    const int index = rowOf(deviceNumber);
    const bool unmapped = m_numbering.isUnmapped(deviceNumber);
    // Logged under 0, for no device, and only when the address is new, so a port that reconnects
    // does not repeat the entry.
    if (unmapped && isNew)
        log(0, unmappedText(address.toString()));
    if (index < 0) {
        if (isNew) {
            const int added = addRow(deviceNumber, address.toString(), true);
            if (unmapped) {
                m_rows[added].unmapped = true;
                m_rows[added].note = unmappedText(address.toString());
                markChanged(added, Row::Status);
            }
        }
        return;
    }
    // The bar keeps its colour, text and position until the next progress report.
    const int whiteStage = isNew ? StageBootRom : StageBootLoader;
    // A device in the boot ROM is a new unit on the row; its boot loader is the same one.
    if (record.stage == StageBootRom)
        m_rows[index].note = m_rows[index].unmapped ? unmappedText(address.toString()) : QString();
    // A number given by this very report turns white in the boot ROM stage, a known one in the
    // boot loader stage. Other pairings leave the ground as it is.
    if (record.stage == whiteStage && !m_rows[index].whiteGround) {
        m_rows[index].whiteGround = true;
        markChanged(index, Row::Ground);
    }
    // The status is empty only for a moment: updateIconAndStatus writes this report's message at
    // the end of handleReport. The time stays empty until a download on the row passes or fails.
    clearTimeAndStatus(index);
}

void DeviceBoard::onProgress(int index, const DeviceStatusRecord& record, int deviceNumber)
{
    setAddress(index, addressView(record));
    Row& state = m_rows[index];
    state.barState = record.state;
    state.barValue = record.value;
    state.startTime = record.startTime;
    uint8_t changes = Row::Bar;
    Ended ended;
    switch (barOutcomeFor(record.state)) {
    case BarOutcome::Passed:
        // A clock stepped back must not take seconds away from the statistics.
        ended.elapsedSeconds = std::max<int64_t>(0, elapsedSeconds(m_deps.deviceClock(), record.startTime));
        ended.passed = true;
        state.time = elapsedText(ended.elapsedSeconds);
        changes |= Row::Time;
        m_statistics.addSuccess(ended.elapsedSeconds);
        break;
    case BarOutcome::Aborted:
        ended.elapsedSeconds = elapsedSeconds(m_deps.deviceClock(), record.startTime);
        ended.message = messageText(record);
        state.time = elapsedText(ended.elapsedSeconds);
        changes |= Row::Time;
        m_statistics.addAbort();
        break;
    // A download still running leaves here, so it neither touches the totals nor emits
    // downloadEnded.
    case BarOutcome::Running:
        markChanged(index, changes);
        return;
    }
    // Marked before the signals, because a slot may clear the board and leave index and state
    // without a row. ended holds its own copies and stays valid throughout.
    markChanged(index, changes);
    ended.deviceNumber = deviceNumber;
    emit totalsChanged(m_statistics.downloadCount(), m_statistics.successCount());
    emit downloadEnded(ended);
}

void DeviceBoard::updateIconAndStatus(int index, const DeviceStatusRecord& record, QStringView address)
{
    // A slot of downloadEnded may have cleared the board since the row was found.
    if (index < 0 || index >= int(m_rows.size()))
        return;
    setAddress(index, address);
    Row& state = m_rows[index];
    uint8_t changes = 0;
    // Tells checkStalls that the device has spoken since its last look. downloading below is what
    // makes a silence count: a progress report sets it, a state with the idle icon or a new
    // connection clears it, and other states leave it alone.
    state.reported = true;
    if (ReportQueue::isProgress(record.state))
        state.downloading = true;
    else if (showsIdleIcon(record.state) || record.state == StateConnectionEstablishing)
        state.downloading = false;
    // The device speaks again: its row goes on from its last report.
    if (state.stalled || state.interrupted) {
        state.stalled = false;
        state.interrupted = false;
        changes |= Row::Bar;
    }
    const bool connected = !showsIdleIcon(record.state);
    if (state.connectedIcon != connected) {
        state.connectedIcon = connected;
        changes |= Row::Icon;
    }
    // Engines repeat their messages: an equal one is neither copied nor shown again.
    const QStringView message = messageView(record);
    if (!isStatusText(state.status, message)) {
        state.status = statusText(message);
        changes |= Row::Status;
    }
    markChanged(index, changes);
}

// Works only on rows with the connected icon and takes it from each of them, so canClear allows
// clearing afterwards until a device connects again.
void DeviceBoard::engineStopped()
{
    for (int index = 0; index < m_rows.size(); ++index) {
        Row& state = m_rows[index];
        if (!state.connectedIcon)
            continue;
        uint8_t changes = Row::Icon;
        state.connectedIcon = false;
        // barLook asks for stalled before interrupted, so a mark left here would hide that the
        // download was cut short.
        state.stalled = false;
        // Only a download under way was cut short (between its stages too, as its record says);
        // a device whose bar shows its verdict keeps it.
        if (barOutcomeFor(state.barState) == BarOutcome::Running) {
            state.downloading = false;
            state.interrupted = true;
            state.status = interruptedText();
            changes |= Row::Bar | Row::Status;
        }
        markChanged(index, changes);
    }
}

void DeviceBoard::checkStalls()
{
    // Comes before the test for a watchdog that is off, so late notes reach the rows even with a
    // stall time of 0.
    if (Recorder* recorder = runningRecorder(); recorder != nullptr && recorder->hasNotes())
        takeNotes(*recorder);
    if (m_nStallSeconds <= 0)
        return;
    const qint64 now = m_deps.monotonicMs();
    for (int index = 0; index < m_rows.size(); ++index) {
        Row& state = m_rows[index];
        // Silence is counted from the look that noticed the last report, not from the report
        // itself. With 120 seconds and such a look at 10000 ms, a look at 129999 ms finds 119
        // seconds and passes on, and one at 130000 ms finds 120 and marks the row. Rows without a
        // download or connection restart the count at each look.
        if (state.reported || !state.downloading || !state.connectedIcon) {
            state.reported = false;
            state.silentSinceMs = now;
            continue;
        }
        const qint64 silent = (now - state.silentSinceMs) / 1000;
        if (silent < m_nStallSeconds)
            continue;
        // The status is made anew at each look, as the silent time grows. The bar change, the
        // record's entry and deviceStalled come once per stall, until a report clears the mark.
        uint8_t changes = Row::Status;
        state.status = stalledText(silent);
        if (!state.stalled) {
            state.stalled = true;
            changes |= Row::Bar;
            // Kept in the record of the row's download, when records are kept.
            if (Recorder* recorder = runningRecorder())
                recorder->onStalled(state.deviceNumber, state.status);
            emit deviceStalled(state.deviceNumber, state.status);
        }
        markChanged(index, changes);
    }
}

// ---- rows ----

QString DeviceBoard::unmappedText(const QString& address)
{
    return OperatorMessages::text(MessageId::UnmappedPort, {address});
}

QString DeviceBoard::slotName(int slot) const
{
    const QString label = slotLabel(slot);
    return label.isEmpty() ? QString::number(slot) : label;
}

int DeviceBoard::addRow(int deviceNumber, const QString& address, bool connected)
{
    const int index = static_cast<int>(m_rows.size());
    Row state;
    state.deviceNumber = deviceNumber;
    state.connectedIcon = connected;
    state.address = address;
    state.status = stateName(StateIdle);
    m_rows.append(state);
    // Numbers need not be dense. With a list of size 3, number 5 resizes it to 6; entries 3 and 4
    // become -1, which rowOf returns for no row.
    if (m_rowOfNumber.size() <= deviceNumber)
        m_rowOfNumber.resize(deviceNumber + 1, -1);
    m_rowOfNumber[deviceNumber] = index;
    emit rowAdded(index);
    return index;
}

int DeviceBoard::rowOf(int deviceNumber) const
{
    // Number 0 and numbers past the end give -1 too, so callers need only test for a negative
    // index.
    return deviceNumber > 0 && deviceNumber < m_rowOfNumber.size() ? m_rowOfNumber.at(deviceNumber) : -1;
}

QString DeviceBoard::portName(int index) const
{
    // Qualified because this member hides the free function of the same name.
    return DeviceReportRules::portName(index, chinese());
}

DeviceBoard::BarLook DeviceBoard::barLook(int index) const
{
    const Row& state = m_rows.at(index);
    // These two marks win over the bar's outcome, so they must be cleared before the row can show
    // a verdict again; updateIconAndStatus does so at the device's next report.
    if (state.stalled)
        return BarLook::Stalled;
    if (state.interrupted)
        return BarLook::Interrupted;
    switch (barOutcomeFor(state.barState)) {
    case BarOutcome::Passed:
        return BarLook::Passed;
    case BarOutcome::Aborted:
        return BarLook::Aborted;
    case BarOutcome::Running:
        break;
    }
    return BarLook::Running;
}

// For a running bar the result refers to text kept inside the row. It changes with the row's next
// progress text and dies with the row, so copy it to keep it.
const QString& DeviceBoard::barText(int index) const
{
    // The same on every system, so made once.
    static const QString passed = OperatorMessages::text(MessageId::DevicePassed);
    static const QString aborted = OperatorMessages::text(MessageId::DeviceFailed);
    const Row& state = m_rows.at(index);
    switch (barOutcomeFor(state.barState)) {
    case BarOutcome::Passed:
        return passed;
    case BarOutcome::Aborted:
        return aborted;
    case BarOutcome::Running:
        break;
    }
    // Made again only when state or value differ from those it was made for. progressTextState
    // starts at -1 and barState at 0, so the first call on a new row makes the text.
    if (state.progressTextState != state.barState || state.progressTextValue != state.barValue) {
        state.progressText = progressText(state.barValue, state.barState);
        state.progressTextState = state.barState;
        state.progressTextValue = state.barValue;
    }
    return state.progressText;
}

int DeviceBoard::barPosition(int index) const
{
    const Row& state = m_rows.at(index);
    // An ended download fills the bar whether it passed or failed; text and look tell the two
    // apart.
    return barOutcomeFor(state.barState) == BarOutcome::Running ? state.barValue : 100;
}

QString DeviceBoard::runningTime(int index) const
{
    const Row& state = m_rows.at(index);
    // Without this test, a row that has had no progress report would show the device clock's whole
    // count as its running time.
    if (state.startTime == 0)
        return QString();
    return elapsedText(std::max<int64_t>(0, elapsedSeconds(m_deps.deviceClock(), state.startTime)));
}

void DeviceBoard::takeNotes(Recorder& recorder)
{
    for (const UnitTracker::Note& note : recorder.takeNotes()) {
        // Logged before the row is looked up, so a note about a device without a row still reaches
        // the log.
        log(note.deviceNumber, note.text);
        const int index = rowOf(note.deviceNumber);
        if (index < 0)
            continue;
        m_rows[index].note = note.text;
        // The note has no change flag of its own; Status serves, as shownStatus joins the two.
        markChanged(index, Row::Status);
    }
}

void DeviceBoard::clearTimeAndStatus(int index)
{
    Row& state = m_rows[index];
    state.status.clear();
    state.time.clear();
    markChanged(index, Row::Status | Row::Time);
}

void DeviceBoard::setAddress(int index, QStringView address)
{
    Row& state = m_rows[index];
    // Called for each report on a row, so an unchanged address must cost neither a copy nor a
    // repaint.
    if (state.address == address)
        return;
    state.address = address.toString();
    markChanged(index, Row::Address);
}

void DeviceBoard::markChanged(int index, uint8_t changes)
{
    if (changes == 0)
        return;
    Row& state = m_rows[index];
    // A row is queued when its changes leave 0, so it is not queued twice: Icon (1) and then
    // Status (8) give 9 and one entry. The signal comes only when nothing else was waiting; later
    // rows join the queue silently.
    const bool first = state.changes == 0 && m_changedRows.isEmpty();
    if (state.changes == 0)
        m_changedRows.append(index);
    state.changes |= changes;
    // Emitted last, so a slot that calls takeChanges at once finds the row queued and its changes
    // set.
    if (first)
        emit rowsChanged();
}

void DeviceBoard::clear()
{
    // The number lookup and the queue of changes hold row indexes, so they must be emptied
    // together with the rows; a leftover index would point past the list. Labels, port counts and
    // statistics stay.
    m_rows.clear();
    m_rowOfNumber.clear();
    m_changedRows.clear();
    m_numbering.clear();
    emit cleared();
}

bool DeviceBoard::canClear() const
{
    if (m_rows.isEmpty())
        return false;
    return std::none_of(m_rows.cbegin(), m_rows.cend(), [](const Row& state) { return state.connectedIcon; });
}

void DeviceBoard::log(int deviceNumber, const QString& text)
{
    // The sink may be unset, and calling an empty std::function throws.
    if (m_deps.log)
        m_deps.log(deviceNumber, text);
}
