#pragma once

#include "core/OperatorMessages.h"

#include "package/PackageTree.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class QProcess;
class QThread;
class UnpackFolder;

// Unpacks a download package with the 7-Zip program beside the executable into the temporary
// package folder "TempPackage" of the application folder, and looks inside a package without
// unpacking it. Core code: it never prompts; a failure the operator must hear about comes back
// as the message text to show. Owned by whoever unpacks (the download session), one per Start.
// Each job runs either to its end on the caller's thread (unpack, inspect: 7-Zip is waited for
// without an event loop) or alongside the caller's event loop (startUnpack, startInspect: 7-Zip
// reports through its process's signals, the tree is walked on a thread of its own).
class Unpacker : public QObject {
    Q_OBJECT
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

    explicit Unpacker(QString applicationFolder, QObject* parent = nullptr);
    ~Unpacker() override;
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;

    // 7-Zip extracts into a fresh private folder beside "TempPackage"; only when it has ended
    // and the tree passed its checks is that folder moved into place as "TempPackage", so no
    // process that may still write (an earlier 7-Zip) ever writes into the folder a run uses.
    // Whatever stood at "TempPackage" is removed first. A nonzero exit code, a crash, the
    // time-out or an empty package refuses the package and leaves no folder, so damaged images
    // are never flashed. 7-Zip reads sourcePath (the very file that was hashed) when one is
    // given; messages name packagePath, as the operator chose it.
    Result unpack(const QString& packagePath, const QString& sourcePath = QString());
    // The same, alongside the event loop: false when the package was refused before 7-Zip ran
    // (*refused says why); otherwise unpacked() follows.
    bool startUnpack(const QString& packagePath, const QString& sourcePath, Result* refused);

    // Lists the archive with 7-Zip (same limit). Not listed when 7-Zip is missing, cannot read
    // the archive or was cancelled.
    Contents inspect(const QString& packagePath);
    // The same, alongside the event loop: inspected() follows.
    void startInspect(const QString& packagePath);

    // 7-Zip's own progress through the current unpack, 0 to 100.
    int percent() const { return m_nPercent; }
    bool busy() const { return m_pProcess != nullptr || m_pWalk != nullptr; }

    // Ends a running unpack or inspection at once (a Stop, the window is being closed): 7-Zip
    // is killed and waited for, the walk ended, the private folder removed; unpack returns 0
    // without a message, and neither unpacked() nor inspected() follows.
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

signals:
    void unpacked(const Unpacker::Result& result);
    void inspected(const Unpacker::Contents& contents);

private:
    enum class Wait { Ended, TimedOut, Cancelled };
    struct Job;

    // The checks and the private folder before 7-Zip runs: a refusal, or a job with code 1.
    Result begin(const QString& packagePath, const QString& sourcePath);
    // What 7-Zip's end means: a refusal, or code 1 when the tree is to be walked.
    Result afterSevenZip(bool started, Wait wait, int exitCode, bool crashed);
    // What the walk of the private folder means; moves it into place when it passed.
    Result afterWalk(const PackageTree::Listing& listing);
    // A process of 7-Zip with these arguments whose output lines (standard output and error
    // merged, a line cut at 4 KiB) go to the current job.
    QProcess* newProcess(const QStringList& arguments);
    void takeOutput(QProcess& process, bool atEnd);
    // Runs the process to its end without an event loop.
    Wait runBlocking(QProcess& process, bool& started);
    void onProcessEnded(bool started);
    void endJob();
    Result refuse(const OperatorMessage& message, bool keepPackage = false) const;

    QString m_applicationFolder;
    int m_sliceMs = kSliceMs;
    std::function<void(int)> m_sliceObserver;
    QProcess* m_pProcess = nullptr;
    QThread* m_pWalk = nullptr;
    QTimer m_limit;
    std::unique_ptr<Job> m_pJob;
    std::shared_ptr<std::atomic<bool>> m_pWalkCancelled;
    int m_nPercent = 0;
    bool m_bTimedOut = false;
    bool m_bCancelled = false;
};
