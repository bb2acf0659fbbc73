#pragma once

#include "core/OperatorMessages.h"

#include <QList>
#include <QString>

class SettingsStore;

// Teaching the slots: walks the engineer through slots 1 to N during a run, one device at a time.
// The next new boot-ROM address becomes the current slot's, and the boot-loader address that
// appears while that device leaves the boot ROM becomes its second address; with only one device
// on its way, the pairing is certain. The result is written as the port lists (slot N = key N in
// both stages), which the device numbering reads back unchanged. Fed by the Teach Slots window
// with the board's connection reports; no state outside itself.
class SlotTeacher {
public:
    struct Slot {
        QString bootRom;
        QString bootLoader;
        bool taught() const { return !bootRom.isEmpty() && !bootLoader.isEmpty(); }
    };
    // What a report did: a refusal keeps every slot as it was.
    enum class Outcome { Ignored, TookBootRom, TookBootLoader, Refused };

    explicit SlotTeacher(int slotCount);

    // A connection report of a device in a stage (1 boot ROM, 2 boot loader).
    Outcome onConnection(int stage, const QString& address);
    // Teaches the current slot again; when it has no address yet, the slot before it.
    void redo();
    // Leaves the current slot empty and goes on to the next.
    void skip();

    int slotCount() const { return int(m_slots.size()); }
    // 1-based; slotCount() + 1 once every slot is done.
    int currentSlot() const { return m_nCurrent + 1; }
    bool done() const { return m_nCurrent >= slotCount(); }
    const Slot& slot(int number) const { return m_slots.at(number - 1); }
    int taughtCount() const;
    // What the engineer reads now: the last refusal, else what to do next.
    QString message() const;
    MessageId messageId() const { return m_message.id; }

    // Writes both port lists in one write each: the keys up to the highest taught slot, a
    // skipped slot's keys empty.
    void writePortLists(SettingsStore& store) const;

private:
    // The slot that holds an address in a stage, 0 for none.
    int slotHolding(int stage, const QString& address) const;
    void prompt();

    QList<Slot> m_slots;
    int m_nCurrent = 0;
    OperatorMessage m_message;
};
