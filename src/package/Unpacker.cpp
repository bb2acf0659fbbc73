#include "package/Unpacker.h"

#include "core/AppPaths.h"
#include "package/ChildProcess.h"
#include "package/FolderRemoval.h"
#include "package/PackageTree.h"
#include "package/UnpackFolder.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int kSlices = Unpacker::kLimitMs / Unpacker::kSliceMs;
// 7-Zip's lines are short; a longer one is cut rather than held without bound.
constexpr qsizetype kMaxLine = 4096;

// True for anything at the path, a dangling link included.
bool standsThere(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Why 7-Zip failed, from its own error lines; a higher value wins over a lower one, since one
// cause brings others along (a wrong password also fails the checksums).
enum class Cause { Unknown, Damaged, NotWritable, NoSpace, Password };

Cause causeOf(const QByteArray& line)
{
    if (line.contains("Wrong password") || line.contains("encrypted archive"))
        return Cause::Password;
    if (line.contains("errno=28") || line.contains("No space left on device") || line.contains("not enough space"))
        return Cause::NoSpace;
    if (line.contains("errno=13") || line.contains("errno=30") || line.contains("Permission denied") ||
        line.contains("Read-only file system") || line.contains("Cannot create output directory") ||
        line.contains("Can not open output file"))
        return Cause::NotWritable;
    if (line.contains("Unexpected end of archive") || line.contains("CRC Failed") || line.contains("Data Error") ||
        line.contains("Headers Error") || line.contains("Is not archive") || line.contains("Cannot open the file as") ||
        line.contains("Can't open as archive") || line.contains("Can not open the file as archive"))
        return Cause::Damaged;
    return Cause::Unknown;
}

bool canRead(const QString& path)
{
    QFile file(path);
    return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly);
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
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
    return OperatorMessages::text(MessageId::NoSevenZip);
}

QString Unpacker::cannotReadMessage(const QString& packagePath)
{
    return OperatorMessages::text(MessageId::CannotReadFile, {native(packagePath)});
}

QString Unpacker::notWritableMessage(const QString& folder)
{
    return OperatorMessages::text(MessageId::FolderNotWritable, {native(folder)});
}

QString Unpacker::noSpaceMessage(const QString& folder)
{
    return OperatorMessages::text(MessageId::NoFreeSpace, {native(folder)});
}

QString Unpacker::passwordMessage(const QString& packagePath)
{
    return OperatorMessages::text(MessageId::PackagePassword, {native(packagePath)});
}

QString Unpacker::damagedMessage(const QString& packagePath)
{
    return OperatorMessages::text(MessageId::PackageDamaged, {native(packagePath)});
}

QString Unpacker::emptyMessage(const QString& packagePath)
{
    return OperatorMessages::text(MessageId::PackageEmpty, {native(packagePath)});
}

QString Unpacker::exitCodeMessage(int exitCode)
{
    return OperatorMessages::text(MessageId::SevenZipExitCode, {QString::number(exitCode)});
}

QString Unpacker::fbfNotBlfMessage(const QString& packagePath)
{
    return OperatorMessages::text(MessageId::FbfNotBlf, {native(packagePath)});
}

QString Unpacker::blfNotFbfMessage(const QString& packagePath)
{
    return OperatorMessages::text(MessageId::BlfNotFbf, {native(packagePath)});
}

QStringList Unpacker::arguments(const QString& packagePath, const QString& folder)
{
    return {QStringLiteral("x"),  QStringLiteral("-o") + folder, QStringLiteral("-y"),
            QStringLiteral("-p"), QStringLiteral("--"),          packagePath};
}

