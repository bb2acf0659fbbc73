/*
 * Runs 7z to unpack a package into a private folder or to list what it holds, and turns the
 * outcome into a result with an operator message. An unpack passes through begin, the 7-Zip
 * process, afterSevenZip, a walk of the unpacked tree and afterWalk, which moves the private
 * folder to TempPackage; a listing ends in ListingReader::finish. Both come in a blocking form,
 * which waits in runBlocking, and a started form, which returns at once, goes on in onProcessEnded
 * and reports by a signal. All of them share m_pJob, so one piece of work is under way at a time.
 */
#include "package/Unpacker.h"

#include "core/AppPaths.h"
#include "package/ChildProcess.h"
#include "package/FolderRemoval.h"
#include "package/PackageTree.h"
#include "package/UnpackFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cerrno>

namespace {

// The blocking wait is limited by a count of slices, not by a clock. The division drops a
// remainder: a limit of 1000 ms in slices of 300 ms would give 3.
constexpr int kSlices = Unpacker::kLimitMs / Unpacker::kSliceMs;
// 7-Zip's lines are short; a longer one is cut rather than held without bound.
constexpr qsizetype kMaxLine = 4096;

// True for anything at the path, a dangling link included.
bool standsThere(const QString& path)
{
    // exists() follows a link and is false when its target is gone, so the link itself is asked
    // about too.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Why 7-Zip failed, from its own error lines; a higher value wins over a lower one, since one
// cause brings others along (a wrong password also fails the checksums).
enum class Cause { Unknown, Damaged, NotWritable, NoSpace, Password };

// Looks for 7-Zip's English texts and errno numbers anywhere in the line, case-sensitively,
// strongest cause first. A line that fits nothing gives Unknown, the lowest value, so it cannot
// displace a cause that takeOutput already keeps.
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

// Opens the file for real, so whatever the system would refuse shows here. isFile comes first: a
// folder is turned away, and a named pipe is never opened, which could block.
bool canRead(const QString& path)
{
    QFile file(path);
    return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly);
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// What "7z l -slt" prints: the archive's properties, a line of dashes, then one block of
// "Key = Value" lines per entry, blocks separated by an empty line.
struct ListingReader {
    // Totals of the finished entries; they leave this struct only through finish.
    Unpacker::Contents contents;
    // Set by the line of dashes and never cleared. Until then a "Path" line belongs to the archive
    // itself and must not count as an entry.
    bool inEntries = false;
    // This flag and the next three describe the current entry alone; finishEntry clears them for
    // the following one.
    bool folder = false;
    bool blf = false;
    bool stored = false;
    bool encrypted = false;
    // True from an entry's "Path" line until it is counted, which keeps one entry from being
    // counted twice.
    bool open = false;

    // Adds the current entry to the totals. It is called at an empty line, at the next "Path" and
    // at the end, so it may run twice for one entry; the second call finds open false and adds
    // nothing. Folders count for nothing, even one named "x.blf", and an entry without a "Method"
    // line counts as not stored.
    void finishEntry()
    {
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
    }

    void line(const QByteArray& line)
    {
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
        // Split at the first separator only: "Path = a = b.blf" gives the key "Path" and the value
        // "a = b.blf". A line without the separator becomes a key with an empty value.
        const qsizetype equals = line.indexOf(" = ");
        const QByteArray key = equals < 0 ? line : line.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : line.mid(equals + 3);
        if (key == "Path") {
            // Closes the entry before, should no empty line have done so.
            finishEntry();
            open = true;
            blf = value.endsWith(".blf");
        } else if (key == "Folder") {
            // Either this line or "Attributes" can mark a folder, and neither takes back what the
            // other found, whichever comes first.
            folder = folder || value == "+";
        } else if (key == "Attributes") {
            // Only the first word is looked at: "D_ drwxr-xr-x" gives "D_", a folder by its
            // capital D, and "drwxr-xr-x" is one by its leading d, while "A_ -rw-r--r--" gives
            // "A_", a file.
            const QByteArray first = value.trimmed().split(' ').value(0);
            folder = folder || first.contains('D') || first.startsWith('d');
        } else if (key == "Method") {
            // The whole value must match, so a method that merely contains "Store" does not count
            // as stored.
            stored = value == "Store";
        } else if (key == "Encrypted") {
            encrypted = value == "+";
        }
    }

    // Counts the last entry, which may have no empty line after it. When 7-Zip did not end well or
    // the dashes never came, a default Contents is returned, so partial counts are not taken for a
    // full listing.
    Unpacker::Contents finish(bool ended)
    {
        finishEntry();
        contents.listed = ended && inEntries;
        return contents.listed ? contents : Unpacker::Contents();
    }
};

} // namespace

// One unpack or listing under way.
struct Unpacker::Job {
    bool listing = false;
    // The path the operator chose, used in messages; 7-Zip reads source, which may be another
    // file. A listing job leaves both empty and has no private folder.
    QString packagePath;
    QString source;
    // Owned here, so dropping the job also removes the folder, unless afterWalk has moved it into
    // place.
    std::unique_ptr<UnpackFolder> privateFolder;
    // The strongest cause seen in the output so far.
    Cause cause = Cause::Unknown;
    ListingReader reader;
    // Output after the last line end, waiting for the rest of its line.
    QByteArray partial;
};

Unpacker::Unpacker(QString applicationFolder, QObject* parent)
    : QObject(parent), m_applicationFolder(std::move(applicationFolder))
{
    m_limit.setSingleShot(true);
    m_limit.setInterval(kLimitMs);
    // Serves the started forms; runBlocking counts slices instead. It only kills: the result still
    // comes through onProcessEnded, which reads m_bTimedOut, so the flag is set first.
    connect(&m_limit, &QTimer::timeout, this, [this] {
        if (m_pProcess == nullptr)
            return;
        m_bTimedOut = true;
        m_pProcess->kill();
    });
}

Unpacker::~Unpacker()
{
    cancel();
}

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

// "x" keeps the archive's folder structure, "-o" must be joined to its folder, and "-y" answers
// yes to questions. "--" ends the switches, so a package whose name starts with a dash is still
// read as a file name.
QStringList Unpacker::arguments(const QString& packagePath, const QString& folder)
{
    return {QStringLiteral("x"),     QStringLiteral("-o") + folder, QStringLiteral("-y"), QStringLiteral("-p"),
            QStringLiteral("-bsp1"), QStringLiteral("--"),          packagePath};
}

// "-slt" makes 7-Zip print the "Key = Value" blocks that ListingReader understands.
QStringList Unpacker::listArguments(const QString& packagePath)
{
    return {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-p"), QStringLiteral("--"), packagePath};
}

// The order matters: each pointer is taken and its signals cut before the work is stopped, so a
// cancelled job sends neither unpacked nor inspected. The job goes last, since its private folder
// may be written by 7-Zip or read by the walk until both have ended.
void Unpacker::cancel()
{
    m_bCancelled = true;
    m_limit.stop();
    if (QProcess* process = std::exchange(m_pProcess, nullptr)) {
        process->disconnect(this);
        process->kill();
        // Gone before the private folder goes: a 7-Zip still writing would fill it again.
        process->waitForFinished(-1);
        process->deleteLater();
    }
    if (QThread* walk = std::exchange(m_pWalk, nullptr)) {
        walk->disconnect(this);
        // The walk sees this when it next asks whether to go on; the wait below lasts until then.
        if (m_pWalkCancelled)
            *m_pWalkCancelled = true;
        walk->wait();
        walk->deleteLater();
    }
    m_pJob.reset();
}

// Builds the result with code 0; elsewhere 1 means go on and -1 means 7-Zip did not start.
// keepPackage says whether the package may stay chosen.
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

// The preparation both unpack forms share. m_pJob is set only when the code is 1, so a caller must
// check that before using it. The old job goes first, which removes its folder and lock, and the
// package is read-tested before TempPackage is cleared, so an unreadable package does not cost the
// folder that stands there.
Unpacker::Result Unpacker::begin(const QString& packagePath, const QString& sourcePath)
{
    m_pJob.reset();
    m_nPercent = 0;
    m_bTimedOut = false;
    // An empty sourcePath means that the package itself is read. Messages name packagePath either
    // way, as that is the path the operator knows.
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
    // Success is judged by looking again after the removal, so whatever still stands there leads
    // to a refusal before 7-Zip runs.
    if (standsThere(folder)) {
        removeFolderTree(folder);
        if (standsThere(folder))
            return refuse(OperatorMessages::message(MessageId::CannotRemoveFolder, {native(folder)}), true);
    }
    if (m_bCancelled)
        return result;

    auto privateFolder = std::make_unique<UnpackFolder>(m_applicationFolder);
    // A full disk and a used-up quota are both told as missing space, any other error as a folder
    // that cannot be written.
    if (const int error = privateFolder->create(); error != 0)
        return refuse(error == ENOSPC || error == EDQUOT
                          ? OperatorMessages::message(MessageId::NoFreeSpace, {native(m_applicationFolder)})
                          : OperatorMessages::message(MessageId::FolderNotWritable, {native(m_applicationFolder)}),
                      true);
    m_pJob = std::make_unique<Job>();
    m_pJob->packagePath = packagePath;
    m_pJob->source = source;
    m_pJob->privateFolder = std::move(privateFolder);
    result.code = 1;
    return result;
}

// Judges the process from the outside in, since an exit code means something only when 7-Zip
// started and ended by itself. Cancelled and TimedOut must come before crashed: a process killed
// by this class also reports a crash exit.
Unpacker::Result Unpacker::afterSevenZip(bool started, Wait wait, int exitCode, bool crashed)
{
    Result result;
    result.folder = targetFolder();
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
    const QString& packagePath = m_pJob->packagePath;
    if (exitCode != 0) {
        // The package may have gone while 7-Zip read it.
        if (!canRead(m_pJob->source))
            return refuse(OperatorMessages::message(MessageId::CannotReadFile, {native(packagePath)}), true);
        // Space and write permission can be mended at the station, so those two keep the package
        // chosen; a password or damage lies in the package itself.
        switch (m_pJob->cause) {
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
        // No output line named a cause, so the operator gets the bare number.
        return refuse(OperatorMessages::message(MessageId::SevenZipExitCode, {QString::number(exitCode)}));
    }
    result.code = 1;
    return result;
}

// Checks the walked tree and puts it in place. The job must still hold the private folder; the
// caller drops the job afterwards, which removes the folder after a refusal.
Unpacker::Result Unpacker::afterWalk(const PackageTree::Listing& listing)
{
    const QString folder = targetFolder();
    UnpackFolder& privateFolder = *m_pJob->privateFolder;
    if (listing.status == PackageTree::Status::Cancelled || m_bCancelled)
        return refuse(OperatorMessage());
    if (listing.status != PackageTree::Status::Ok) {
        // Name the entry where the run would have seen it.
        PackageTree::Listing shown = listing;
        // Swaps the private folder for the final one: "/app/TempPackage.Ab12Cd/x" is shown as
        // "/app/TempPackage/x". The slash in the test keeps a longer sibling name from matching.
        if (shown.offender.startsWith(privateFolder.path() + QLatin1Char('/')))
            shown.offender = folder + shown.offender.mid(privateFolder.path().size());
        return refuse(PackageTree::refusal(shown));
    }
    if (listing.files.isEmpty())
        return refuse(OperatorMessages::message(MessageId::PackageEmpty, {native(m_pJob->packagePath)}));
    // 7-Zip restores the modes stored in the archive; every operator of the station must be able
    // to remove what this run leaves.
    AppPaths::shareWithGroup(privateFolder.path());

    // Something may have appeared at the folder's place meanwhile: it is cleared once more, and
    // the move never replaces whatever stands there.
    if (standsThere(folder))
        removeFolderTree(folder);
    // After a successful move the private folder object holds no path, so dropping the job leaves
    // TempPackage standing.
    if (const int error = privateFolder.moveTo(folder); error != 0)
        return refuse(OperatorMessages::message(MessageId::CannotRemoveFolder, {native(folder)}), true);

    Result result;
    result.folder = folder;
    result.code = 1;
    return result;
}

// The blocking form: process and walk both run within this call, and afterSevenZip must approve
// before the tree is walked.
Unpacker::Result Unpacker::unpack(const QString& packagePath, const QString& sourcePath)
{
    Result result = begin(packagePath, sourcePath);
    if (result.code != 1)
        return result;
    QProcess* process = newProcess(arguments(m_pJob->source, m_pJob->privateFolder->path()));
    bool started = false;
    const Wait wait = runBlocking(*process, started);
    result = afterSevenZip(started, wait, process->exitCode(), process->exitStatus() != QProcess::NormalExit);
    delete process;
    if (result.code == 1) {
        auto keepGoing = [this] { return !m_bCancelled; };
        result = afterWalk(PackageTree::list(m_pJob->privateFolder->path(), keepGoing));
    }
    // Removes the private folder after a refusal; after a success it has already been moved away.
    m_pJob.reset();
    return result;
}

// On false, *refused holds the reason, nothing was started and no signal follows. On true, the
// outcome comes by the unpacked signal unless cancel is called first.
bool Unpacker::startUnpack(const QString& packagePath, const QString& sourcePath, Result* refused)
{
    m_bCancelled = false;
    Result result = begin(packagePath, sourcePath);
    if (result.code != 1) {
        *refused = result;
        return false;
    }
    m_pProcess = newProcess(arguments(m_pJob->source, m_pJob->privateFolder->path()));
    connect(m_pProcess, &QProcess::finished, this, [this] { onProcessEnded(true); });
    // A crash raises this signal too, but finished follows it; only a failed start has no
    // finished, so only that is handled here.
    connect(m_pProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onProcessEnded(false);
    });
    m_limit.start();
    m_pProcess->start();
    return true;
}

void Unpacker::onProcessEnded(bool started)
{
    // Taking the pointer makes a second call for the same process return at once.
    QProcess* process = std::exchange(m_pProcess, nullptr);
    if (process == nullptr || m_pJob == nullptr)
        return;
    m_limit.stop();
    process->disconnect(this);
    // The last output must be in before the listing is finished or the cause is read below.
    takeOutput(*process, true);
    const Wait wait = m_bTimedOut ? Wait::TimedOut : Wait::Ended;
    const int exitCode = process->exitCode();
    const bool crashed = process->exitStatus() != QProcess::NormalExit;
    process->deleteLater();

    if (m_pJob->listing) {
        const Contents contents = m_pJob->reader.finish(started && wait == Wait::Ended && !crashed && exitCode == 0);
        // The job is dropped before the signal, so a receiver can start new work from within it.
        m_pJob.reset();
        emit inspected(contents);
        return;
    }
    const Result result = afterSevenZip(started, wait, exitCode, crashed);
    if (result.code != 1) {
        m_pJob.reset();
        emit unpacked(result);
        return;
    }
    m_nPercent = 100;
    // A deep tree takes a while to walk: it is walked beside the event loop.
    const QString folder = m_pJob->privateFolder->path();
    // Flag and listing are shared with the thread, which has its own copies of both pointers and
    // of the path and so touches no member of this object.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto listing = std::make_shared<PackageTree::Listing>();
    m_pWalkCancelled = cancelled;
    m_pWalk = QThread::create([folder, cancelled, listing] {
        *listing = PackageTree::list(folder, [cancelled] { return !cancelled->load(); });
    });
    m_pWalk->setObjectName(QStringLiteral("package-walk"));
    // With this object as the receiver, the slot runs in its thread, not in the walk's, so
    // afterWalk may use the members.
    connect(m_pWalk, &QThread::finished, this, [this, listing] {
        QThread* walk = std::exchange(m_pWalk, nullptr);
        if (walk == nullptr || m_pJob == nullptr)
            return;
        // finished is sent shortly before the thread has fully ended, and deleting a running
        // QThread aborts the program.
        walk->wait();
        walk->deleteLater();
        const Result walked = afterWalk(*listing);
        m_pJob.reset();
        emit unpacked(walked);
    });
    m_pWalk->start();
}

// The blocking listing. A missing 7-Zip, an unreadable package and a failed run all give the same
// default Contents.
Unpacker::Contents Unpacker::inspect(const QString& packagePath)
{
    if (!QFileInfo::exists(sevenZipPath()) || !canRead(packagePath))
        return Contents();
    m_pJob = std::make_unique<Job>();
    m_pJob->listing = true;
    QProcess* process = newProcess(listArguments(packagePath));
    bool started = false;
    const Wait wait = runBlocking(*process, started);
    const Contents contents = m_pJob->reader.finish(
        started && wait == Wait::Ended && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0);
    delete process;
    m_pJob.reset();
    return contents;
}

void Unpacker::startInspect(const QString& packagePath)
{
    m_bCancelled = false;
    m_bTimedOut = false;
    if (!QFileInfo::exists(sevenZipPath()) || !canRead(packagePath)) {
        // Queued, so the signal comes after this call has returned, as it does when 7-Zip really
        // runs.
        QMetaObject::invokeMethod(
            this, [this] { emit inspected(Contents()); }, Qt::QueuedConnection);
        return;
    }
    m_pJob = std::make_unique<Job>();
    m_pJob->listing = true;
    m_pProcess = newProcess(listArguments(packagePath));
    connect(m_pProcess, &QProcess::finished, this, [this] { onProcessEnded(true); });
    connect(m_pProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onProcessEnded(false);
    });
    m_limit.start();
    m_pProcess->start();
}

QProcess* Unpacker::newProcess(const QStringList& arguments)
{
    auto* process = new QProcess(this);
    process->setProgram(sevenZipPath());
    process->setArguments(arguments);
    // A question from 7-Zip meets the end of input instead of waiting for an answer nobody can
    // give.
    process->setStandardInputFile(QProcess::nullDevice());
    // takeOutput reads standard output alone; merging brings in the error lines that causeOf
    // needs.
    process->setProcessChannelMode(QProcess::MergedChannels);
    endWithParent(*process);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] { takeOutput(*process, false); });
    return process;
}

