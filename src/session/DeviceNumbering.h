#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

class SettingsStore;

// Gives each USB address a device number per boot stage, in order of first appearance, and keeps
// the numbering in the settings file between runs (the port lists). Device n of the boot ROM and
// device n of the boot loader are one device at two addresses, so they share a row. Owned by the
// device list view; GUI thread only.
class DeviceNumbering {
public:
    struct Assignment {
        int deviceNumber = 0; // 0: the stage matches no device
        bool isNew = false;   // the address was numbered just now
    };

    // The device number of an address in a stage, 0 when it has none (or the stage is not 1 or 2).
    // Takes a view, so a report's address can be looked up where it lies, without a copy.
    int find(int stage, QStringView address) const;

    // A connection report: a new address gets the stage's next number. A boot-loader address may
    // appear before any boot-ROM one; the boot-ROM counter is then raised to match, so the next
    // boot-ROM device cannot take a number (and a row) that is already in use.
    // Under a locked map a new address gets no slot: it is numbered apart, above every slot, so
    // its row can be shown, and isUnmapped tells its number from a slot's.
    Assignment connect(int stage, const QString& address);

    // A locked map ([Slot_Setting] Locked=1) numbers only the addresses of the port lists.
    void setLocked(bool locked) { m_bLocked = locked; }
    bool locked() const { return m_bLocked; }
    bool isUnmapped(int deviceNumber) const { return m_unmappedNumbers.contains(deviceNumber); }

    // The next entry of a stored port list (readPortList): it takes the stage's next number, without
    // raising the other stage's counter. 0, with the number left unused, for an empty entry or an
    // address already numbered.
    int addFromPortList(int stage, const QString& address);

    int counter(int stage) const;
    // Address to device number, for one stage; empty for any other stage.
    const QHash<QString, int>& addresses(int stage) const;

    // Forgets every address; numbering starts at 1 again.
    void clear();

    // The stored port list of a stage: the keys "1_USB_PortAddress" up to Total_USB_Port_Num, entry
    // n - 1 for key n, so that each address, given to addFromPortList in order, gets its key's
    // number back; an empty entry for a key without an address, none after the last address.
    // Keys above 65536 follow on from the entry before them instead.
    // portCount receives Total_USB_Port_Num.
    static QStringList readPortList(SettingsStore& store, int stage, int* portCount = nullptr);
    // Writes the stage's numbering back in one write: the highest number as the count, then the
    // keys 1 to that number, each with the address of its number or empty. Keys of earlier runs
    // above the count stay in the file.
    void writePortList(SettingsStore& store, int stage) const;

    static QString sectionName(int stage);

private:
    QHash<QString, int>* map(int stage);
    int* counterOf(int stage);

    QHash<QString, int>* unmappedMap(int stage);

    QHash<QString, int> m_bootRom;
    QHash<QString, int> m_bootLoader;
    // Addresses a locked map has no slot for; never written to the port lists.
    QHash<QString, int> m_unmappedBootRom;
    QHash<QString, int> m_unmappedBootLoader;
    QSet<int> m_unmappedNumbers;
    int m_nLastUnmapped = 0;
    bool m_bLocked = false;
    int m_nBootRomCounter = 0;
    int m_nBootLoaderCounter = 0;
};
