#pragma once

#include "engine/EngineLibrary.h"
#include "package/PackageChecker.h"
#include "package/PackageFingerprint.h"
#include "package/PackageMessage.h"
#include "package/Unpacker.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class UnpackFolder;

// The package choice, the engine library and the steps of a Start and a Stop, without a widget
// and without waiting: each step is a call that returns what the operator must be told (empty
// when nothing). The download session calls them in order as its asynchronous work comes back:
// checkBeforeStart, then the package's hash, its unpack and checks (a BLF package) or its listing
// (an FBF package), then startEngine. Owned by the session; it owns the engine library, released
// when it is deleted.
class RunControl {
public:
    // What a Start needs from the station, asked afresh at each press.
    struct Environment {
        QString applicationFolder;
        // Null when the instance-parameter library did not load.
        EngineLibrary* paramsLibrary = nullptr;
        // Null when no instance-parameter block exists.
        void* block = nullptr;
        // The engine callback's target: the session's report queue.
        void* context = nullptr;
        // Handed every "PlatformInfo.ini" of a BLF package, in search order.
        std::function<void(const QString&)> platformInfo;
        // The one package this station may run (a SHA-256 in hex); empty when any may run.
        QString lockedSha256;
        // False on a station whose engineer has said that only the maker's libraries may run.
        bool allowSimulatedEngine = true;
        // Why the station lock no longer guards this copy; empty while it does.
        QString stationLockProblem;
        // Why the station policy cannot be used (StationPolicy::problem); empty when it can.
        QString policyProblem;
        // [Unit_Setting] Device_Id_Pattern; empty when device IDs are not read.
        QString deviceIdPattern;
        // Why the station's serial pattern cannot be used; empty when it can.
        QString serialPatternProblem = {};
        // Why the station's work order and batch cannot go on this run's units (a pattern that
        // does not compile, a work order needed and missing or refused); empty when they can.
        OperatorMessage workOrderProblem = {};
        // Takes a log entry for a Start the engine refused; may be empty.
        std::function<void(const QString&)> log;
    };

    RunControl();
    ~RunControl();
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // The station's own rules for every Start, from the settings file: the pinned package and
    // whether the simulated engine may run. Read at every press, so a change holds from the next.
    static void readStationRules(Environment& environment, const QString& settingsPath);

    // The station, the libraries and every export the run will call, before a byte of the
    // package is read.
    PackageMessage checkBeforeStart(const Environment& environment);
    // The package was hashed (and, for an FBF package, copied): keeps its digest and checks the
    // pin. A package that is no plain file is no longer chosen.
    PackageMessage acceptFingerprint(const Environment& environment, const PackageFingerprint::Result& taken);
    // A package changed while it was read: neither its digest nor what was unpacked holds.
    PackageMessage packageChanged();
    // 7-Zip has unpacked a BLF package (or refused it): a package that cannot be mended without
    // choosing another is no longer chosen.
    PackageMessage acceptUnpack(const Unpacker::Result& unpacked);
    // The unpacked folder was searched: hands on what the search met and the BLF to the
    // instance-parameter library.
    PackageMessage acceptChecks(const Environment& environment, const PackageChecker::Result& searched);
    // The FBF package's listing: a BLF package chosen as FBF is named; otherwise the library
    // gets the package (the private copy that was hashed).
    PackageMessage loadFbfPackage(const Environment& environment, const Unpacker::Contents& contents);
    // Installs the callback, keeps the calibration data and starts the engine.
    PackageMessage startEngine(const Environment& environment);
    // The private copy of an FBF package, kept while the engine may read it.
    void keepPackageCopy(std::unique_ptr<UnpackFolder> folder, const QString& copyPath);
    void releasePackageCopy();
    // A Start given up before the engine started: the unpacked folder and the copy go.
    void abandonStart();
    // Removes the temporary package folder when one was set and stands there.
    void removeTempFolder();

    // Each returns what the operator must be told, empty when nothing.
    PackageMessage stop();
    // The station is closing: the temporary package folder goes, then the engine is stopped if
    // it runs.
    PackageMessage shutdown();

    // Package type 0 is a BLF package; every other value is handled as an FBF package, as the
    // form's radio buttons show it.
    static bool isBlfPackage(int type) { return type == 0; }

    QString packagePath() const { return m_strPackagePath; }
    void setPackagePath(const QString& path) { m_strPackagePath = path; }
    int packageType() const { return m_nPackageType; }
    void setPackageType(int type) { m_nPackageType = type; }
    // Start is allowed only while a package is chosen; a failed unpack clears it.
    bool packageChosen() const { return m_bPackageChosen; }
    void setPackageChosen(bool chosen) { m_bPackageChosen = chosen; }

    // The engine runs: a Start succeeded and no Stop came since.
    bool running() const { return m_bRunning; }
    bool engineStarted() const { return m_bEngineStarted; }
    QString tempFolder() const { return m_strTempFolder; }
    QString blfPath() const { return m_strBlfPath; }
    QStringList foundFiles() const { return m_foundFiles; }
    const EngineLibrary& engineLibrary() const { return m_engine; }
    // The SHA-256 (hex) of the package, taken once at the last Start; empty before the first
    // Start, when the file could not be read, or when that Start failed before it was taken.
    QString packageSha256() const { return m_strPackageSha256; }
    void clearPackageSha256() { m_strPackageSha256.clear(); }
    // The private copy of the package that was hashed, which the engine is handed instead of
    // the path; empty when no copy is held.
    QString packageSource() const { return m_strPackageSource; }

    static QString noInstanceParamsMessage();
    static QString missingExportsMessage(const QString& library, const QStringList& exportNames);
    static QString lockedPackageMessage(const QString& lockedSha256, const QString& packageSha256);
    static QString notRegularFileMessage(const QString& packagePath);

private:
    PackageMessage engineStop();
    // Every export the run will call, looked up before anything is started.
    PackageMessage checkExports(const Environment& environment) const;
    // The operator is told and the log keeps it: the toggle going back alone says nothing.
    static PackageMessage engineRefused(const Environment& environment, MessageId id,
                                        const QStringList& arguments = {});

    QString m_strPackagePath;
    int m_nPackageType = 0;
    bool m_bPackageChosen = false;
    bool m_bRunning = false;
    bool m_bEngineStarted = false;
    QString m_strTempFolder;
    QString m_strBlfPath;
    QStringList m_foundFiles;
    EngineLibrary m_engine;
    QString m_strPackageSha256;
    std::unique_ptr<UnpackFolder> m_pPackageCopy;
    QString m_strPackageSource;
};
