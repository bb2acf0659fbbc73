#pragma once

#include "engine/InstanceParams.h"
#include "records/UnitRecord.h"

#include <QString>

#include <memory>

class EngineLibrary;
class Recorder;
class SerialQueue;
class SettingsStore;
class StationLock;

// What every part of one station shares: where the program keeps its files, the settings file,
// the language test, the operator, the instance-parameter library with its block, and the unit
// records. No widget: the main frame owns one as its first member (so it goes last), and the
// run without a window owns one too. Views get it when they are built and ask it, not the frame.
class Station {
public:
    Station();
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Recomputed at every call: nothing caches the paths.
    QString appFolder() const;
    QString settingsPath() const;
    // Asked of the system at every call.
    bool isChinese() const;
    // Nothing ever fills the user name, so this is always empty.
    QString currentUser() const { return m_strUserName; }
    // The settings file, with its path asked at every use.
    SettingsStore& settings() { return *m_settings; }

    // Loads the instance-parameter library and makes its block, once per station.
    InstanceParams::Outcome loadParams() { return m_params.load(appFolder()); }
    InstanceParams& params() { return m_params; }
    // Null when the library did not load; callers look exports up in it themselves.
    EngineLibrary* paramsLibrary() { return m_params.library(); }
    // Null when the library or its MallocInstanceParams export was missing.
    void* block() const { return m_params.block(); }

    // The unit records: open from openRecords() to the end of the shutdown order.
    Recorder& recorder() { return *m_recorder; }
    // Without a records file the program works as before; the records are simply not kept.
    bool openRecords();
    // A Start that got the engine going: its run is recorded with the station, product and
    // operator the settings file and the system give now, or with startedBy as its operator when
    // someone other than the operator at the keyboard pressed Start.
    void beginRecordedRun(const QString& packagePath, int packageType, const QString& sha256,
                          const QString& startedBy = QString());
    void endRecordedRun(RunEnd end);

    // Unit serials waiting for their downloads (scanner, typed, line control).
    SerialQueue& serials() { return *m_serials; }
    // Reads [Unit_Setting] again into the serial queue; the operator's message for a serial
    // pattern that does not compile, else empty.
    QString readScanSettings();

    // The work order and batch the next runs are made for (empty: none), kept trimmed; kept on
    // each run and each of its units. Whether the settings allow them is the Start's to check.
    void setWorkOrder(const QString& workOrder, const QString& batch);
    const QString& workOrder() const { return m_strWorkOrder; }
    const QString& batch() const { return m_strBatch; }

    // The lock whoever started the program holds for this station; it outlives the station.
    void setStationLock(const StationLock* lock) { m_pLock = lock; }
    // Empty while the lock file is still the one held (or none is known); else why no Start may
    // run: another copy could take the station beside this one.
    QString stationLockProblem() const;

private:
    // The block goes last: the records never point into it, and whoever ran the engine has
    // stopped it by the time the station goes.
    InstanceParams m_params;
    std::unique_ptr<Recorder> m_recorder;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<SerialQueue> m_serials;
    QString m_strUserName;
    QString m_strWorkOrder;
    QString m_strBatch;
    const StationLock* m_pLock = nullptr;
};
