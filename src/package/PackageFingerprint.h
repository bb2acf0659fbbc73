#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QThread;

// Takes a package's bytes once: the file is opened through one descriptor that stays open, and
// read once on a thread of its own, each slice hashed (SHA-256) and, when asked, written to a
// private copy. 7-Zip reads the same open file (openedPath), so what it unpacks, or what the engine
// reads from the copy, is exactly what was hashed, whatever happens to the path meanwhile (a
// release published over it, a file swapped in); a file written to in place while it was read is
// told by unchangedSinceOpen. Owned by whoever takes the package; lives on the thread that
// created it, which gets taken() when the hash is done.
class PackageFingerprint : public QObject {
    Q_OBJECT
public:
    enum class Status {
        Ok,
        Cancelled,
        // A folder, FIFO, socket or device: refused before a byte is read.
        NotRegular,
        CannotRead,
        CannotWrite,
        NoSpace,
    };

    struct Result {
        Status status = Status::CannotRead;
        // Lower-case hex; empty unless Ok.
        QString sha256;
        // The private copy; empty unless Ok and a copy was asked for.
        QString copyPath;
    };

    explicit PackageFingerprint(QObject* parent = nullptr);
    ~PackageFingerprint() override;

    // Opens the package; Ok, NotRegular or CannotRead. A path that cannot be opened at all is
    // CannotRead here and the hash is never started.
    Status open(const QString& path);
    // A name for the opened file itself, which another process can open and read; the path
    // that was opened when the system offers no such name.
    QString openedPath() const;
    qint64 size() const { return m_size; }
    // Bytes hashed so far; read from any thread.
    qint64 bytesDone() const { return m_done.load(std::memory_order_relaxed); }
    // Hashes the opened file, copying it into copyFolder (keeping its file name) unless that is
    // empty; taken() follows, on this object's thread.
    void start(const QString& copyFolder = QString());
    bool running() const { return m_pThread != nullptr; }
    // Ends the hash within one slice and waits for it; taken() is not emitted, a copy begun is
    // removed.
    void cancel();
    // The file still has the size and modification time it had when it was opened: nobody wrote
    // to it while it was read.
    bool unchangedSinceOpen() const;

    // Runs on the hashing thread: touches no QObject. Reads the file in slices, so a cancel ends
    // it within one slice. An empty copyPath only hashes.
    static Result hashAndCopy(const QString& path, const QString& copyPath, const std::atomic<bool>* cancelled);
    // The lower-case hex digest of a plain file; empty when it cannot be read whole.
    static QString sha256Hex(const QString& path, const std::atomic<bool>* cancelled = nullptr);

    // Blanks around it and the case of the digits do not matter.
    static bool matches(const QString& locked, const QString& sha256Hex)
    {
        return !sha256Hex.isEmpty() && locked.trimmed().compare(sha256Hex, Qt::CaseInsensitive) == 0;
    }

signals:
    void taken(const PackageFingerprint::Result& result);

private:
    void close();

    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0;
    // The file's identity and modification time at open, to be compared at the end.
    quint64 m_device = 0;
    quint64 m_inode = 0;
    qint64 m_modifiedNs = 0;
    QThread* m_pThread = nullptr;
    std::shared_ptr<Result> m_pResult;
    std::atomic<bool> m_cancelled{false};
    std::atomic<qint64> m_done{0};
};
