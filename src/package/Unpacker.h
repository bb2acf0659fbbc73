#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QProcess;

// Unpacks a download package with the 7-Zip program beside the executable into the temporary
// package folder "TempPackage" of the application folder. Core code: it never prompts; a failure
// the operator must hear about comes back as the message text to show. Owned by whoever unpacks
// (the run control), one per unpack.
class Unpacker {
public:
    static constexpr int kSliceMs = 5000;
    static constexpr int kLimitMs = 300000;

    struct Result {
        // 1: the folder holds the unpacked package; 0: no usable folder (7-Zip missing, 7-Zip
        // failed or was stopped, the package was refused); -1: 7-Zip could not be started.
        int code = 0;
        // What the operator must be told; empty when nothing is shown.
        QString message;
        // The temporary package folder, empty when 7-Zip was missing and nothing was tried.
        QString folder;
    };

    explicit Unpacker(QString applicationFolder);
    ~Unpacker();
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;

    // Always extracts into a fresh folder: whatever stands at the folder's place is removed
    // first, so nothing left there (a link, an earlier package) can take part in the extraction.
    // While 7-Zip runs, events other than user input are handled: the window paints, takes no
    // input. A nonzero exit code, a crash or the time-out refuses the package and removes
    // the folder, so damaged images are never flashed.
    Result unpack(const QString& packagePath);

    // Ends a running unpack at once (the window is being closed): 7-Zip is killed, the folder
    // removed, and unpack returns 0 without a message.
    void cancel();

    QString sevenZipPath() const;
    QString targetFolder() const;
    // 7-Zip's arguments: switches first, "--" before the package, so a package named like a
    // switch stays a package; an empty password so an encrypted archive fails instead of waiting
    // for one on standard input.
    static QStringList arguments(const QString& packagePath, const QString& folder);

    // Test seams: a shorter slice (the limit stays sixty slices) and a look at every slice that
    // timed out, numbered from 1.
    void setSliceForTesting(int milliseconds) { m_sliceMs = milliseconds; }
    void setSliceObserverForTesting(std::function<void(int)> observer) { m_sliceObserver = std::move(observer); }

    static QString noSevenZipMessage();

private:
    enum class Wait { Ended, TimedOut, Cancelled };
    Wait waitForProcess(QProcess& process);
    Result refuse(const QString& message) const;

    QString m_applicationFolder;
    int m_sliceMs = kSliceMs;
    std::function<void(int)> m_sliceObserver;
    QProcess* m_pProcess = nullptr;
    bool m_bCancelled = false;
};
