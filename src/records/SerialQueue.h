#pragma once

#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QString>

// Unit serials waiting for the downloads they belong to. A barcode scanner (or the operator, for a
// damaged label, or line control) hands in serials; the unit records take one when a download
// begins. Two ways of working, as the fixture allows:
//  - scan, then plug: serials wait in the order they came, and each goes to the next download
//    that begins, whatever its slot;
//  - scan slot, then unit: a slot label ("SLOT-3") and then a serial binds that serial to that
//    slot's next download, for fixtures where many units go in at once.
// A serial bound to a slot (line control does it in either mode) always goes before the queue.
// Core logic; GUI thread.
class SerialQueue : public QObject {
    Q_OBJECT
public:
    enum class Mode { Off = 0, ScanThenPlug = 1, ScanSlotThenUnit = 2 };

    // [Unit_Setting] as the engineer set it.
    struct Settings {
        Mode mode = Mode::Off;
        QString slotLabelPrefix = QStringLiteral("SLOT-");
        // Empty: every serial of printable characters is taken.
        QString serialPattern;
        // The longest pause between two characters of one scan.
        int scanGapMs = 50;

        static Settings read(const QString& settingsPath);
    };

    // What became of a serial handed in: taken, or refused with the text the strip shows.
    struct Outcome {
        bool taken = false;
        QString message;
    };

    struct Bound {
        int slot = 0;
        QString serial;
    };

    static constexpr qsizetype kMaxWaiting = 64;
    static constexpr qsizetype kMaxSerialLength = 64;
    static constexpr int kMaxSlot = 256;

    explicit SerialQueue(QObject* parent = nullptr);

    // Takes new settings; the serials waiting stay. A serial pattern that does not compile is
    // returned as the operator's message (and no serial is taken until it is mended).
    QString configure(const Settings& settings);
    const Settings& settings() const { return m_settings; }
    Mode mode() const { return m_settings.mode; }

    // A scan or a typed serial; in slot mode a slot label too. Leading and trailing spaces go.
    Outcome submit(const QString& text);
    // Binds a serial to a slot's next download, in any mode but off.
    Outcome bindToSlot(int slot, const QString& serial);
    // The serial for the download that begins on slot now, or empty; it no longer waits.
    QString takeFor(int slot);

    // Serials in the order they go, for scan-then-plug; empty in slot mode.
    const QStringList& queued() const { return m_queued; }
    // Serials bound to slots, by slot.
    const QList<Bound>& bound() const { return m_bound; }
    // The slot a label chose, waiting for its unit's serial; 0 for none.
    int chosenSlot() const { return m_nChosenSlot; }
    qsizetype waitingCount() const { return m_queued.size() + m_bound.size(); }
    void clear();

signals:
    // The serials waiting or the chosen slot changed.
    void changed();
    // New settings were taken (the mode may have changed), whether or not anything waits.
    void configured();

private:
    // Why a serial cannot be taken, or empty.
    QString refusal(const QString& serial) const;
    bool isWaiting(const QString& serial) const;

    Settings m_settings;
    QRegularExpression m_pattern;
    QString m_strPatternError;
    QStringList m_queued;
    QList<Bound> m_bound;
    int m_nChosenSlot = 0;
};
