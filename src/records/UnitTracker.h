#pragma once

#include "engine/DeviceStatusRecord.h"
#include "records/UnitRecord.h"

#include <QRegularExpression>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

// One device download as the GUI thread keeps it while it goes on: times as milliseconds since the
// epoch (UTC) and the target's lines in one text buffer, so a report adds to it without a date
// conversion or an allocation of its own. Handed whole to the record writer when it ends, which
// turns it into a UnitRecord.
struct UnitDraft {
    struct Line {
        UnitLine::Kind kind = UnitLine::Kind::Debug;
        uint32_t code = 0;
        qsizetype from = 0;
        qsizetype length = 0;
        qint64 atMs = 0;
    };

    qint64 id = 0; // 0: no download open
    int deviceNumber = 0;
    qint64 startedMs = 0;
    qint64 finishedMs = 0;
    UnitResult result = UnitResult::Open;
    int32_t lastState = -1;
    int32_t lastProgressState = -1;
    int32_t lastProgressPercent = -1;
    qint64 deviceSeconds = 0;
    QString bootRomAddress;
    QString bootLoaderAddress;
    QString failureMessage;
    QString deviceId = {};
    QString serial = {};
    int attempt = 0;
    std::vector<Line> lines;
    QString lineText;

    // The draft without its lines: what the writer needs of a download that begins, moves or
    // gets its identity.
    UnitDraft withoutLines() const;
    // Runs on the writer thread.
    UnitRecord toRecord() &&;
};

// Follows each numbered device through its download and hands over a whole record when it ends.
// The device list calls it after numbering a report, so a device keeps the number the operator
// sees. Lives on the GUI thread; the downloads are kept in a vector indexed by device number, so a
// progress report costs an index and a few stores in place; only the reports that start or end a
// download, or carry a target's line, read the clock.
class UnitTracker {
public:
    struct Sink {
        std::function<void(const UnitDraft&)> started;
        std::function<void(UnitDraft&&)> finished;
        // An open download reported from a new address (after started): a unit the program
        // loses before it ends still shows its ports.
        std::function<void(const UnitDraft&)> addressed;
        // A target's line that came after the download's verdict, for the unit of that id.
        std::function<void(qint64, UnitLine&&)> lateLine;
        // The serial waiting for the download that begins on a device number; empty for none.
        std::function<QString(int)> serialFor = {};
        // A download's unit became known by an identity (its serial at the start, its device ID
        // from a debug line), for the writer to look up.
        std::function<void(const UnitDraft&)> identified = {};
    };

    // What the station noticed about a download's unit, for its row and the log.
    struct Note {
        int deviceNumber = 0;
        qint64 unitId = 0;
        QString text;
        // Which try of its unit the download is, as the records count it; 0 when not known.
        int attempt = 0;
    };

    explicit UnitTracker(Sink sink);

    // Gives the records a starting id: ids count on from the records already stored.
    void setNextId(qint64 id) { m_nNextId = id; }
    // Reports count only while a run is on. A valid pattern reads each download's device ID from
    // its first debug line that matches.
    void beginRun(const QRegularExpression& deviceIdPattern = QRegularExpression());
    // Every download still open ends "interrupted" at nowMs, in order of device number.
    void endRun(qint64 nowMs);
    bool running() const { return m_bRunning; }
    int openUnits() const { return m_nOpen; }
    // The device ID of the download that ended last on a device number; empty for none.
    QString lastDeviceId(int deviceNumber) const { return lastUnit(deviceNumber).deviceId; }

    // deviceNumber 0 is a report the device list could not place; it belongs to no download.
    // deviceSeconds is what the list would add to the statistics if this report passed.
    // clockMs gives milliseconds since the epoch.
    void onReport(int deviceNumber, const DeviceStatusRecord& record, const std::function<qint64()>& clockMs,
                  qint64 deviceSeconds);
    // The device list saw the device's open download fall silent; text is what its row shows.
    void onStalled(int deviceNumber, const QString& text, qint64 nowMs);
    // A note of the station's about the open download of a device number (a line of its record).
    void onNote(int deviceNumber, const QString& text, qint64 nowMs);
    // Keeps a note on the open download of unitId (a line of its record) and hands it to the
    // row; a download that has ended meanwhile gets it as a late line.
    void note(qint64 unitId, int deviceNumber, const QString& text, qint64 nowMs);
    bool hasNotes() const { return !m_notes.isEmpty(); }
    // The records counted which try of its unit a download is.
    void setAttempt(qint64 unitId, int deviceNumber, int attempt);
    // Which try of its unit the download that ended last on a device number was; 0 for unknown.
    int lastAttempt(int deviceNumber) const { return lastUnit(deviceNumber).attempt; }
    // The serial of the download that ended last on a device number; empty for none.
    QString lastSerial(int deviceNumber) const { return lastUnit(deviceNumber).serial; }
    QList<Note> takeNotes() { return std::exchange(m_notes, {}); }

private:
    void addLine(int deviceNumber, UnitLine::Kind kind, const QString& text, qint64 nowMs);
    void finish(UnitDraft& unit, UnitResult result, qint64 nowMs);
    void keepLateLine(int deviceNumber, const DeviceStatusRecord& record, qint64 nowMs);
    // The unit got its identity: a second open download of the same unit is noted as such.
    void identify(UnitDraft& unit, qint64 nowMs);

    Sink m_sink;
    std::vector<UnitDraft> m_units;
    // Per device number, the id of the download that ended last (0: none this run).
    std::vector<qint64> m_lastEnded;
    // Per device number, the unit of the download that ended last, as a driver reports it.
    struct LastUnit {
        QString deviceId;
        QString serial;
        int attempt = 0;
    };
    const LastUnit& lastUnit(int deviceNumber) const;
    std::vector<LastUnit> m_lastUnits;
    QRegularExpression m_deviceIdPattern;
    QList<Note> m_notes;
    int m_nOpen = 0;
    qint64 m_nNextId = 1;
    bool m_bRunning = false;
};
