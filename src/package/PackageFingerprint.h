#pragma once

#include <QString>

#include <atomic>

// The SHA-256 of a package file, taken on a thread of its own while the caller waits in a local
// event loop that keeps the window painting (no click or key gets through, as during an unpack).
// Owned by whoever computes; cancel() may be called from inside that loop.
class PackageFingerprint {
public:
    // The lower-case hex digest; empty when the file cannot be read whole or the computation
    // was cancelled.
    QString compute(const QString& path);
    void cancel() { m_cancelled = true; }
    bool cancelled() const { return m_cancelled; }

    // Runs on the hashing thread: touches no QObject. Reads the file in slices, so a cancel
    // ends it within one slice.
    static QString sha256Hex(const QString& path, const std::atomic<bool>* cancelled = nullptr);

    // Blanks around it and the case of the digits do not matter.
    static bool matches(const QString& locked, const QString& sha256Hex)
    {
        return !sha256Hex.isEmpty() && locked.trimmed().compare(sha256Hex, Qt::CaseInsensitive) == 0;
    }

private:
    std::atomic<bool> m_cancelled{false};
};