// Takes what has arrived, updates the percentage and hands on the complete lines. atEnd says that
// nothing more will come, so an unfinished last line is handed on as well.
void Unpacker::takeOutput(QProcess& process, bool atEnd)
{
    if (m_pJob == nullptr)
        return;
    Job& job = *m_pJob;
    const QByteArray data = process.readAllStandardOutput();
    if (!job.listing) {
        // -bsp1: the percentage is rewritten in place with backspaces; the last one counts.
        static const QRegularExpression percent(QStringLiteral("(\\d{1,3})%"));
        const QString text = QString::fromLatin1(data);
        // The lower bound is the current value, so progress never goes back: at 40, "35%" leaves
        // 40, and "250%" gives 100.
        for (auto it = percent.globalMatch(text); it.hasNext();)
            m_nPercent = std::clamp(it.next().captured(1).toInt(), m_nPercent, 100);
    }
    // Lines are handed on as they come and not kept, so a long listing costs no memory.
    auto onLine = [&job](const QByteArray& line) {
        if (job.listing)
            job.reader.line(line);
        else
            job.cause = std::max(job.cause, causeOf(line));
    };
    QByteArray& partial = job.partial;
    partial += data;
    qsizetype start = 0;
    // From "ab\r\ncd" the line "ab" is handed on and "cd" stays in partial until its line end or
    // the end of the output.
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
}

