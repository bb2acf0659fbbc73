#pragma once

#include <QString>

#include <atomic>

// Takes a package's bytes once: the file is opened through one descriptor and read once, each
// slice hashed (SHA-256) and written to a private copy, so that what 7-Zip unpacks or the engine
// reads is exactly what was hashed, whatever happens to the path meanwhile (a release published
// over it, a file swapped in). Runs on a thread of its own while the caller waits in a local
// event loop that keeps the window painting (no click or key gets through, as during an unpack).
// Owned by whoever takes the package; cancel() may be called from inside that loop.
class PackageFingerprint {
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
        // The private copy; empty unless Ok.
        QString copyPath;
    };

    // Copies path into copyFolder (keeping its file name) while hashing it.
    Result take(const QString& path, const QString& copyFolder);
    void cancel() { m_cancelled = true; }
    bool cancelled() const { return m_cancelled; }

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

private:
    std::atomic<bool> m_cancelled{false};
};
