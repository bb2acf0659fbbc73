/*
 * Lets tests drive code that reads settings and device reports with neither a settings file nor an
 * engine. The in-memory store works on a map that belongs to the test, so a test can fill it
 * beforehand, inspect it afterwards or hand it to a second store as if the program had restarted.
 * The helpers spell the port keys and build reports from zeroed memory.
 */
#pragma once

// Settings kept in memory and device reports made to order, for tests of the device list and of
// its board; Qt Core only.

#include "core/SettingsStore.h"
#include "engine/DeviceStatusRecord.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <algorithm>
#include <cstring>

class MemorySettings : public SettingsStore {
public:
    using Values = QMap<QPair<QString, QString>, QString>;
    explicit MemorySettings(Values* values) : m_values(values) {}
    QString readText(const QString& section, const QString& key, int capacity) override
    {
        // capacity counts a terminator, as for a C buffer: with capacity 4, "12345" comes back as
        // "123".
        return m_values->value({section, key}).left(capacity - 1);
    }
    int readNumber(const QString& section, const QString& key, int defaultValue) override
    {
        // The default is for a missing key; a stored text that is no number gives 0.
        const auto it = m_values->constFind({section, key});
        return it == m_values->constEnd() ? defaultValue : it->toInt();
    }
    QList<QPair<QString, QString>> readSection(const QString& section) override
    {
        QList<QPair<QString, QString>> entries;
        // The map yields entries sorted by key text, not in the order written, so "10_" comes
        // before "2_".
        for (auto it = m_values->constBegin(); it != m_values->constEnd(); ++it) {
            if (it.key().first == section)
                entries.append({it.key().second, it.value()});
        }
        return entries;
    }
    void writeText(const QString& section, const QString& key, const QString& value) override
    {
        m_values->insert({section, key}, value);
    }

private:
    // Not owned; it must outlive this object.
    Values* m_values;
};

// The port lists' section and key names, as the settings file spells them.
inline const QString kBootRom = QStringLiteral("BootRom_USB_Settings");
inline const QString kBootLoader = QStringLiteral("BootLoader_USB_Settings");
inline const QString kCount = QStringLiteral("Total_USB_Port_Num");

inline QString portKey(int n)
{
    return QStringLiteral("%1_USB_PortAddress").arg(n);
}

inline DeviceStatusRecord makeRecord(int stage, int state, const QString& address, const QString& message = QString(),
                                     int value = 0, int64_t startTime = 0)
{
    DeviceStatusRecord record;
    std::memset(&record, 0, sizeof record);
    record.stage = stage;
    record.state = state;
    record.value = value;
    record.startTime = startTime;
    // Lengths are in UTF-16 units; the zeros set above end a shorter text.
    std::memcpy(record.usbAddress, address.utf16(), sizeof(char16_t) * std::min<qsizetype>(address.size(), 259));
    std::memcpy(record.message, message.utf16(), sizeof(char16_t) * std::min<qsizetype>(message.size(), 1999));
    return record;
}
