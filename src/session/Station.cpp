/*
 * Ties the station's settings file, unit records and serial queue together. The constructor
 * connects them through callbacks, so the recorder draws serials from the queue and the store asks
 * for its path when it needs it. beginRecordedRun collects what is known about a run from the
 * settings, the engine and the work order and hands it to the recorder, and endRecordedRun closes
 * it.
 */
#include "session/Station.h"

#include "core/AppPaths.h"
#include "core/SettingsStore.h"
#include "core/StationLock.h"
#include "core/SystemLanguage.h"
#include "engine/EngineLibrary.h"
#include "records/RecordSettings.h"
#include "records/Recorder.h"
#include "records/SerialQueue.h"

#include <QDir>

Station::Station()
    : m_recorder(std::make_unique<Recorder>()),
      m_settings(std::make_unique<ProfileSettingsStore>([this] { return settingsPath(); })),
      m_serials(std::make_unique<SerialQueue>())
{
    m_recorder->setSerialSource([this](int deviceNumber) { return m_serials->takeFor(deviceNumber); });
}

// Defined here, where the classes behind the unique_ptr members are complete; the header only
// declares them, and deleting them needs the full types.
Station::~Station() = default;

QString Station::appFolder() const
{
    return AppPaths::applicationFolder();
}

QString Station::settingsPath() const
{
    return appFolder() + QStringLiteral("/Tessellwright.ini");
}

bool Station::isChinese() const
{
    return SystemLanguage::isChinese();
}

bool Station::openRecords()
{
    return m_recorder->open(RecordSettings::options(appFolder(), settingsPath()));
}

void Station::beginRecordedRun(const QString& packagePath, int packageType, const QString& sha256,
                               const QString& startedBy)
{
    const QString operatorName = startedBy.isEmpty() ? RecordSettings::currentOperator(currentUser()) : startedBy;
    // The settings supply the base of the record; the fields below must be filled in before
    // beginRun receives it.
    RunInfo run = RecordSettings::runInfo(settingsPath(), isChinese(), operatorName, packagePath, packageType);
    run.sha256 = sha256;
    run.simulatedEngine = EngineLibrary::simulatedEngineLoaded();
    run.workOrder = m_strWorkOrder;
    run.batch = m_strBatch;
    m_recorder->beginRun(run);
}

QString Station::stationLockProblem() const
{
    // With no lock set there is nothing to lose, so that counts as no problem.
    if (m_pLock == nullptr || m_pLock->stillHeld())
        return QString();
    return OperatorMessages::text(MessageId::StationLockReplaced, {QDir::toNativeSeparators(m_pLock->path())});
}

QString Station::readScanSettings()
{
    return m_serials->configure(SerialQueue::Settings::read(settingsPath()));
}

void Station::setWorkOrder(const QString& workOrder, const QString& batch)
{
    m_strWorkOrder = workOrder.trimmed();
    m_strBatch = batch.trimmed();
}

void Station::endRecordedRun(RunEnd end)
{
    m_recorder->endRun(end);
}
