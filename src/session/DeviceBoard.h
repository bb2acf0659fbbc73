#pragma once

#include "engine/DeviceStatusRecord.h"
#include "records/ResultStatistics.h"
#include "session/DeviceNumbering.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class Recorder;
class SettingsStore;
class Station;

// What the device list decides about the engine's reports, without a pixel: the device numbers
// and the port lists, one row per device with its icon, address, bar, time and status, the counts
// and the statistics line, the log entries and the burning-flash errors. The device list shows a
// board; the headless runner drives one. Owned by either; main thread only.
//
// A report changes a row's state at once and marks what changed; whoever shows the rows takes
// the marks when it is ready to paint (takeChanges), since a busy device reports many times a
// frame and only its last state can be seen.
class DeviceBoard : public QObject {
    Q_OBJECT
public:
    // Everything the board needs from outside, so it runs on Qt Core alone.
    struct Dependencies {
        // Asked at every use, as the system's language may change between two rows.
        std::function<bool()> chinese;
        // The unit records; null, or one that is not running, wants nothing.
        Recorder* recorder = nullptr;
        // A log entry: device number (0 for none) and text.
        std::function<void(int, const QString&)> log;
        // The settings file; null reads every key as its default and writes nothing.
        std::unique_ptr<SettingsStore> settings;
        // The device clock of the records' start times (seconds).
        std::function<int64_t()> deviceClock;
        // Milliseconds of a steady clock, for the stall watchdog.
        std::function<qint64()> monotonicMs;
        // Local time, for the statistics line.
        std::function<QDateTime()> localTime;

        // What a station gives every board: its language test, records, settings file and the
        // log; the clocks are the real ones. The station must outlive the board.
        static Dependencies of(Station& station);
    };

    // How a row's bar looks: its colour is the viewer's to choose.
    enum class BarLook : uint8_t {
        Running,
        Passed,
        Aborted,
        // A download silent for the stall time, or cut short by Stop: the bar keeps its text and
        // position and changes colour.
        Stalled,
        Interrupted,
    };

    struct Row {
        enum Change : uint8_t { Icon = 1, Address = 2, Time = 4, Status = 8, Bar = 16, Ground = 32 };
        int deviceNumber = 0;
        bool connectedIcon = false;
        // The bar's empty part turns white once a connection or the port list names the row.
        bool whiteGround = false;
        QString address;
        QString time;
        // "proc message:" and the engine's message, "Idle", or nothing when emptied.
        QString status;
        // What the station noticed about the unit on the row ("duplicate unit …"); it stays
        // beside the status until the row's next device connects.
        QString note;
        // The status as the row shows it: with the note, when there is one.
        QString shownStatus() const { return note.isEmpty() ? status : status + QStringLiteral(" — ") + note; }
        int32_t barState = 0;
        int32_t barValue = 0;
        // The device clock's start of the download the bar shows, 0 before any.
        int64_t startTime = 0;
        // A download under way: a progress report came and nothing has ended it since.
        bool downloading = false;
        // A report came since the watchdog last looked, which was at silentSinceMs.
        bool reported = false;
        qint64 silentSinceMs = 0;
        bool stalled = false;
        bool interrupted = false;
        // A device a locked slot map has no slot for: the row keeps saying so.
        bool unmapped = false;
        // What changed since the viewer last took the row's changes.
        uint8_t changes = 0;
        // The progress text of barState and barValue, made when it is first asked for.
        mutable QString progressText;
        mutable int32_t progressTextState = -1;
        mutable int32_t progressTextValue = 0;
    };

    // A download that ended, passed or failed, on a device with a row.
    struct Ended {
        int deviceNumber = 0;
        bool passed = false;
        // Held at 0 for a pass, as the statistics are; as measured for a failure.
        int64_t elapsedSeconds = 0;
        QString message;
    };

    explicit DeviceBoard(Dependencies dependencies, QObject* parent = nullptr);
    ~DeviceBoard() override;

    // Seams for the viewer's tests.
    void setSettingsStore(std::unique_ptr<SettingsStore> settings);
    void setDeviceClock(std::function<int64_t()> clock) { m_deps.deviceClock = std::move(clock); }
    void setLogSink(std::function<void(int, const QString&)> sink) { m_deps.log = std::move(sink); }
    void setMonotonicClock(std::function<qint64()> clock) { m_deps.monotonicMs = std::move(clock); }
    // The settings file, or a store that keeps nothing when there is none.
    SettingsStore& settings();
    bool chinese() const { return m_deps.chinese && m_deps.chinese(); }

