/*
 * Checks how a package is unpacked into the TempPackage folder, how the result is listed and
 * searched, and how it is removed again. Some tests run the real 7-Zip on archives built on the
 * spot; others put a shell script in its place that records its arguments, fails, hangs or leaves
 * a child behind. Unpacker is called with the application folder, lets 7-Zip write into a private
 * folder beside TempPackage, and reports a code, a message, the folder and whether the package
 * stays chosen. After a refusal the tests look for leftovers on disk as well as at the result.
 * Timing is controlled through the slice length and the slice observer, which must be set before
 * unpack is called.
 */
#include "fixtures/package/PackageFixtures.h"
#include "package/FolderRemoval.h"
#include "package/PackageChecker.h"
#include "package/PackageTree.h"
#include "package/UnpackFolder.h"
#include "package/Unpacker.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <QScopeGuard>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace PackageFixtures;

namespace {

// The files below a folder, relative and sorted, as raw bytes.
QByteArrayList treeOf(const QString& root)
{
    // The names are not sorted here: they keep the order of the listing, so comparing against this
    // result also checks the order in which PackageTree returns files.
    const PackageTree::Listing listing = PackageTree::list(root);
    QByteArrayList files;
    for (const QString& file : listing.files)
        files.append(QFile::encodeName(QDir(root).relativeFilePath(file)));
    return files;
}

// A file standing in for a package that the stand-in 7-Zip never reads.
QString somePackage(const TestAppFolder& app, const QString& name)
{
    // The file has to exist, because a package that is missing is refused with a message of its
    // own.
    const QString path = app.filePath(name);
    writeFile(path, "package");
    return path;
}

// Gone or a zombie: either way it writes nothing any more.
bool isRunning(pid_t pid)
{
    // The line reads like "12 (7z) S 1 ...". The name in brackets may itself hold spaces or
    // brackets, so the last ')' is searched for; here it is at index 6 and the state letter two
    // further on, at 8.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // No process has a number of 0 or less here, and the file cannot be opened once the process is
    // gone.
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    // A line too short to hold a state counts as 'X', a dead process, so the index never runs past
    // the end.
    const char state = close > 0 && close + 2 < text.size() ? text[close + 2] : 'X';
    return state != 'Z' && state != 'X';
}

QStringList privateFolders(const QString& appFolder)
{
    // Hidden and System make the list include dot names and broken links, so no kind of leftover
    // escapes the check.
    return QDir(appFolder).entryList({UnpackFolder::namePrefix() + QLatin1Char('*')},
                                     QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// A small memory file system mounted on a folder, for a folder that is full or cannot be written
// even by root. Needs the right to mount.
class MemoryDisk {
public:
    // Creates the folder first, because a mount needs an existing target. Without the right to
    // mount, m_mounted stays false and nothing is thrown; the test asks mounted() and skips
    // itself.
    MemoryDisk(const QString& folder, const QByteArray& options) : m_folder(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        m_mounted = ::mount("tw-unpack", m_folder.constData(), "tmpfs", 0, options.constData()) == 0;
    }
    // Unmounts only what the constructor mounted. MNT_DETACH takes the mount out of the tree at
    // once even if something still has it open, so the folder around it can then be deleted.
    ~MemoryDisk()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    MemoryDisk(const MemoryDisk&) = delete;
    MemoryDisk& operator=(const MemoryDisk&) = delete;
    bool mounted() const { return m_mounted; }
    // Changes the existing mount instead of adding a new one, so files put there beforehand stay
    // visible. That lets a test place its 7z link first and then forbid writing.
    bool makeReadOnly() const
    {
        return ::mount("tw-unpack", m_folder.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

} // namespace

// Each test builds its own TestAppFolder or temporary folder, so the tests share no files and can
// run in any order or alone.
class TestUnpack : public QObject {
    Q_OBJECT
private slots:
    void realArchivesUnpackWithOddPaths_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("packageName");
        QTest::newRow("zip") << QStringLiteral("zip") << QStringLiteral("Paket für Linie 3.zip");
        QTest::newRow("7z") << QStringLiteral("7z") << QStringLiteral("固件 包.7z");
        QTest::newRow("tar") << QStringLiteral("tar") << QStringLiteral("with space.tar");
        QTest::newRow("named like a switch") << QStringLiteral("zip") << QStringLiteral("-x.zip");
    }
    void realArchivesUnpackWithOddPaths()
    {
        QFETCH(QString, format);
        QFETCH(QString, packageName);
        TestAppFolder app;
        app.linkSevenZip();
        const QString packages = app.filePath(QStringLiteral("package folder ü"));
        QVERIFY(QDir().mkpath(packages));
        const QString archive = packages + QLatin1Char('/') + packageName;
        // The folder names hold a space and a letter outside ASCII, and are kept as bytes so that
        // the comparison does not depend on text conversion.
        const QList<TreeFile> files = {{"fw image/Ünter ordner/image.blf", "blf"}, {"PlatformInfo.ini", "info"}};
        QVERIFY(makeArchive(app.path(), archive, format, files));

        Unpacker unpacker(app.path());
        const Unpacker::Result result = unpacker.unpack(archive);
        QCOMPARE(result.code, 1);
        QCOMPARE(result.message, QString());
        QCOMPARE(result.folder, app.filePath(QStringLiteral("TempPackage")));
        // The order goes by byte value, so the capital 'P' comes before the small 'f'.
        QCOMPARE(treeOf(result.folder), QByteArrayList({"PlatformInfo.ini", "fw image/Ünter ordner/image.blf"}));
        QCOMPARE(readAll(result.folder + QStringLiteral("/fw image/Ünter ordner/image.blf")), QByteArray("blf"));
    }

    // Every archive 7-Zip reports an error for is refused and leaves no folder, so no damaged
    // image can be flashed, and 7-Zip's own error lines tell the operator why; a package holding
    // links or names that cannot be shown is refused too. <archive> and <temp> stand for the
    // package and the temporary package folder.
    void faultyPackagesAreRefusedWithoutFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("keepPackage");
        const QString damaged =
            QStringLiteral("The package is damaged or is not an archive: <archive>\nPlease copy it again or choose "
                           "another package!");
        QTest::newRow("not an archive") << QStringLiteral("garbage") << damaged << false;
        QTest::newRow("corrupt entry") << QStringLiteral("corrupt") << damaged << false;
        QTest::newRow("truncated 7z") << QStringLiteral("truncated") << damaged << false;
        QTest::newRow("encrypted")
            << QStringLiteral("encrypted")
            << QStringLiteral("The package is protected by a password: <archive>\nPlease choose a package without a "
                              "password!")
            << false;
        QTest::newRow("encrypted names")
            << QStringLiteral("encrypted names")
            << QStringLiteral("The package is protected by a password: <archive>\nPlease choose a package without a "
                              "password!")
            << false;
        // The one row here that keeps the package chosen: the others fail because of what the
        // archive itself holds.
        QTest::newRow("package file missing")
            << QStringLiteral("missing") << QStringLiteral("Cannot open the file <archive> for reading.\nPlease check!")
            << true;
        QTest::newRow("empty zip") << QStringLiteral("empty")
                                   << QStringLiteral("The package is empty: <archive>\nPlease check!") << false;
        QTest::newRow("link in tar") << QStringLiteral("link")
                                     << QStringLiteral("The package holds a link or special file: <temp>/zlink\nPlease "
                                                       "check!")
                                     << false;
        QTest::newRow("absolute link in tar")
            << QStringLiteral("absolute link")
            << QStringLiteral("The package holds a link or special file: <temp>/zlink\nPlease check!") << false;
        QTest::newRow("name not UTF-8")
            << QStringLiteral("bad name")
            << QStringLiteral("The package holds a file name that is not valid UTF-8: <temp>/bad\uFFFD.ini\nPlease "
                              "check!")
            << false;
    }
    void faultyPackagesAreRefusedWithoutFolder()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(bool, keepPackage);
        TestAppFolder app;
        app.linkSevenZip();
        const QString temp = app.filePath(QStringLiteral("TempPackage"));
        QString archive = app.filePath(QStringLiteral("package.zip"));
        const QString staging = app.filePath(QStringLiteral("staging"));
        // Packs the contents of the staging folder. It captures by reference, so a branch that
        // changes archive before calling it gets the new name. Running inside staging keeps the
        // stored names relative, and since QProcess starts no shell, 7-Zip itself expands the "*".
        auto archiveStaging = [&](const QStringList& switches) {
            QProcess zip;
            zip.setWorkingDirectory(staging);
            zip.start(sevenZip(),
                      QStringList{QStringLiteral("a")} + switches + QStringList{archive, QStringLiteral("*")});
            return zip.waitForFinished() && zip.exitCode() == 0;
        };
        if (kind == QLatin1String("garbage")) {
            // Starts with the letters of a zip signature but has no zip structure behind them.
            writeFile(archive, "PK this is not a zip file at all");
        } else if (kind == QLatin1String("corrupt")) {
            QVERIFY(writeTree(staging, {{"image.bin", QByteArray(4096, 'A')}, {"fw.blf", "blf"}}));
            // -mx0 stores the data uncompressed, so the run of 'A' bytes can be found again in the
            // archive.
            QVERIFY(archiveStaging({QStringLiteral("-tzip"), QStringLiteral("-mx0")}));
            QByteArray bytes = readAll(archive);
            // A run of 64 cannot match a file name here, so it marks the start of the image data.
            // Byte 100 after it is well inside the 4096, and changing it breaks the stored
            // checksum while the archive's structure stays intact.
            const qsizetype at = bytes.indexOf(QByteArray(64, 'A'));
            QVERIFY(at > 0);
            bytes[at + 100] = 'B';
            writeFile(archive, bytes);
        } else if (kind == QLatin1String("truncated")) {
            archive = app.filePath(QStringLiteral("package.7z"));
            QVERIFY(writeTree(staging, {{"image.bin", QByteArray(65536, 'A')}, {"fw.blf", "blf"}}));
            QVERIFY(archiveStaging({QStringLiteral("-t7z")}));
            // A 7z archive keeps its index at the end, so cutting it to 100 bytes loses the list
            // of files.
            writeFile(archive, readAll(archive).left(100));
        } else if (kind == QLatin1String("encrypted")) {
            QVERIFY(writeTree(staging, {{"fw.blf", "blf"}}));
            // Encrypts the contents only; the file names in a zip stay readable.
            QVERIFY(archiveStaging({QStringLiteral("-tzip"), QStringLiteral("-psecret")}));
        } else if (kind == QLatin1String("encrypted names")) {
            archive = app.filePath(QStringLiteral("package.7z"));
            QVERIFY(writeTree(staging, {{"fw.blf", "blf"}}));
            // -mhe=on encrypts the archive's headers too, so not even the names can be listed
            // without the password.
            QVERIFY(archiveStaging({QStringLiteral("-t7z"), QStringLiteral("-psecret"), QStringLiteral("-mhe=on")}));
        } else if (kind == QLatin1String("missing")) {
            archive = app.filePath(QStringLiteral("gone.zip"));
        } else if (kind == QLatin1String("empty")) {
            // A zip without entries is just its end record: the 4-byte signature and 18 zero
            // bytes, 22 in all. The length is passed explicitly because zero bytes would otherwise
            // end a string.
            writeFile(archive, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
        } else if (kind.endsWith(QLatin1String("link"))) {
            // Matches both "link" and "absolute link"; the line that picks the target tells them
            // apart.
            archive = app.filePath(QStringLiteral("package.tar"));
            QVERIFY(writeTree(staging, {{"fw.blf", "blf"}}));
            // One link stays inside the package and the other points out of it. Both must be
            // refused, so the target makes no difference.
            const QString target = kind == QLatin1String("link") ? QStringLiteral("fw.blf") : QStringLiteral("/etc");
            QVERIFY(QFile::link(target, staging + QStringLiteral("/zlink")));
            QVERIFY(archiveTree(staging, archive, QStringLiteral("tar")));
        } else {
            archive = app.filePath(QStringLiteral("package.tar"));
            // The byte 0xff never occurs in valid UTF-8, which is why the expected message shows
            // the replacement character in its place.
            QVERIFY(makeArchive(app.path(), archive, QStringLiteral("tar"), {{"fw.blf", "blf"}, {"bad\xff.ini", "x"}}));
        }
        // Done after the branches, because several of them change archive, and the message must
        // name the final path.
        message.replace(QStringLiteral("<archive>"), archive).replace(QStringLiteral("<temp>"), temp);

        Unpacker unpacker(app.path());
        int timedOutSlices = 0;
        // Called once for each slice that runs out while 7-Zip is still working, so an archive
        // that ends quickly leaves the count at 0.
        unpacker.setSliceObserverForTesting([&](int) { ++timedOutSlices; });
        const Unpacker::Result result = unpacker.unpack(archive);
        QCOMPARE(result.code, 0);
        QCOMPARE(result.message, message);
        QCOMPARE(result.keepPackage, keepPackage);
        // exists() follows links and would call a dangling link absent, so a link is asked for
        // separately.
        QVERIFY(!QFileInfo(temp).exists() && !QFileInfo(temp).isSymLink());
        QCOMPARE(privateFolders(app.path()), QStringList());
        // An encrypted archive asks for no password: it ends within the first slice.
        QCOMPARE(timedOutSlices, 0);
        // Qt cannot see the name that is not UTF-8, so the temporary folder's own clean-up cannot.
        removeFolderTree(app.filePath(QStringLiteral("staging-package.tar")));
    }

    // A folder that cannot be written or is full is mended without choosing another package, so
    // the package stays chosen; 7-Zip's half-written files do not stay behind.
    void unwritableOrFullFolderKeepsThePackage_data()
    {
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("message");
        QTest::newRow("read-only folder") << false
                                          << QStringLiteral("The package cannot be unpacked: the folder %1 cannot be "
                                                            "written.\nPlease check that the operator may write in "
                                                            "this folder!");
        QTest::newRow("full disk") << true
                                   << QStringLiteral("The package cannot be unpacked: there is not enough free space "
                                                     "in %1.\nPlease free some space and start again!");
    }
    void unwritableOrFullFolderKeepsThePackage()
    {
        QFETCH(bool, full);
        QFETCH(QString, message);
        TestAppFolder app;
        const QString station = app.filePath(QStringLiteral("station"));
        // 64 KiB is less than the 256 KiB image that is unpacked later. The disk is declared after
        // app, so it is unmounted before app's folder is removed.
        MemoryDisk disk(station, "size=64k");
        if (!disk.mounted())
            QSKIP("needs the right to mount a memory file system");
        // Has to come before the folder is made read-only, as the link could not be created
        // afterwards.
        QVERIFY(QFile::link(QStringLiteral(TW_BIN_DIR "/7z"), station + QStringLiteral("/7z")));
        if (!full)
            QVERIFY(disk.makeReadOnly());
        // 256 KiB of scattered values from a fixed formula, the same in each run. Byte 0 is 0x00,
        // byte 1 is 0xBB and byte 2 is 0x77, so there is no run for the packer to shorten.
        QByteArray incompressible(256 * 1024, '\0');
        for (qsizetype i = 0; i < incompressible.size(); ++i)
            incompressible[i] = char((i * 2654435761u) >> 13);
        // The archive lies outside the small disk, so only the unpacking can fill it.
        const QString archive = app.filePath(QStringLiteral("big.zip"));
        QVERIFY(makeArchive(app.path(), archive, QStringLiteral("zip"),
                            {{"fw.blf", "blf"}, {"image.bin", incompressible}}));

        const Unpacker::Result result = Unpacker(station).unpack(archive);
        QCOMPARE(result.code, 0);
        QCOMPARE(result.message, message.arg(station));
        QVERIFY(result.keepPackage);
        // The link placed by the test is all that remains, so neither TempPackage nor a
        // half-written private folder is left.
        QCOMPARE(QDir(station).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("7z")});
    }

    void missingSevenZipIsReported()
    {
        TestAppFolder app;
        Unpacker unpacker(app.path());
        // The package does not exist either, so the message also shows that 7-Zip is looked for
        // first.
        const Unpacker::Result result = unpacker.unpack(app.filePath(QStringLiteral("any.zip")));
        QCOMPARE(result.code, 0);
        QCOMPARE(result.message, QStringLiteral("there is no 7z.exe , please check"));
        QCOMPARE(result.folder, QString());
    }

    void sevenZipThatCannotStartGivesMinusOne()
    {
        TestAppFolder app;
        QFile notRunnable(app.filePath(QStringLiteral("7z")));
        QVERIFY(notRunnable.open(QIODevice::WriteOnly));
        notRunnable.write("not a program");
        notRunnable.close();
        // Without the execute permission the file is found but cannot be started. That gives code
        // -1 and no message, unlike a missing 7-Zip, which gives 0 and a text.
        QVERIFY(notRunnable.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        Unpacker unpacker(app.path());
        const Unpacker::Result result = unpacker.unpack(somePackage(app, QStringLiteral("any.zip")));
        QCOMPARE(result.code, -1);
        QCOMPARE(result.message, QString());
    }

    // Whatever stands at the folder's place is cleared first: an earlier package's files, or a
    // link 7-Zip would otherwise follow out of the application folder.
    void extractsIntoAFreshFolder_data()
    {
        QTest::addColumn<bool>("asLink");
        QTest::newRow("earlier package") << false;
        QTest::newRow("link to outside") << true;
    }
    void extractsIntoAFreshFolder()
    {
        QFETCH(bool, asLink);
        TestAppFolder app;
        app.linkSevenZip();
        // Stays empty if the link is removed as a link; files would turn up here if 7-Zip wrote
        // through it.
        QTemporaryDir outside;
        const QString temp = app.filePath(QStringLiteral("TempPackage"));
        if (asLink)
            QVERIFY(QFile::link(outside.path(), temp));
        else
            QVERIFY(writeTree(temp, {{"old/earlier.blf", "old"}}));
        const QString archive = app.filePath(QStringLiteral("new.zip"));
        QVERIFY(makeArchive(app.path(), archive, QStringLiteral("zip"), {{"fw/new.blf", "new"}}));

        const Unpacker::Result result = Unpacker(app.path()).unpack(archive);
        QCOMPARE(result.code, 1);
        QVERIFY(!QFileInfo(temp).isSymLink());
        // Only the new file may be listed, so old/earlier.blf must not survive beside it.
        QCOMPARE(treeOf(temp), QByteArrayList({"fw/new.blf"}));
        QCOMPARE(QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    void sevenZipGetsASafeArgumentListAndNoInput()
    {
        TestAppFolder app;
        const QString record = app.filePath(QStringLiteral("args.txt"));
        // Writes each argument on a line of its own and then what standard input points to. It
        // makes an empty output folder and prints a word, so unpack ends with the "package is
        // empty" message rather than a failure.
        QVERIFY(writeSevenZipScript(
            app.path(), "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + QFile::encodeName(record) +
                            "'; done\n"
                            "readlink /proc/self/fd/0 >> '" +
                            QFile::encodeName(record) + "'\n" + kFindOutputFolder + "mkdir -p \"$out\"\necho noise\n"));
        // The name holds a leading dash, spaces, quotes and a command substitution. If a shell
        // ever handled it, the substitution would create a file named x, which the last check
        // looks for.
        const QString package = somePackage(app, QStringLiteral("-rf $(touch x) \"q\".zip"));
        const QString temp = app.filePath(QStringLiteral("TempPackage"));
        QCOMPARE(Unpacker(app.path()).unpack(package).message,
                 QStringLiteral("The package is empty: %1\nPlease check!").arg(package));
        QStringList arguments = QString::fromUtf8(readAll(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Seven arguments and the line for standard input.
        QCOMPARE(arguments.size(), 8);
        // 7-Zip extracts into a private folder beside the temporary package folder.
        QVERIFY(arguments[1].startsWith(QStringLiteral("-o") + temp + QLatin1Char('.')));
        // The end of the private folder's name differs between runs. Once its beginning has been
        // checked, it is replaced so that the whole list can be compared.
        arguments[1] = QStringLiteral("-o") + temp;
        // "--" ends the switches, so whatever follows is taken as a file name. A bare "-p" gives
        // an empty password, which spares 7-Zip from asking for one, and /dev/null leaves it
        // nothing to read.
        QCOMPARE(arguments, QStringList({QStringLiteral("x"), QStringLiteral("-o") + temp, QStringLiteral("-y"),
                                         QStringLiteral("-p"), QStringLiteral("-bsp1"), QStringLiteral("--"), package,
                                         QStringLiteral("/dev/null")}));
        QVERIFY(!QFileInfo::exists(app.filePath(QStringLiteral("x"))));
    }

    void nonzeroExitRemovesWhatWasExtracted()
    {
        TestAppFolder app;
        // A file is written before the script fails, so there really is something to remove.
        QVERIFY(writeSevenZipScript(app.path(), kFindOutputFolder +
                                                    "mkdir -p \"$out\" && echo damaged > \"$out/fw.blf\"\nexit 3\n"));
        const Unpacker::Result result = Unpacker(app.path()).unpack(somePackage(app, QStringLiteral("p.zip")));
        QCOMPARE(result.code, 0);
        QCOMPARE(result.message, QStringLiteral("7z.exe could not unpack the package (exit code 3).\nPlease check!"));
        // A failure of 7-Zip with no known cause on the disk's side gives the package up, unlike a
        // full or read-only folder.
        QVERIFY(!result.keepPackage);
        QVERIFY(!QFileInfo::exists(app.filePath(QStringLiteral("TempPackage"))));
        QCOMPARE(privateFolders(app.path()), QStringList());
    }

    // The script waits for a go file; the test creates it after a given number of timed-out
    // slices. Slices are shortened through the test seam; the limit stays sixty of them.
    void waitEndsAfterSixtySlices_data()
    {
        QTest::addColumn<int>("goAfterSlice");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("slices");
        // Fifty-nine slices run out, then the go file lets the script finish during the next one,
        // so the count stays at 59.
        QTest::newRow("ends during the 60th slice") << 59 << 1 << 59;
        // Slices are counted from 1, so 0 never matches, the go file is never made and the limit
        // is reached.
        QTest::newRow("still running after the 60th slice") << 0 << 0 << 60;
    }
    void waitEndsAfterSixtySlices()
    {
        QFETCH(int, goAfterSlice);
        QFETCH(int, code);
        QFETCH(int, slices);
        TestAppFolder app;
        const QByteArray go = QFile::encodeName(app.filePath(QStringLiteral("go")));
        const QString pidFile = app.filePath(QStringLiteral("pid"));
        // The shell records its own process number and writes its file before it starts waiting,
        // so a run that is released in time leaves a package that is not empty.
        QVERIFY(writeSevenZipScript(app.path(), "echo $$ > '" + QFile::encodeName(pidFile) + "'\n" + kFindOutputFolder +
                                                    "mkdir -p \"$out\" && echo ok > \"$out/fw.blf\"\n"
                                                    "while [ ! -e '" +
                                                    go + "' ]; do sleep 0.01; done\nexit 0\n"));
        Unpacker unpacker(app.path());
        // Sixty slices of 150 ms make 9 seconds instead of the 300 that the message still names.
        unpacker.setSliceForTesting(150);
        int timedOut = 0;
        // Opening the file for writing creates it, which is all the script waits for; the
        // temporary QFile closes it again at once.
        unpacker.setSliceObserverForTesting([&](int slice) {
            timedOut = slice;
            if (slice == goAfterSlice)
                QFile(QFile::decodeName(go)).open(QIODevice::WriteOnly);
        });
        const Unpacker::Result result = unpacker.unpack(somePackage(app, QStringLiteral("slow.zip")));
        QCOMPARE(timedOut, slices);
        QCOMPARE(result.code, code);
        if (code == 0) {
            QCOMPARE(result.message, QStringLiteral("7z.exe did not finish unpacking the package within 300 seconds "
                                                    "and was stopped.\nPlease check!"));
            const pid_t pid = readAll(pidFile).trimmed().toInt();
            QVERIFY(pid > 0);
            // Signal 0 is not delivered and only asks whether the process exists. It would still
            // succeed for a zombie, so -1 means that 7-Zip was killed and also waited for.
            QCOMPARE(::kill(pid, 0), -1);
            QVERIFY(!QFileInfo::exists(app.filePath(QStringLiteral("TempPackage"))));
        }
    }

    void cancelEndsTheUnpackAtOnce()
    {
        TestAppFolder app;
        // No mkdir: a child the shell forks would outlive the kill and could make the folder anew.
        QVERIFY(writeSevenZipScript(app.path(), "exec sleep 600\n"));
        Unpacker unpacker(app.path());
        unpacker.setSliceForTesting(50);
        // Cancels from within the wait, after the second slice of 50 ms, long before the limit of
        // sixty.
        unpacker.setSliceObserverForTesting([&](int slice) {
            if (slice == 2)
                unpacker.cancel();
        });
        const Unpacker::Result result = unpacker.unpack(somePackage(app, QStringLiteral("p.zip")));
        QCOMPARE(result.code, 0);
        // A cancel was asked for, so it brings no message, although the code is 0 as for a
        // refusal.
        QCOMPARE(result.message, QString());
        QVERIFY(!QFileInfo::exists(app.filePath(QStringLiteral("TempPackage"))));
        QCOMPARE(privateFolders(app.path()), QStringList());
    }

    // A program killed in the middle of an unpack takes 7-Zip with it, and whatever a child of
    // 7-Zip still writes afterwards lands in a folder that no later run uses.
    void killedProgramLeavesNoWriterForTheNextRun()
    {
        TestAppFolder app;
        const QByteArray pidFile = QFile::encodeName(app.filePath(QStringLiteral("7z.pid")));
        const QByteArray lateWrite = QFile::encodeName(app.filePath(QStringLiteral("late-write.done")));
        // The child in the background writes after one second, when the shell's process has long
        // become "sleep 600"; exec keeps the process number that was recorded. Its output is
        // redirected so that it does not hold 7-Zip's pipes open. The ';' before touch makes the
        // marker appear even if the write fails.
        QVERIFY(writeSevenZipScript(
            app.path(), kFindOutputFolder + "( sleep 1; printf A > \"$out/image.blf\"; touch '" + lateWrite +
                            "' ) >/dev/null 2>&1 &\necho $$ > '" + pidFile + "'\nexec sleep 600\n"));
        QProcess program;
        // Unpacks in a separate process, because the test has to kill that program and live on
        // itself.
        program.start(QStringLiteral(TW_UNPACK_HELPER), {app.path(), somePackage(app, QStringLiteral("A.7z"))});
        QVERIFY(program.waitForStarted());
        // The newline comes last, so waiting for it avoids reading a number that is only half
        // written.
        QTRY_VERIFY(readAll(QFile::decodeName(pidFile)).endsWith('\n'));
        const pid_t sevenZipPid = readAll(QFile::decodeName(pidFile)).trimmed().toInt();
        QVERIFY(isRunning(sevenZipPid));
        // A stand-in that outlived the program must not outlive the test as well.
        const auto reap = qScopeGuard([&] {
            if (isRunning(sevenZipPid))
                ::kill(sevenZipPid, SIGKILL);
        });
        // SIGKILL cannot be caught, so the program gets no chance to stop 7-Zip or to clean up
        // itself.
        QCOMPARE(::kill(pid_t(program.processId()), SIGKILL), 0);
        QVERIFY(program.waitForFinished());
        // Polls, because the end of 7-Zip follows the program's death a moment later.
        QTRY_VERIFY(!isRunning(sevenZipPid));

        // The next Start, with a good package and the real 7-Zip.
        QVERIFY(QFile::remove(app.filePath(QStringLiteral("7z"))));
        app.linkSevenZip();
        const QString good = app.filePath(QStringLiteral("good.zip"));
        QVERIFY(makeArchive(app.path(), good, QStringLiteral("zip"), {{"image.blf", "good"}}));
        QCOMPARE(Unpacker(app.path()).unpack(good).code, 1);
        // The late write must be over before the image is read; an earlier look could pass just
        // because the child was still asleep.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QFile::decodeName(lateWrite)), 10000);
        // An "A" here would mean that the dead run's child had written into the new package.
        QCOMPARE(readAll(app.filePath(QStringLiteral("TempPackage/image.blf"))), QByteArray("good"));
        QCOMPARE(privateFolders(app.path()), QStringList());
    }

    // A private folder that a running program holds is left alone; one nobody holds is a dead
    // run's and goes at the next Start.
    void staleFoldersOfDeadRunsAreRemovedAtTheNextStart()
    {
        TestAppFolder app;
        app.linkSevenZip();
        const QString held = app.filePath(UnpackFolder::namePrefix() + QStringLiteral("held01"));
        QVERIFY(writeTree(held, {{"image.blf", "live"}}));
        QVERIFY(writeTree(app.filePath(UnpackFolder::namePrefix() + QStringLiteral("dead01")), {{"image.blf", "A"}}));
        // The lock is taken on the folder itself, so it has to be opened as a directory. flock
        // belongs to this opening of the folder, so another opening is refused the lock even
        // within the same process. The descriptor has to stay open until unpack has returned.
        const int fd = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);

        const QString good = app.filePath(QStringLiteral("good.zip"));
        QVERIFY(makeArchive(app.path(), good, QStringLiteral("zip"), {{"image.blf", "good"}}));
        QCOMPARE(Unpacker(app.path()).unpack(good).code, 1);
        // dead01 is gone, and so is the private folder that this unpack used.
        QCOMPARE(privateFolders(app.path()), QStringList{QFileInfo(held).fileName()});
        ::close(fd);
    }

    // 1,500 nested folders beside the package: listed completely and in order, and the BLF
    // search finds the BLF beside them. The tree is written directly: 7-Zip's own extraction of
    // such a tree takes minutes on a loaded machine. The walk's speed is measured in
    // bench_package_tree.
    void deeplyNestedPackageIsListedInOrder()
    {
        QTemporaryDir work;
        const QString temp = work.filePath(QStringLiteral("TempPackage"));
        // 1500 times "d/" makes 3000 bytes, and the file name adds 8. That leaves room for the
        // temporary folder's path below Linux's limit of 4096 bytes for a path.
        const QByteArray deep = QByteArray("d/").repeated(1500) + "deep.bin";
        QVERIFY(writeTree(temp, {{"PlatformInfo.ini", "p"}, {deep, "x"}, {"fw/image.blf", blf({"BOOT"})}}));
        // In byte order 'P' comes before 'd' and 'd' before 'f', so the deep file stands between
        // the other two.
        QCOMPARE(treeOf(temp), QByteArrayList({"PlatformInfo.ini", deep, "fw/image.blf"}));

        QStringList platformInfo;
        const PackageChecker::Result checked = PackageChecker::findAndCheck(
            temp, nullptr, nullptr, [&](const QString& path) { platformInfo.append(path); });
        QVERIFY(checked.ok);
        QCOMPARE(checked.blfPath, temp + QStringLiteral("/fw/image.blf"));
        QCOMPARE(platformInfo, QStringList{temp + QStringLiteral("/PlatformInfo.ini")});
        // All three files are returned, not just the BLF that was chosen.
        QCOMPARE(checked.files.size(), 3);
    }

    // The walk asks whether to go on as it goes, so a Stop or a close ends it.
    void walkEndsWhenAskedToStop()
    {
        QTemporaryDir work;
        QList<TreeFile> files;
        // Spreads 300 files over 30 folders, f0 to f29 with ten files each, so the walk has plenty
        // left to do when it is stopped.
        for (int n = 0; n < 300; ++n)
            files.append(TreeFile{"f" + QByteArray::number(n / 10) + "/" + QByteArray::number(n) + ".bin", "x"});
        QVERIFY(writeTree(work.path(), files));
        int asked = 0;
        // Answers yes to the first question (1 < 2) and no to the second (2 < 2). The count must
        // then stay at 2, so the walk does not ask again after a no.
        const PackageTree::Listing listing = PackageTree::list(work.path(), [&] { return ++asked < 2; });
        QCOMPARE(listing.status, PackageTree::Status::Cancelled);
        // A walk that was stopped returns no partial list that could be mistaken for a whole
        // package.
        QCOMPARE(listing.files, QStringList());
        QCOMPARE(asked, 2);
        // Stopping is no fault of the package, so there is nothing to tell the operator.
        QCOMPARE(PackageTree::refusalMessage(listing), QString());
    }

    // The removal clears read-only entries, removes links as links and never follows one.
    void folderRemovalStaysInsideTheTree()
    {
        QTemporaryDir work;
        QTemporaryDir outside;
        QVERIFY(writeTree(outside.path(), {{"keep.txt", "keep"}}));
        const QString root = work.filePath(QStringLiteral("TempPackage"));
        QVERIFY(writeTree(root, {{"a/b/read-only.bin", "x"}, {"c.txt", "y"}}));
        // A removal that followed this link would delete keep.txt in the other folder.
        QVERIFY(QFile::link(outside.path(), root + QStringLiteral("/a/out")));
        QVERIFY(::chmod(QFile::encodeName(root + QStringLiteral("/a/b/read-only.bin")).constData(), 0444) == 0);
        // Deleting a file needs write permission on its folder, so for an ordinary user it is this
        // mode, more than the file's own, that the removal has to change first.
        QVERIFY(::chmod(QFile::encodeName(root + QStringLiteral("/a/b")).constData(), 0555) == 0);

        QVERIFY(removeFolderTree(root));
        QVERIFY(!QFileInfo::exists(root));
        QCOMPARE(readAll(outside.filePath(QStringLiteral("keep.txt"))), QByteArray("keep"));
        // Nothing stands at the path any more, and the second call reports that with false.
        QVERIFY(!removeFolderTree(root));
    }
};

// These tests open no window, so a QCoreApplication is enough and they run without a display.
QTEST_GUILESS_MAIN(TestUnpack)
#include "tst_unpack.moc"
