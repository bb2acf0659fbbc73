#pragma once

#include "core/OperatorMessages.h"

#include <QString>
#include <QStringList>

#include <functional>

class QProcess;

// Unpacks a download package with the 7-Zip program beside the executable into the temporary
// package folder "TempPackage" of the application folder, and looks inside a package without
// unpacking it. Core code: it never prompts; a failure the operator must hear about comes back
// as the message text to show. Owned by whoever unpacks (the run control), one per Start.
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
        MessageId messageId = MessageId::None;
        // The temporary package folder, empty when 7-Zip was missing and nothing was tried.
        QString folder;
        // The failure lies outside the package (it is missing for now, the folder cannot be
        // written, the disk is full): once that is mended the same package may be started again.
        bool keepPackage = false;
    };

    // What a listing of the archive shows, without unpacking it.
    struct Contents {
        // 7-Zip could list the archive.
        bool listed = false;
        bool zip = false;
        int files = 0;
        // Files whose name ends with ".blf", compared with case as the BLF search does.
        int blfFiles = 0;
        bool allStored = true;
        bool anyEncrypted = false;

        // Our FBF package: a zip of stored (uncompressed), unencrypted image files.
        bool looksLikeFbf() const { return listed && zip && files > 0 && allStored && !anyEncrypted; }
    };

    explicit Unpacker(QString applicationFolder);
    ~Unpacker();
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;

    // 7-Zip extracts into a fresh private folder beside "TempPackage"; only when it has ended
    // and the tree passed its checks is that folder moved into place as "TempPackage", so no
    // process that may still write (an earlier 7-Zip) ever writes into the folder a run uses.
    // Whatever stood at "TempPackage" is removed first. While 7-Zip runs and while the tree is
    // walked, events other than user input are handled: the window paints, takes no input.
    // A nonzero exit code, a crash, the time-out or an empty package refuses the package and
    // leaves no folder, so damaged images are never flashed. 7-Zip reads sourcePath (the private
    // copy that was hashed) when one is given; messages name packagePath, as the operator chose it.
    Result unpack(const QString& packagePath, const QString& sourcePath = QString());

    // Lists the archive with 7-Zip (same wait, same limit). Not listed when 7-Zip is missing,
    // cannot read the archive or was cancelled.
    Contents inspect(const QString& packagePath);

    // Ends a running unpack or inspection at once (the window is being closed): 7-Zip is
    // killed, the private folder removed, and unpack returns 0 without a message.
    void cancel();

    QString sevenZipPath() const;
    QString targetFolder() const;
    // 7-Zip's arguments: switches first, "--" before the package, so a package named like a
    // switch stays a package; an empty password so an encrypted archive fails instead of waiting
    // for one on standard input.
    static QStringList arguments(const QString& packagePath, const QString& folder);
    static QStringList listArguments(const QString& packagePath);

    // Test seams: a shorter slice (the limit stays sixty slices) and a look at every slice that
    // timed out, numbered from 1.
    void setSliceForTesting(int milliseconds) { m_sliceMs = milliseconds; }
    void setSliceObserverForTesting(std::function<void(int)> observer) { m_sliceObserver = std::move(observer); }

    static QString noSevenZipMessage();
    static QString cannotReadMessage(const QString& packagePath);
    static QString notWritableMessage(const QString& folder);
    static QString noSpaceMessage(const QString& folder);
    static QString passwordMessage(const QString& packagePath);
    static QString damagedMessage(const QString& packagePath);
    static QString emptyMessage(const QString& packagePath);
    static QString exitCodeMessage(int exitCode);
    // A package of the other type than the one chosen.
    static QString fbfNotBlfMessage(const QString& packagePath);
    static QString blfNotFbfMessage(const QString& packagePath);

private:
    enum class Wait { Ended, TimedOut, Cancelled };
    // Runs 7-Zip to its end, handing each line of its output (standard output and error
    // merged, a line cut at 4 KiB) to onLine as it comes. Started is false when it could not run.
    Wait run(const QStringList& arguments, const std::function<void(const QByteArray&)>& onLine, bool& started,
             int& exitCode, bool& crashed);
    Wait waitForProcess(QProcess& process);
    Result refuse(const OperatorMessage& message, bool keepPackage = false) const;

    QString m_applicationFolder;
    int m_sliceMs = kSliceMs;
    std::function<void(int)> m_sliceObserver;
    QProcess* m_pProcess = nullptr;
    bool m_bCancelled = false;
};
