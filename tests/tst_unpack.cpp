#include "fixtures/package/PackageFixtures.h"
#include "package/FolderRemoval.h"
#include "package/PackageTree.h"
#include "package/Unpacker.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using namespace PackageFixtures;

namespace {

// The files below a folder, relative and sorted, as raw bytes.
QByteArrayList treeOf(const QString& root)
{
    const PackageTree::Listing listing = PackageTree::list(root);
    QByteArrayList files;
    for (const QString& file : listing.files)
        files.append(QFile::encodeName(QDir(root).relativeFilePath(file)));
    return files;
}

} // namespace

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
        const QList<TreeFile> files = {{"fw image/Ünter ordner/image.blf", "blf"}, {"PlatformInfo.ini", "info"}};
        QVERIFY(makeArchive(app.path(), archive, format, files));

        Unpacker unpacker(app.path());
        const Unpacker::Result result = unpacker.unpack(archive);
        QCOMPARE(result.code, 1);
        QCOMPARE(result.message, QString());
        QCOMPARE(result.folder, app.filePath(QStringLiteral("TempPackage")));
        QCOMPARE(treeOf(result.folder), QByteArrayList({"PlatformInfo.ini", "fw image/Ünter ordner/image.blf"}));
        QCOMPARE(readAll(result.folder + QStringLiteral("/fw image/Ünter ordner/image.blf")), QByteArray("blf"));
    }

    // Every archive 7-Zip reports an error for is refused and leaves no folder, so no damaged
    // image can be flashed; a package holding links or names that cannot be shown is refused too.
    void faultyPackagesAreRefusedWithoutFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        const QString exitCode2 = QStringLiteral("7z.exe could not unpack the package (exit code 2).\nPlease check!");
        QTest::newRow("not an archive") << QStringLiteral("garbage") << exitCode2;
        QTest::newRow("corrupt entry") << QStringLiteral("corrupt") << exitCode2;
        QTest::newRow("encrypted") << QStringLiteral("encrypted") << exitCode2;
        QTest::newRow("link in tar") << QStringLiteral("link")
                                     << QStringLiteral("The package holds a link or special file: %1\nPlease check!");
        QTest::newRow("absolute link in tar")
            << QStringLiteral("absolute link")
            << QStringLiteral("The package holds a link or special file: %1\nPlease check!");
        QTest::newRow("name not UTF-8")
            << QStringLiteral("bad name")
            << QStringLiteral("The package holds a file name that is not valid UTF-8: %1\nPlease check!");
    }
    void faultyPackagesAreRefusedWithoutFolder()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        TestAppFolder app;
        app.linkSevenZip();
        const QString temp = app.filePath(QStringLiteral("TempPackage"));
        QString archive = app.filePath(QStringLiteral("package.zip"));
        const QString staging = app.filePath(QStringLiteral("staging"));
        if (kind == QLatin1String("garbage")) {
            QFile file(archive);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("PK this is not a zip file at all");
        } else if (kind == QLatin1String("corrupt")) {
            QVERIFY(writeTree(staging, {{"image.bin", QByteArray(4096, 'A')}, {"fw.blf", "blf"}}));
            QProcess zip;
            zip.setWorkingDirectory(staging);
            zip.start(sevenZip(), {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mx0"), archive,
                                   QStringLiteral("*")});
            QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
            QByteArray bytes = readAll(archive);
            const qsizetype at = bytes.indexOf(QByteArray(64, 'A'));
            QVERIFY(at > 0);
            bytes[at + 100] = 'B';
            QFile file(archive);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        } else if (kind == QLatin1String("encrypted")) {
            QVERIFY(writeTree(staging, {{"fw.blf", "blf"}}));
            QProcess zip;
            zip.setWorkingDirectory(staging);
            zip.start(sevenZip(), {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-psecret"), archive,
                                   QStringLiteral("*")});
            QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
        } else if (kind.endsWith(QLatin1String("link"))) {
            archive = app.filePath(QStringLiteral("package.tar"));
            QVERIFY(writeTree(staging, {{"fw.blf", "blf"}}));
            const QString target = kind == QLatin1String("link") ? QStringLiteral("fw.blf") : QStringLiteral("/etc");
            QVERIFY(QFile::link(target, staging + QStringLiteral("/zlink")));
            QVERIFY(archiveTree(staging, archive, QStringLiteral("tar")));
            message = message.arg(temp + QStringLiteral("/zlink"));
        } else {
            archive = app.filePath(QStringLiteral("package.tar"));
            QVERIFY(makeArchive(app.path(), archive, QStringLiteral("tar"), {{"fw.blf", "blf"}, {"bad\xff.ini", "x"}}));
            message = message.arg(temp + QStringLiteral("/bad\uFFFD.ini"));
        }

        Unpacker unpacker(app.path());
        int timedOutSlices = 0;
        unpacker.setSliceObserverForTesting([&](int) { ++timedOutSlices; });
        const Unpacker::Result result = unpacker.unpack(archive);
        QCOMPARE(result.code, 0);
        QCOMPARE(result.message, message);
        QVERIFY(!QFileInfo(temp).exists() && !QFileInfo(temp).isSymLink());
        // An encrypted archive asks for no password: it ends within the first slice.
        QCOMPARE(timedOutSlices, 0);
        // Qt cannot see the name that is not UTF-8, so the temporary folder's own clean-up cannot.
        removeFolderTree(app.filePath(QStringLiteral("staging-package.tar")));
    }

    void missingSevenZipIsReported()
    {
        TestAppFolder app;
        Unpacker unpacker(app.path());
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
        QVERIFY(notRunnable.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        Unpacker unpacker(app.path());
        const Unpacker::Result result = unpacker.unpack(app.filePath(QStringLiteral("any.zip")));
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
        QCOMPARE(treeOf(temp), QByteArrayList({"fw/new.blf"}));
        QCOMPARE(QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    void sevenZipGetsASafeArgumentListAndNoInput()
    {
        TestAppFolder app;
        const QString record = app.filePath(QStringLiteral("args.txt"));
        QVERIFY(writeSevenZipScript(
            app.path(), "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + QFile::encodeName(record) +
                            "'; done\n"
                            "readlink /proc/self/fd/0 >> '" +
                            QFile::encodeName(record) + "'\n" + kFindOutputFolder + "mkdir -p \"$out\"\necho noise\n"));
        const QString package = app.filePath(QStringLiteral("-rf $(touch x) \"q\".zip"));
        const QString temp = app.filePath(QStringLiteral("TempPackage"));
        QCOMPARE(Unpacker(app.path()).unpack(package).code, 1);
        QCOMPARE(QString::fromUtf8(readAll(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 QStringList({QStringLiteral("x"), QStringLiteral("-o") + temp, QStringLiteral("-y"),
                              QStringLiteral("-p"), QStringLiteral("--"), package, QStringLiteral("/dev/null")}));
        QVERIFY(!QFileInfo::exists(app.filePath(QStringLiteral("x"))));
    }

    void nonzeroExitRemovesWhatWasExtracted()
    {
        TestAppFolder app;
        QVERIFY(writeSevenZipScript(app.path(), kFindOutputFolder +
                                                    "mkdir -p \"$out\" && echo damaged > \"$out/fw.blf\"\nexit 3\n"));
        const Unpacker::Result result = Unpacker(app.path()).unpack(app.filePath(QStringLiteral("p.zip")));
        QCOMPARE(result.code, 0);
        QCOMPARE(result.message, QStringLiteral("7z.exe could not unpack the package (exit code 3).\nPlease check!"));
        QVERIFY(!QFileInfo::exists(app.filePath(QStringLiteral("TempPackage"))));
    }

    void emptyArchiveLeavesNoFolderAndNoMessage()
    {
        TestAppFolder app;
        QVERIFY(writeSevenZipScript(app.path(), "exit 0\n"));
        const Unpacker::Result result = Unpacker(app.path()).unpack(app.filePath(QStringLiteral("p.zip")));
        QCOMPARE(result.code, 0);
        QCOMPARE(result.message, QString());
    }

    // The script waits for a go file; the test creates it after a given number of timed-out
    // slices. Slices are shortened through the test seam; the limit stays sixty of them.
    void waitEndsAfterSixtySlices_data()
    {
        QTest::addColumn<int>("goAfterSlice");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("slices");
        QTest::newRow("ends during the 60th slice") << 59 << 1 << 59;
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
        QVERIFY(writeSevenZipScript(app.path(), "echo $$ > '" + QFile::encodeName(pidFile) + "'\n" + kFindOutputFolder +
                                                    "mkdir -p \"$out\" && echo ok > \"$out/fw.blf\"\n"
                                                    "while [ ! -e '" +
                                                    go + "' ]; do sleep 0.01; done\nexit 0\n"));
        Unpacker unpacker(app.path());
        unpacker.setSliceForTesting(150);
        int timedOut = 0;
        unpacker.setSliceObserverForTesting([&](int slice) {
            timedOut = slice;
            if (slice == goAfterSlice)
                QFile(QFile::decodeName(go)).open(QIODevice::WriteOnly);
        });
        const Unpacker::Result result = unpacker.unpack(app.filePath(QStringLiteral("slow.zip")));
        QCOMPARE(timedOut, slices);
        QCOMPARE(result.code, code);
        if (code == 0) {
            QCOMPARE(result.message, QStringLiteral("7z.exe did not finish unpacking the package within 300 seconds "
                                                    "and was stopped.\nPlease check!"));
            const pid_t pid = readAll(pidFile).trimmed().toInt();
            QVERIFY(pid > 0);
            QCOMPARE(::kill(pid, 0), -1);
            QVERIFY(!QFileInfo::exists(app.filePath(QStringLiteral("TempPackage"))));
        }
    }

    void cancelEndsTheUnpackAtOnce()
    {
        TestAppFolder app;
        QVERIFY(writeSevenZipScript(app.path(), kFindOutputFolder + "mkdir -p \"$out\"\nexec sleep 600\n"));
        Unpacker unpacker(app.path());
        unpacker.setSliceForTesting(50);
        unpacker.setSliceObserverForTesting([&](int slice) {
            if (slice == 2)
                unpacker.cancel();
        });
        const Unpacker::Result result = unpacker.unpack(app.filePath(QStringLiteral("p.zip")));
        QCOMPARE(result.code, 0);
        QCOMPARE(result.message, QString());
        QVERIFY(!QFileInfo::exists(app.filePath(QStringLiteral("TempPackage"))));
    }

    // The removal clears read-only entries, removes links as links and never follows one.
    void folderRemovalStaysInsideTheTree()
    {
        QTemporaryDir work;
        QTemporaryDir outside;
        QVERIFY(writeTree(outside.path(), {{"keep.txt", "keep"}}));
        const QString root = work.filePath(QStringLiteral("TempPackage"));
        QVERIFY(writeTree(root, {{"a/b/read-only.bin", "x"}, {"c.txt", "y"}}));
        QVERIFY(QFile::link(outside.path(), root + QStringLiteral("/a/out")));
        QVERIFY(::chmod(QFile::encodeName(root + QStringLiteral("/a/b/read-only.bin")).constData(), 0444) == 0);
        QVERIFY(::chmod(QFile::encodeName(root + QStringLiteral("/a/b")).constData(), 0555) == 0);

        QVERIFY(removeFolderTree(root));
        QVERIFY(!QFileInfo::exists(root));
        QCOMPARE(readAll(outside.filePath(QStringLiteral("keep.txt"))), QByteArray("keep"));
        QVERIFY(!removeFolderTree(root));
    }
};

QTEST_GUILESS_MAIN(TestUnpack)
#include "tst_unpack.moc"