    // Numbers the stored port lists, boot ROM first, and makes a row for every new number. A
    // repeated call numbers only what the settings gained since.
    void applyPortLists();
    // [Slot_Setting] Locked=1 (the station policy's, where it sets it): the port lists are a
    // locked slot map that nothing in the program may change.
    bool readMapLocked();
    void savePortLists();
    // Reads the stall time; 0 or less turns the watchdog off.
    int readStallSeconds();
    int stallSeconds() const { return m_nStallSeconds; }
    void openStatistics();
    // Appends the statistics line (when a download ended) and closes the file; false when a line
    // was due and could not be written.
    bool closeStatistics();

    // Handles one report in full.
    void handleReport(const DeviceStatusRecord& record);
    // The engine has stopped: devices it was serving no longer look active, and a download under
    // way shows as cut short.
    void engineStopped();
    // Marks the downloads that have not reported for the stall time.
    void checkStalls();
    // Forgets every row and the numbering; the counts go on.
    void clear();
    // "clear view" may be chosen only while there are rows and none shows the connected icon.
    bool canClear() const;

    int rowCount() const { return static_cast<int>(m_rows.size()); }
    const Row& row(int index) const { return m_rows.at(index); }
    // The row of a device number, or -1.
    int rowOf(int deviceNumber) const;
    // "Device 3" or "设备 3" for row index 2.
    QString portName(int row) const;
    // The text on a row's bar.
    const QString& barText(int row) const;
    // The position of a row's bar.
    int barPosition(int row) const;
    // How long the row's download has run so far ("00:01:23"); empty before any.
    QString runningTime(int row) const;
    BarLook barLook(int row) const;

    // Shows and logs what the records noticed about the units on the rows. Also called by the
    // watchdog, as a note the writer found may come while the devices are quiet.
    void takeNotes(Recorder& recorder);
    // Hands every row with changes to show, with what changed, and forgets the marks.
    template <typename Show> void takeChanges(Show&& show)
    {
        const QList<int> changed = std::exchange(m_changedRows, {});
        for (int index : changed) {
            Row& changedRow = m_rows[index];
            const uint8_t changes = std::exchange(changedRow.changes, uint8_t{0});
            if (changes != 0)
                show(index, changedRow, changes);
        }
    }
    bool hasChanges() const { return !m_changedRows.isEmpty(); }

    const DeviceNumbering& numbering() const { return m_numbering; }
    // The slot of a device number: the number itself, 0 for a port a locked map does not name.
    int slotOf(int deviceNumber) const { return m_numbering.isUnmapped(deviceNumber) ? 0 : deviceNumber; }
    // [Slot_Setting] N_Label as read with the port lists; empty for a slot without one.
    QString slotLabel(int slot) const { return m_slotLabels.value(slot); }
    // The slot's label, or its number when it has none.
    QString slotName(int slot) const;
    // The serial of the last unit on a device number, when the records know one.
    QString lastSerial(int deviceNumber) const;
    // "unmapped port: <address>", in the system's language.
    static QString unmappedText(const QString& address);
    const ResultStatistics& statistics() const { return m_statistics; }
    int portCount(int stage) const;

signals:
    void rowAdded(int row);
    // The first change since the viewer last took them; more may follow before it does.
    void rowsChanged();
    void cleared();
    // Download and success counts, after every ended download.
    void totalsChanged(int downloads, int successes);
    // A burning-flash error, in the text of its box.
    void flashError(const QString& text);
    // A report of a device with a row, once it is numbered and before it takes effect.
    void deviceReported(int deviceNumber, const DeviceStatusRecord& record);
    void downloadEnded(const DeviceBoard::Ended& ended);
    // A download fell silent for the stall time; text is what its row shows.
    void deviceStalled(int deviceNumber, const QString& text);

private:
    int addRow(int deviceNumber, const QString& address, bool connected);
    void onConnection(const DeviceStatusRecord& record, QStringView address, int deviceNumber, bool isNew);
    void onProgress(int row, const DeviceStatusRecord& record, int deviceNumber);
    void updateIconAndStatus(int row, const DeviceStatusRecord& record, QStringView address);
    void clearTimeAndStatus(int row);
    void setAddress(int row, QStringView address);
    void markChanged(int row, uint8_t changes);
    void log(int deviceNumber, const QString& text);
    Recorder* runningRecorder() const;

    Dependencies m_deps;
    DeviceNumbering m_numbering;
    int m_nBootRomPortNum = 0;
    int m_nBootLoaderPortNum = 0;
    QList<Row> m_rows;
    // Device number to row index; numbers are given in order, so a list serves.
    QList<int> m_rowOfNumber;
    QList<int> m_changedRows;
    ResultStatistics m_statistics;
    int m_nStallSeconds = 120;
    QMap<int, QString> m_slotLabels;
};
