#include "package/Unpacker.h"

#include "app/AppPaths.h"
#include "package/FolderRemoval.h"
#include "package/PackageTree.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace {

constexpr int kSlices = Unpacker::kLimitMs / Unpacker::kSliceMs;

// True for anything at the path, a dangling link included.
bool standsThere(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

Unpacker::Unpacker(QString applicationFolder) : m_applicationFolder(std::move(applicationFolder)) {}

Unpacker::~Unpacker() = default;

QString Unpacker::sevenZipPath() const
{
    return AppPaths::programFolderFor(m_applicationFolder) + QStringLiteral("/7z");
}

QString Unpacker::targetFolder() const
{
    return m_applicationFolder + QStringLiteral("/TempPackage");
}

QString Unpacker::noSevenZipMessage()
{
    return QStringLiteral("there is no 7z.exe , please check");
}

QStringList Unpacker::arguments(const QString& packagePath, const QString& folder)
{
    return {QStringLiteral("x"),  QStringLiteral("-o") + folder, QStringLiteral("-y"),
            QStringLiteral("-p"), QStringLiteral("--"),          packagePath};
}

void Unpacker::cancel()
{
    m_bCancelled = true;
    if (m_pProcess != nullptr)
        m_pProcess->kill();
}

Unpacker::Result Unpacker::refuse(const QString& message) const
{
    removeFolderTree(targetFolder());
    Result result;
    result.code = 0;
    result.message = message;
    result.folder = targetFolder();
    return result;
}

Unpacker::Result Unpacker::unpack(const QString& packagePath)
{
    Result result;
    if (!QFileInfo::exists(sevenZipPath())) {
        result.message = noSevenZipMessage();
        return result;
    }
    const QString folder = targetFolder();
    result.folder = folder;

    if (standsThere(folder)) {
        removeFolderTree(folder);
        if (standsThere(folder)) {
            result.message =
                QStringLiteral("Cannot remove the folder %1.\nPlease check!").arg(QDir::toNativeSeparators(folder));
            return result;
        }
    }
    if (m_bCancelled)
        return result;

    QProcess process;
    process.setProgram(sevenZipPath());
    process.setArguments(arguments(packagePath, folder));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1)) {
        result.code = -1;
        return result;
    }

    m_pProcess = &process;
    const Wait wait = waitForProcess(process);
    m_pProcess = nullptr;

    if (wait != Wait::Ended) {
        process.kill();
        process.waitForFinished(-1);
        if (wait == Wait::Cancelled)
            return refuse(QString());
        return refuse(QStringLiteral("7z.exe did not finish unpacking the package within %1 seconds and was "
                                     "stopped.\nPlease check!")
                          .arg(kLimitMs / 1000));
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return refuse(QStringLiteral("7z.exe stopped abnormally while unpacking the package.\nPlease check!"));
    if (process.exitCode() != 0)
        return refuse(QStringLiteral("7z.exe could not unpack the package (exit code %1).\nPlease check!")
                          .arg(process.exitCode()));

    // An archive without entries leaves no folder: nothing to say, as when the folder is missing.
    if (!QFileInfo(folder).isDir())
        return result;
    AppPaths::shareWithGroup(folder);

    const PackageTree::Listing listing = PackageTree::list(folder);
    const QString problem = PackageTree::refusalMessage(listing);
    if (!problem.isEmpty())
        return refuse(problem);

    result.code = 1;
    return result;
}

Unpacker::Wait Unpacker::waitForProcess(QProcess& process)
{
    int timedOutSlices = 0;
    while (timedOutSlices < kSlices) {
        if (m_bCancelled)
            return Wait::Cancelled;
        if (process.state() == QProcess::NotRunning)
            return Wait::Ended;
        // A local loop instead of a blocking wait: the window keeps painting and reports keep
        // arriving, but no click or key reaches the program until 7-Zip is done.
        QEventLoop loop;
        QTimer slice;
        slice.setSingleShot(true);
        QObject::connect(&slice, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        slice.start(m_sliceMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (m_bCancelled)
            return Wait::Cancelled;
        if (process.state() == QProcess::NotRunning)
            return Wait::Ended;
        ++timedOutSlices;
        if (m_sliceObserver)
            m_sliceObserver(timedOutSlices);
    }
    return Wait::TimedOut;
}
