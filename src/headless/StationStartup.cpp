#include "headless/StationStartup.h"

#include "core/StationLock.h"
#include "headless/HeadlessOptions.h"
#include "logging/CLog.h"
#include "session/Station.h"

namespace {

// Null when this copy holds the station; otherwise the status to end with and the message the
// window would show. The lock is held until the process ends.
const StationLock* takeStationLock(const QString& applicationFolder, int* status, OperatorMessage* refusal)
{
    static StationLock lock;
    if (const QString problem = StationLock::folderProblem(applicationFolder); !problem.isEmpty()) {
        *status = HeadlessOptions::StationUnusable;
        *refusal = {MessageId::StationFolderNotWritable, problem};
        return nullptr;
    }
    switch (lock.acquire(applicationFolder)) {
    case StationLock::Result::Acquired:
        return &lock;
    case StationLock::Result::Busy:
        // A status of its own: a line controller waits for the other copy rather than reject units.
        *status = HeadlessOptions::StationBusy;
        *refusal = {MessageId::StationInUse, StationLock::alreadyRunningMessage(lock.holder(), lock.since())};
        return nullptr;
    case StationLock::Result::Unavailable:
        break;
    }
    *status = HeadlessOptions::StationUnusable;
    *refusal = {MessageId::StationLockUnavailable, lock.unavailableMessage()};
    return nullptr;
}

} // namespace

bool StationStartup::open(Station& station, int* status, OperatorMessage* refusal,
                          const std::function<void(const QString&)>& writeErr)
{
    const StationLock* lock = takeStationLock(station.appFolder(), status, refusal);
    if (lock == nullptr)
        return false;
    station.setStationLock(lock);

    if (station.loadParams() != InstanceParams::Outcome::Loaded) {
        // The engineer reads a maker's library that would not load in the log as well.
        if (station.params().loadedLibrary().foundButBroken()) {
            try {
                CLog::GetInstance(nullptr);
                CLog::Log(0, station.params().failureMessage().simplified());
            } catch (const CTessellwrightexception&) {
            }
        }
        *status = HeadlessOptions::EngineFailed;
        *refusal = station.params().failure();
        return false;
    }
    try {
        CLog::GetInstance(nullptr);
    } catch (const CTessellwrightexception&) {
        writeErr(OperatorMessages::text(MessageId::LogFileFailed));
    }
    return true;
}