// Runs the process to its end, a cancel or the last slice. When it returns, the process has ended
// and its output has been taken, so the caller can read the exit code and delete it.
Unpacker::Wait Unpacker::runBlocking(QProcess& process, bool& started)
{
    process.start();
    started = process.waitForStarted(-1);
    if (!started)
        return Wait::Ended;
    m_pProcess = &process;
    // Stands unless the loop leaves early, that is, when all slices have run out.
    Wait wait = Wait::TimedOut;
    for (int timedOutSlices = 0; timedOutSlices < kSlices;) {
        if (m_bCancelled) {
            wait = Wait::Cancelled;
            break;
        }
        // waitForFinished returns false for a process that has already ended, so the state is
        // asked first, and once more after a false return.
        if (process.state() == QProcess::NotRunning || process.waitForFinished(m_sliceMs)) {
            wait = Wait::Ended;
            break;
        }
        if (process.state() == QProcess::NotRunning) {
            wait = Wait::Ended;
            break;
        }
        ++timedOutSlices;
        if (m_sliceObserver)
            m_sliceObserver(timedOutSlices);
    }
    // A cancel during the last slice wins over the timeout, so the operator is not told of a time
    // limit.
    if (m_bCancelled)
        wait = Wait::Cancelled;
    m_pProcess = nullptr;
    if (wait != Wait::Ended)
        process.kill();
    // Waits out a process that was just killed, so that nothing writes to the private folder once
    // this returns.
    process.waitForFinished(-1);
    takeOutput(process, true);
    return wait;
}
