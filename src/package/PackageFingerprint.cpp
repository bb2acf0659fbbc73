#include "package/PackageFingerprint.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QThread>

#include <memory>

QString PackageFingerprint::sha256Hex(const QString& path, const std::atomic<bool>* cancelled)
{
    // A run begun without a package has no path; QFile would warn on every such run.
    if (path.isEmpty())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray slice(1 << 20, Qt::Uninitialized);
    for (;;) {
        if (cancelled != nullptr && cancelled->load())
            return QString();
        const qint64 read = file.read(slice.data(), slice.size());
        if (read < 0)
            return QString();
        if (read == 0)
            break;
        hash.addData(QByteArrayView(slice.constData(), read));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString PackageFingerprint::compute(const QString& path)
{
    QString digest;
    std::unique_ptr<QThread> thread(QThread::create([this, path, &digest] { digest = sha256Hex(path, &m_cancelled); }));
    thread->setObjectName(QStringLiteral("package-fingerprint"));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // The thread may be done before the loop runs; finished() is then already queued.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    return m_cancelled ? QString() : digest;
}
