#include "records/UnitTracker.h"

#include "monitor/DeviceReportRules.h"

using namespace DeviceReportRules;

UnitTracker::UnitTracker(Sink sink) : m_sink(std::move(sink)) {}

void UnitTracker::beginRun()
{
    m_bRunning = true;
}

void UnitTracker::endRun(const QDateTime& now)
{
    while (!m_units.isEmpty())
        finish(m_units.begin(), UnitResult::Interrupted, now);
    m_bRunning = false;
}

void UnitTracker::onReport(int deviceNumber, const DeviceStatusRecord& record, const std::function<QDateTime()>& clock,
                           qint64 deviceSeconds)
{
    if (!m_bRunning || deviceNumber <= 0)
        return;
    const int32_t state = record.state;
    auto unit = m_units.find(deviceNumber);
    if (unit == m_units.end()) {
        // A removal or an idle report after a download ended begins nothing: the next device on
        // the port announces itself with a connection.
        if (state == StateUsbRemove || state == StateIdle)
            return;
        UnitRecord fresh;
        fresh.id = m_nNextId++;
        fresh.deviceNumber = deviceNumber;
        fresh.started = clock();
        unit = m_units.insert(deviceNumber, fresh);
        if (m_sink.started)
            m_sink.started(*unit);
    }

    const QStringView address = addressView(record);
    QString& kept = record.stage == StageBootLoader ? unit->bootLoaderAddress : unit->bootRomAddress;
    if (kept != address)
        kept = address.toString();

    switch (state) {
    case StatePassedSuccessfully:
        unit->deviceSeconds = deviceSeconds;
        finish(unit, UnitResult::Passed, clock());
        return;
    case StateAbortProcess:
        unit->failureMessage = messageText(record);
        finish(unit, UnitResult::Failed, clock());
        return;
    case StateUsbRemove:
        // Pulled out in the middle of a download, with no verdict from the engine.
        unit->failureMessage = messageText(record);
        finish(unit, UnitResult::Interrupted, clock());
        return;
    case StateDebugLog:
        unit->lines.append({UnitLine::Kind::Debug, 0, messageText(record), clock()});
        break;
    case StateBurningFlashError:
        unit->lines.append({UnitLine::Kind::Error, static_cast<uint32_t>(record.value), messageText(record), clock()});
        break;
    case StateDownloadingData:
    case StateBurningFlash:
    case StateErasingAllFlash:
        unit->lastProgressState = state;
        unit->lastProgressPercent = record.value;
        break;
    default:
        break;
    }
    unit->lastState = state;
}

void UnitTracker::finish(QHash<int, UnitRecord>::iterator unit, UnitResult result, const QDateTime& now)
{
    UnitRecord done = std::move(*unit);
    m_units.erase(unit);
    done.result = result;
    done.finished = now;
    if (m_sink.finished)
        m_sink.finished(std::move(done));
}
