#pragma once

#include "engine/EngineLibrary.h"
#include "package/PackageMessage.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class PackageFingerprint;
class UnpackFolder;
class Unpacker;

// The state of the package form and the Start and Stop sequences of a download run, without a
// widget: prepares the package (unpack and checks, or the instance-parameter library for an FBF
// package), installs the engine callback and starts and stops the engine. Owned by the package
// form; it owns the engine library, released when it is deleted.
class RunControl {
public:
    // What a Start needs from the main frame, asked afresh at each press.
    struct Environment {
        QString applicationFolder;
        // Null when the instance-parameter library did not load.
        EngineLibrary* paramsLibrary = nullptr;
        // Null when no instance-parameter block exists.
        void* block = nullptr;
        // The device list view: the engine callback's target.
        void* context = nullptr;
        // Handed every "PlatformInfo.ini" of a BLF package, in search order.
        std::function<void(const QString&)> platformInfo;
        // The one package this station may run (a SHA-256 in hex); empty when any may run.
        QString lockedSha256;
        // False on a station whose engineer has said that only the maker's libraries may run.
        bool allowSimulatedEngine = true;
        // Why the station lock no longer guards this copy; empty while it does.
        QString stationLockProblem;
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

    // Each returns what the operator must be told, empty when nothing. Start and Stop leave
    // running() as the toggle must show it.
    PackageMessage start(const Environment& environment);
    PackageMessage stop();
    // The form is going away: an unpack in progress is ended, the temporary package folder
    // removed, then the engine stopped if it runs. Nothing starts afterwards.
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

    bool running() const { return m_bRunning; }
    bool engineStarted() const { return m_bEngineStarted; }
    // A Start is under way (7-Zip may be running in its local event loop).
    bool starting() const { return m_bStarting; }
    QString tempFolder() const { return m_strTempFolder; }
    QString blfPath() const { return m_strBlfPath; }
    QStringList foundFiles() const { return m_foundFiles; }
    const EngineLibrary& engineLibrary() const { return m_engine; }
    // The SHA-256 (hex) of the package, taken once at the last Start; empty before the first
    // Start, when the file could not be read, or when that Start failed before it was taken.
    QString packageSha256() const { return m_strPackageSha256; }
    // The private copy of the package that was hashed, which 7-Zip and the engine are handed
    // instead of the path; empty when no copy is held.
    QString packageSource() const { return m_strPackageSource; }

    static QString noInstanceParamsMessage();
    static QString missingExportsMessage(const QString& library, const QStringList& exportNames);
    static QString lockedPackageMessage(const QString& lockedSha256, const QString& packageSha256);
    static QString notRegularFileMessage(const QString& packagePath);

private:
    PackageMessage prepareBlfPackage(const Environment& environment);
    PackageMessage prepareFbfPackage(const Environment& environment);
    PackageMessage prepareEngine(const Environment& environment);
    PackageMessage engineStop();
    // Every export the run will call, looked up before anything is started.
    PackageMessage checkExports(const Environment& environment) const;
    // Copies the package into a private folder while hashing it, then checks the pin.
    PackageMessage takePackage(const Environment& environment);
    void releasePackageCopy();
    // The operator is told and the log keeps it: the toggle going back alone says nothing.
    static PackageMessage engineRefused(const Environment& environment, MessageId id,
                                        const QStringList& arguments = {});
    // Removes the temporary package folder when one was set and stands there.
    void removeTempFolder();

    QString m_strPackagePath;
    int m_nPackageType = 0;
    bool m_bPackageChosen = false;
    bool m_bRunning = false;
    bool m_bEngineStarted = false;
    bool m_bStarting = false;
    bool m_bShutDown = false;
    QString m_strTempFolder;
    QString m_strBlfPath;
    QStringList m_foundFiles;
    EngineLibrary m_engine;
    Unpacker* m_pUnpacker = nullptr;
    PackageFingerprint* m_pFingerprint = nullptr;
    QString m_strPackageSha256;
    std::unique_ptr<UnpackFolder> m_pPackageCopy;
    QString m_strPackageSource;
};
