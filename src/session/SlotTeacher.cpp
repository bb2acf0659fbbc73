/*
 * Pairs each slot's boot-ROM address with its boot-loader address from a stream of connection
 * reports. onConnection fills the entry at m_nCurrent in two steps, boot ROM first, and moves on
 * once the boot loader is stored; redo and skip move the same index by hand. A step taken ends in
 * prompt, which derives the engineer's message from the slots, while a refusal sets a message of
 * its own. writePortLists passes the pairs through a DeviceNumbering into the settings store.
 */
#include "session/SlotTeacher.h"

#include "engine/DeviceStatusRecord.h"
#include "session/DeviceNumbering.h"

#include <algorithm>

SlotTeacher::SlotTeacher(int slotCount) : m_slots(qMax(0, slotCount))
{
    prompt();
}

// Untaught slots hold empty strings, so an empty address would match the first of them;
// onConnection turns empty addresses away before it asks.
int SlotTeacher::slotHolding(int stage, const QString& address) const
{
    for (int index = 0; index < m_slots.size(); ++index) {
        const Slot& held = m_slots.at(index);
        if ((stage == StageBootRom ? held.bootRom : held.bootLoader) == address)
            return index + 1;
    }
    return 0;
}

void SlotTeacher::prompt()
{
    // Tested first because m_nCurrent is past the end of the list when all slots are done, which
    // with no slots is so from the start.
    if (done()) {
        m_message = OperatorMessages::message(MessageId::TeachSlotsDone, {QString::number(taughtCount())});
        return;
    }
    const Slot& current = m_slots.at(m_nCurrent);
    const QString number = QString::number(currentSlot());
    m_message = current.bootRom.isEmpty()
                    ? OperatorMessages::message(MessageId::TeachPlugSlot, {number})
                    : OperatorMessages::message(MessageId::TeachWaitBootLoader, {number, current.bootRom});
}

SlotTeacher::Outcome SlotTeacher::onConnection(int stage, const QString& address)
{
    if (done() || address.isEmpty() || (stage != StageBootRom && stage != StageBootLoader))
        return Outcome::Ignored;
    Slot& current = m_slots[m_nCurrent];
    const QString number = QString::number(currentSlot());
    // The current device saying again where it is.
    if (address == (stage == StageBootRom ? current.bootRom : current.bootLoader))
        return Outcome::Ignored;
    // Comes before the second-device check, so a device already taught that reports again does not
    // clear the boot ROM waiting in the current slot. If slot 1 holds the address while slot 2 is
    // being taught, holder is 1 and slot 2 stays as it is.
    if (const int holder = slotHolding(stage, address); holder != 0) {
        m_message = OperatorMessages::message(MessageId::TeachAddressTaken, {address, QString::number(holder), number});
        return Outcome::Refused;
    }
    if (stage == StageBootRom) {
        if (!current.bootRom.isEmpty()) {
            // Two devices on their way: whichever boot loader came next could be either's.
            current.bootRom.clear();
            m_message = OperatorMessages::message(MessageId::TeachSecondDevice, {address, number});
            return Outcome::Refused;
        }
        current.bootRom = address;
        prompt();
        return Outcome::TookBootRom;
    }
    // A boot loader with no device leaving the boot ROM belongs to no slot being taught.
    if (current.bootRom.isEmpty())
        return Outcome::Ignored;
    current.bootLoader = address;
    ++m_nCurrent;
    prompt();
    return Outcome::TookBootLoader;
}

void SlotTeacher::redo()
{
    // On slot 3 with no address yet this goes back to slot 2; with its boot ROM taken it stays and
    // clears slot 3. done() must be asked before at(), whose index would be out of range.
    if (m_nCurrent > 0 && (done() || m_slots.at(m_nCurrent).bootRom.isEmpty()))
        --m_nCurrent;
    if (m_nCurrent < m_slots.size())
        m_slots[m_nCurrent] = Slot();
    prompt();
}

void SlotTeacher::skip()
{
    if (done())
        return;
    // Drops a boot ROM already taken, so a skipped slot leaves no half pair behind.
    m_slots[m_nCurrent] = Slot();
    ++m_nCurrent;
    prompt();
}

int SlotTeacher::taughtCount() const
{
    return int(std::count_if(m_slots.cbegin(), m_slots.cend(), [](const Slot& held) { return held.taught(); }));
}

QString SlotTeacher::message() const
{
    return m_message.text;
}

void SlotTeacher::writePortLists(SettingsStore& store) const
{
    // The numbering writes what it reads: each slot's address, given in slot order, takes the
    // slot's number, and an empty one leaves its number unused.
    DeviceNumbering numbering;
    for (const Slot& held : m_slots) {
        // A half-taught slot counts as empty in both stages, which keeps the two lists in step:
        // the same number means the same slot in each.
        numbering.addFromPortList(StageBootRom, held.taught() ? held.bootRom : QString());
        numbering.addFromPortList(StageBootLoader, held.taught() ? held.bootLoader : QString());
    }
    numbering.writePortList(store, StageBootRom);
    numbering.writePortList(store, StageBootLoader);
}