QStringList Unpacker::listArguments(const QString& packagePath)
{
    return {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-p"), QStringLiteral("--"), packagePath};
}

void Unpacker::cancel()
{
    m_bCancelled = true;
    if (m_pProcess != nullptr)
        m_pProcess->kill();
}

Unpacker::Result Unpacker::refuse(const OperatorMessage& message, bool keepPackage) const
{
    Result result;
    result.code = 0;
    result.message = message.text;
    result.messageId = message.id;
    result.folder = targetFolder();
    result.keepPackage = keepPackage;
    return result;
}

Unpacker::Result Unpacker::unpack(const QString& packagePath, const QString& sourcePath)
{
    const QString& source = sourcePath.isEmpty() ? packagePath : sourcePath;
    Result result;
    if (!QFileInfo::exists(sevenZipPath())) {
        result.message = noSevenZipMessage();
        result.messageId = MessageId::NoSevenZip;
        return result;
    }
    const QString folder = targetFolder();
    result.folder = folder;
    UnpackFolder::removeStale(m_applicationFolder);

    // Causes the operator mends without choosing another package keep it chosen.
    if (!canRead(source))
        return refuse(OperatorMessages::message(MessageId::CannotReadFile, {native(packagePath)}), true);
    if (standsThere(folder)) {
        removeFolderTree(folder);
        if (standsThere(folder))
            return refuse(OperatorMessages::message(MessageId::CannotRemoveFolder, {native(folder)}), true);
    }
    if (m_bCancelled)
        return result;

    UnpackFolder privateFolder(m_applicationFolder);
    if (const int error = privateFolder.create(); error != 0)
        return refuse(error == ENOSPC || error == EDQUOT
                          ? OperatorMessages::message(MessageId::NoFreeSpace, {native(m_applicationFolder)})
                          : OperatorMessages::message(MessageId::FolderNotWritable, {native(m_applicationFolder)}),
                      true);

    Cause cause = Cause::Unknown;
    bool started = false;
    int exitCode = 0;
    bool crashed = false;
    const Wait wait = run(
        arguments(source, privateFolder.path()),
        [&](const QByteArray& line) { cause = std::max(cause, causeOf(line)); }, started, exitCode, crashed);
    if (!started) {
        result.code = -1;
        return result;
    }
    if (wait == Wait::Cancelled)
        return refuse(OperatorMessage());
    if (wait == Wait::TimedOut)
        return refuse(OperatorMessages::message(MessageId::SevenZipTimedOut, {QString::number(kLimitMs / 1000)}));
    if (crashed)
        return refuse(OperatorMessages::message(MessageId::SevenZipCrashed));
    if (exitCode != 0) {
        // The package may have gone while 7-Zip read it.
        if (!canRead(source))
            return refuse(OperatorMessages::message(MessageId::CannotReadFile, {native(packagePath)}), true);
        switch (cause) {
        case Cause::Password:
            return refuse(OperatorMessages::message(MessageId::PackagePassword, {native(packagePath)}));
        case Cause::NoSpace:
            return refuse(OperatorMessages::message(MessageId::NoFreeSpace, {native(m_applicationFolder)}), true);
        case Cause::NotWritable:
            return refuse(OperatorMessages::message(MessageId::FolderNotWritable, {native(m_applicationFolder)}), true);
        case Cause::Damaged:
            return refuse(OperatorMessages::message(MessageId::PackageDamaged, {native(packagePath)}));
        case Cause::Unknown:
            break;
        }
        return refuse(OperatorMessages::message(MessageId::SevenZipExitCode, {QString::number(exitCode)}));
    }

    const PackageTree::Listing listing =
        PackageTree::list(privateFolder.path(), PackageTree::pumpingEvents([this] { return m_bCancelled; }));
    if (listing.status == PackageTree::Status::Cancelled || m_bCancelled)
        return refuse(OperatorMessage());
    if (listing.status != PackageTree::Status::Ok) {
        // Name the entry where the run would have seen it.
        PackageTree::Listing shown = listing;
        if (shown.offender.startsWith(privateFolder.path() + QLatin1Char('/')))
            shown.offender = folder + shown.offender.mid(privateFolder.path().size());
        return refuse(PackageTree::refusal(shown));
    }
    if (listing.files.isEmpty())
        return refuse(OperatorMessages::message(MessageId::PackageEmpty, {native(packagePath)}));
    // 7-Zip restores the modes stored in the archive; every operator of the station must be able
    // to remove what this run leaves.
    AppPaths::shareWithGroup(privateFolder.path());

    // Something may have appeared at the folder's place meanwhile: it is cleared once more, and
    // the move never replaces whatever stands there.
    if (standsThere(folder))
        removeFolderTree(folder);
    if (const int error = privateFolder.moveTo(folder); error != 0)
        return refuse(OperatorMessages::message(MessageId::CannotRemoveFolder, {native(folder)}), true);

    result.code = 1;
    return result;
}

Unpacker::Contents Unpacker::inspect(const QString& packagePath)
{
    Contents contents;
    if (!QFileInfo::exists(sevenZipPath()) || !canRead(packagePath))
        return contents;

    // -slt prints the archive's properties, a line of dashes, then one block of "Key = Value"
    // lines per entry, blocks separated by an empty line.
    bool inEntries = false;
    bool folder = false;
    bool blf = false;
    bool stored = false;
    bool encrypted = false;
    bool open = false;
    auto finishEntry = [&] {
        if (open && !folder) {
            ++contents.files;
            if (blf)
                ++contents.blfFiles;
            if (!stored)
                contents.allStored = false;
            if (encrypted)
                contents.anyEncrypted = true;
        }
        open = folder = blf = stored = encrypted = false;
    };
    auto onLine = [&](const QByteArray& line) {
        if (!inEntries) {
            if (line.startsWith("----------"))
                inEntries = true;
            else if (line == "Type = zip")
                contents.zip = true;
            return;
        }
        if (line.isEmpty()) {
            finishEntry();
            return;
        }
        const qsizetype equals = line.indexOf(" = ");
        const QByteArray key = equals < 0 ? line : line.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : line.mid(equals + 3);
        if (key == "Path") {
            finishEntry();
            open = true;
            blf = value.endsWith(".blf");
        } else if (key == "Folder") {
            folder = folder || value == "+";
        } else if (key == "Attributes") {
            const QByteArray first = value.trimmed().split(' ').value(0);
            folder = folder || first.contains('D') || first.startsWith('d');
        } else if (key == "Method") {
            stored = value == "Store";
        } else if (key == "Encrypted") {
            encrypted = value == "+";
        }
    };

    bool started = false;
    int exitCode = 0;
    bool crashed = false;
    const Wait wait = run(listArguments(packagePath), onLine, started, exitCode, crashed);
    finishEntry();
    contents.listed = started && wait == Wait::Ended && !crashed && exitCode == 0 && inEntries;
    if (!contents.listed)
        contents = Contents();
    return contents;
}

Unpacker::Wait Unpacker::run(const QStringList& arguments, const std::function<void(const QByteArray&)>& onLine,
                             bool& started, int& exitCode, bool& crashed)
{
    QProcess process;
    process.setProgram(sevenZipPath());
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    endWithParent(process);

    // Lines are handed on as they come and not kept, so a long listing costs no memory.
    QByteArray partial;
    auto take = [&](bool atEnd) {
        partial += process.readAllStandardOutput();
        qsizetype start = 0;
        for (qsizetype end = partial.indexOf('\n'); end >= 0; end = partial.indexOf('\n', start)) {
            QByteArray line = partial.mid(start, std::min(end - start, kMaxLine));
            if (line.endsWith('\r'))
                line.chop(1);
            onLine(line);
            start = end + 1;
        }
        partial.remove(0, start);
        if (atEnd && !partial.isEmpty()) {
            onLine(partial.left(kMaxLine));
            partial.clear();
        } else if (partial.size() > kMaxLine) {
            // A line without end: its start is kept for the look, the rest dropped.
            onLine(partial.left(kMaxLine));
            partial.clear();
        }
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] { take(false); });

    process.start();
    started = process.waitForStarted(-1);
    if (!started)
        return Wait::Ended;

    m_pProcess = &process;
    const Wait wait = waitForProcess(process);
    m_pProcess = nullptr;
    if (wait != Wait::Ended)
        process.kill();
    process.waitForFinished(-1);
    take(true);
    exitCode = process.exitCode();
    crashed = process.exitStatus() != QProcess::NormalExit;
    return wait;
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
