#include "session/DeviceNumbering.h"

#include "core/ProfileFile.h"
#include "core/SettingsStore.h"
#include "engine/DeviceStatusRecord.h"

#include <QMap>

#include <algorithm>

namespace {
const QString kPortCountKey = QStringLiteral("Total_USB_Port_Num");
// Addresses are paths of at most 260 units; the settings reader gives at most 1023 characters.
constexpr int kAddressCapacity = 1024;
// Far above the ports one station serves; keeps a damaged key number from costing memory.
constexpr int kHighestKeptNumber = 65536;

QString portKey(int deviceNumber)
{
    return QStringLiteral("%1_USB_PortAddress").arg(deviceNumber);
}

const QHash<QString, int>& emptyMap()
{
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

QHash<QString, int>* DeviceNumbering::unmappedMap(int stage)
{
    return stage == StageBootRom ? &m_unmappedBootRom : stage == StageBootLoader ? &m_unmappedBootLoader : nullptr;
}

int DeviceNumbering::find(int stage, QStringView address) const
{
    // A key that borrows the view's characters: the lookup neither allocates nor keeps it.
    const QString key = QString::fromRawData(reinterpret_cast<const QChar*>(address.utf16()), address.size());
    const int number = addresses(stage).value(key, 0);
    if (number != 0 || m_unmappedNumbers.isEmpty())
        return number;
    const QHash<QString, int>& unmapped = stage == StageBootLoader ? m_unmappedBootLoader : m_unmappedBootRom;
    return stage == StageBootRom || stage == StageBootLoader ? unmapped.value(key, 0) : 0;
}

DeviceNumbering::Assignment DeviceNumbering::connect(int stage, const QString& address)
{
    QHash<QString, int>* numbers = map(stage);
    if (numbers == nullptr)
        return {};
    const auto known = numbers->constFind(address);
    if (known != numbers->constEnd())
        return {known.value(), false};
    if (m_bLocked) {
        QHash<QString, int>* unmapped = unmappedMap(stage);
        if (const int number = unmapped->value(address, 0); number != 0)
            return {number, false};
        // Above every slot, so a slot's row is never taken.
        const int number = std::max({m_nBootRomCounter, m_nBootLoaderCounter, m_nLastUnmapped}) + 1;
        m_nLastUnmapped = number;
        unmapped->insert(address, number);
        m_unmappedNumbers.insert(number);
        return {number, true};
    }
    const int number = ++*counterOf(stage);
    numbers->insert(address, number);
    if (stage == StageBootLoader && m_nBootRomCounter < m_nBootLoaderCounter)
        m_nBootRomCounter = m_nBootLoaderCounter;
    return {number, true};
}

int DeviceNumbering::addFromPortList(int stage, const QString& address)
{
    QHash<QString, int>* numbers = map(stage);
    if (numbers == nullptr)
        return 0;
    // Every entry takes the next number, so an address comes back with the number its key gives
    // it; an empty entry or an address met before leaves its number unused.
    const int number = ++*counterOf(stage);
    if (address.isEmpty() || numbers->contains(address))
        return 0;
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
    m_bootRom.clear();
    m_bootLoader.clear();
    m_unmappedBootRom.clear();
    m_unmappedBootLoader.clear();
    m_unmappedNumbers.clear();
    m_nLastUnmapped = 0;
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
    QStringList result;
    for (auto it = byNumber.constBegin(); it != byNumber.constEnd(); ++it) {
        const QString address = it.value().left(kAddressCapacity - 1);
        if (address.isEmpty())
            continue;
        // The key is the address's number: keys without an address keep their place. A key far
        // beyond any real port count (a damaged file) just follows the one before it.
        while (it.key() <= kHighestKeptNumber && result.size() < it.key() - 1)
            result.append(QString());
        result.append(address);
    }
    return result;
}

void DeviceNumbering::writePortList(SettingsStore& store, int stage) const
{
    const QString section = sectionName(stage);
    const QHash<QString, int>& numbers = addresses(stage);
    // The total is the highest number, not the number of addresses: a stage whose first numbers
    // went to the other stage's devices (a boot loader seen first) holds, say, only 2, 3 and 4,
    // and a total of 3 would leave 4 unread. Numbers without an address get an empty key, which
    // reads as nothing, so an address an earlier run left under that key is not read back.
    QList<QString> byNumber;
    for (auto it = numbers.constBegin(); it != numbers.constEnd(); ++it) {
        if (byNumber.size() < it.value())
            byNumber.resize(it.value());
        byNumber[it.value() - 1] = it.key();
    }
    QList<QPair<QString, QString>> keys;
    keys.reserve(byNumber.size() + 1);
    keys.append({kPortCountKey, QString::number(byNumber.size())});
    for (int n = 1; n <= byNumber.size(); ++n)
        keys.append({portKey(n), byNumber.at(n - 1)});
    store.writeTexts(section, keys);
}
