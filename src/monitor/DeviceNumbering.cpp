/*
 * Gives each device address a number within its stage, counting up from 1, and moves the address
 * lists to and from the settings. Each of the two stages has its own address map and counter; a
 * number, once given, stays with its address until everything is cleared. Addresses enter either
 * from a stored port list or when a device connects, and lookups only read the maps.
 */
#include "monitor/DeviceNumbering.h"

#include "app/ProfileFile.h"
#include "monitor/DeviceStatusRecord.h"
#include "monitor/SettingsStore.h"

#include <QMap>

namespace {
const QString kPortCountKey = QStringLiteral("Total_USB_Port_Num");
// Addresses are paths of at most 260 units; the settings reader gives at most 1023 characters.
constexpr int kAddressCapacity = 1024;

// For device number 3 this gives "3_USB_PortAddress"; readPortList looks for the same suffix, so
// the two must change together.
QString portKey(int deviceNumber)
{
    return QStringLiteral("%1_USB_PortAddress").arg(deviceNumber);
}

const QHash<QString, int>& emptyMap()
{
    // Static because addresses() returns a reference, which must outlive the call for an unknown
    // stage too.
    static const QHash<QString, int> empty;
    return empty;
}
} // namespace

QHash<QString, int>* DeviceNumbering::map(int stage)
{
    switch (stage) {
    case StageBootRom:
        return &m_bootRom;
    case StageBootLoader:
        return &m_bootLoader;
    default:
        return nullptr;
    }
}

// Must know the same stages as map(): callers check only the map for null and then dereference
// this result.
int* DeviceNumbering::counterOf(int stage)
{
    switch (stage) {
    case StageBootRom:
        return &m_nBootRomCounter;
    case StageBootLoader:
        return &m_nBootLoaderCounter;
    default:
        return nullptr;
    }
}

// Returns 0 for an unknown address or stage; no device has that number, since counters are raised
// before use.
int DeviceNumbering::find(int stage, QStringView address) const
{
    // A key that borrows the view's characters: the lookup neither allocates nor keeps it.
    return addresses(stage).value(QString::fromRawData(reinterpret_cast<const QChar*>(address.utf16()), address.size()),
                                  0);
}

DeviceNumbering::Assignment DeviceNumbering::connect(int stage, const QString& address)
{
    QHash<QString, int>* numbers = map(stage);
    if (numbers == nullptr)
        return {};
    const auto known = numbers->constFind(address);
    if (known != numbers->constEnd())
        return {known.value(), false};
    const int number = ++*counterOf(stage);
    numbers->insert(address, number);
    // Keeps the boot-ROM counter from trailing: with both at 2, a new boot-loader address gets 3
    // and lifts the other to 3, so the next new boot-ROM address gets 4.
    if (stage == StageBootLoader && m_nBootRomCounter < m_nBootLoaderCounter)
        m_nBootRomCounter = m_nBootLoaderCounter;
    return {number, true};
}

// Returns 0 when nothing was added, be it a duplicate or an unknown stage. Unlike connect, it
// leaves the other stage's counter alone.
int DeviceNumbering::addFromPortList(int stage, const QString& address)
{
    QHash<QString, int>* numbers = map(stage);
    if (numbers == nullptr || numbers->contains(address))
        return 0;
    const int number = ++*counterOf(stage);
    numbers->insert(address, number);
    return number;
}

int DeviceNumbering::counter(int stage) const
{
    switch (stage) {
    case StageBootRom:
        return m_nBootRomCounter;
    case StageBootLoader:
        return m_nBootLoaderCounter;
    default:
        return 0;
    }
}

const QHash<QString, int>& DeviceNumbering::addresses(int stage) const
{
    switch (stage) {
    case StageBootRom:
        return m_bootRom;
    case StageBootLoader:
        return m_bootLoader;
    default:
        return emptyMap();
    }
}

void DeviceNumbering::clear()
{
    // Maps and counters go together, so numbering starts again at 1.
    m_bootRom.clear();
    m_bootLoader.clear();
    m_nBootRomCounter = 0;
    m_nBootLoaderCounter = 0;
}

QString DeviceNumbering::sectionName(int stage)
{
    return stage == StageBootLoader ? QStringLiteral("BootLoader_USB_Settings")
                                    : QStringLiteral("BootRom_USB_Settings");
}

QStringList DeviceNumbering::readPortList(SettingsStore& store, int stage, int* portCount)
{
    const QString section = sectionName(stage);
    const int count = store.readNumber(section, kPortCountKey, 0);
    if (portCount != nullptr)
        *portCount = count;
    // The section is read once: asking the file key by key up to the total would let a damaged
    // total of two billion hang the start-up.
    const QMap<int, QString> byNumber =
        ProfileFile::numberedValues(store.readSection(section), QStringLiteral("_USB_PortAddress"), count);
    // The map iterates by ascending number; empty addresses are skipped, so a position in the
    // result need not match the stored number.
    QStringList result;
    for (const QString& value : byNumber) {
        const QString address = value.left(kAddressCapacity - 1);
        if (!address.isEmpty())
            result.append(address);
    }
    return result;
}

void DeviceNumbering::writePortList(SettingsStore& store, int stage) const
{
    const QString section = sectionName(stage);
    const QHash<QString, int>& numbers = addresses(stage);
    store.writeText(section, kPortCountKey, QString::number(numbers.size()));
    // The hash's order doesn't matter, as each key carries its own number.
    for (auto it = numbers.constBegin(); it != numbers.constEnd(); ++it)
        store.writeText(section, portKey(it.value()), it.key());
}
