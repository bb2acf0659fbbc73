#pragma once

#include "engine/DeviceClock.h"
#include "engine/DeviceStatusRecord.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <cstring>

// One device's life, over and over: boot-ROM connection and download, the boot loader at another
// address, its download, pass or fail, removal. 40 reports a cycle. The texts are made in
// advance, so a producer only patches a few fields and costs the GUI thread's core as little
// as an engine would. Each producer thread owns its scripts.
class DeviceScript {
public:
    static constexpr int kCycle = 40;

    // firstStep spreads devices over the cycle; all at 0, every device passes in the same round.
    explicit DeviceScript(int index, int firstStep = 0) : m_index(index), m_step(firstStep)
    {
        std::memset(&m_record, 0, sizeof m_record);
        m_rom = QStringLiteral("USB/rom/1-%1.%2").arg(index / 8).arg(index % 8);
        m_loader = QStringLiteral("USB/loader/2-%1.%2").arg(index / 8).arg(index % 8);
    }

    DeviceStatusRecord& next()
    {
        static const QList<QString> messages = [] {
            QList<QString> list;
            for (int step = 0; step < kCycle; ++step)
                list.append(QStringLiteral("step %1 of 40: writing image block %2").arg(step).arg(step * 97));
            return list;
        }();
        const int step = static_cast<int>(m_step++ % kCycle);
        int stage = StageBootRom;
        int state = StateDownloadingData;
        int value = 0;
        if (step == 0) {
            state = StateConnectionEstablishing;
        } else if (step <= 10) {
            value = step * 10;
        } else {
            stage = StageBootLoader;
            if (step == 11) {
                state = StateConnectionEstablishing;
            } else if (step <= 37) {
                state = StateBurningFlash;
                value = (step - 11) * 4;
            } else if (step == 38) {
                state = m_index % 10 == 9 ? StateAbortProcess : StatePassedSuccessfully;
                m_record.startTime = deviceClockNow() - 30;
            } else {
                state = StateUsbRemove;
            }
        }
        m_record.stage = stage;
        m_record.state = state;
        m_record.value = value;
        setText(m_record.usbAddress, stage == StageBootRom ? m_rom : m_loader);
        setText(m_record.message, messages.at(step));
        return m_record;
    }

private:
    static void setText(char16_t* field, const QString& text)
    {
        std::memcpy(field, text.utf16(), sizeof(char16_t) * static_cast<size_t>(text.size() + 1));
    }

    int m_index;
    int64_t m_step = 0;
    QString m_rom;
    QString m_loader;
    DeviceStatusRecord m_record;
};
