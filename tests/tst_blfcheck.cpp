#include "fixtures/package/PackageFixtures.h"
#include "package/FolderRemoval.h"
#include "package/PackageChecker.h"
#include "package/Unpacker.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace PackageFixtures;

Q_DECLARE_METATYPE(QList<PackageFixtures::TreeFile>)

namespace {

const QByteArray kNoImages = blf({});

} // namespace

class TestBlfCheck : public QObject {
    Q_OBJECT
private slots:
    // Each package goes through the real 7-Zip, as on the line, and then through the checks.
    void findAndCheckUnpackedPackages_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QList<TreeFile>>("files");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("errorBox");
        QTest::addColumn<QStringList>("platformInfo");
        QTest::addColumn<QString>("blf");
        QTest::addColumn<bool>("folderKept");

        const QString twoBlf = QStringLiteral("Exist two blf files.\nPlease check!");
        const QString noBlf = QStringLiteral("No blf file is found, this zip file maybe a invalid zip or you "
                                             "downloadmode is not right , please check it");
        const QString calibration = QStringLiteral("该软件包会擦除校准参数，请重新选择！！！");

        QTest::newRow("blf in a deep sub-folder")
            << QStringLiteral("zip") << QList<TreeFile>{{"fw dir/Ünter ordner/tief/image.blf", kNoImages}} << true
            << QString() << false << QStringList() << QStringLiteral("fw dir/Ünter ordner/tief/image.blf") << true;
        // Search order: a/PlatformInfo.ini, a/one.blf, b/two.blf (refused here), c/PlatformInfo.ini.
        QTest::newRow("two blf files, refused at the second")
            << QStringLiteral("7z")
            << QList<TreeFile>{{"a/one.blf", kNoImages},
                               {"a/PlatformInfo.ini", "[p]"},
                               {"b/two.blf", kNoImages},
                               {"c/PlatformInfo.ini", "[p]"}}
            << false << twoBlf << true << QStringList{QStringLiteral("a/PlatformInfo.ini")} << QString() << true;
        QTest::newRow("BLF in capitals is no blf")
            << QStringLiteral("tar") << QList<TreeFile>{{"image.BLF", kNoImages}, {"x/readme.txt", "r"}} << false
            << noBlf << false << QStringList() << QString() << false;
        QTest::newRow("PlatformInfo.ini in any case, twice")
            << QStringLiteral("zip")
            << QList<TreeFile>{{"fw.blf", kNoImages}, {"x/platforminfo.INI", "[p]"}, {"y/PLATFORMINFO.ini", "[p]"}}
            << true << QString() << false
            << QStringList{QStringLiteral("x/platforminfo.INI"), QStringLiteral("y/PLATFORMINFO.ini")}
            << QStringLiteral("fw.blf") << true;
        QTest::newRow("RBLI without enable key")
            << QStringLiteral("zip") << QList<TreeFile>{{"fw.blf", blf({"TIMH", "RBLI", "OBMI"}, {"1", "", "1"})}}
            << false << calibration << false << QStringList() << QStringLiteral("fw.blf") << true;
        QTest::newRow("RBLI enabled with 1")
            << QStringLiteral("7z") << QList<TreeFile>{{"fw.blf", blf({"RBLI"}, {"1"})}} << false << calibration
            << false << QStringList() << QStringLiteral("fw.blf") << true;
        QTest::newRow("RBLI disabled with 0")
            << QStringLiteral("tar") << QList<TreeFile>{{"fw.blf", blf({"TIMH", "RBLI"}, {"1", "0"})}} << true
            << QString() << false << QStringList() << QStringLiteral("fw.blf") << true;
        QTest::newRow("RBLI with a blank and rbli are not RBLI")
            << QStringLiteral("zip") << QList<TreeFile>{{"fw.blf", blf({"\"RBLI \"", "rbli", "RBLIX"})}} << true
            << QString() << false << QStringList() << QStringLiteral("fw.blf") << true;
        QTest::newRow("two RBLI images") << QStringLiteral("zip")
                                         << QList<TreeFile>{{"fw.blf", blf({"RBLI", "TIMH", "RBLI"}, {"0", "1", "0"})}}
                                         << false
                                         << QStringLiteral(
                                                "There are two ReliableData.bin file in BLF file.\nPlease check!")
                                         << true << QStringList() << QStringLiteral("fw.blf") << true;
        QTest::newRow("no image count lists no images")
            << QStringLiteral("zip") << QList<TreeFile>{{"fw.blf", blf({"RBLI"}, {}, false)}} << true << QString()
            << false << QStringList() << QStringLiteral("fw.blf") << true;
    }
    void findAndCheckUnpackedPackages()
    {
        QFETCH(QString, format);
        QFETCH(QList<TreeFile>, files);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QFETCH(bool, errorBox);
        QFETCH(QStringList, platformInfo);
        QFETCH(QString, blf);
        QFETCH(bool, folderKept);

        TestAppFolder app;
        app.linkSevenZip();
        const QString archive = app.filePath(QStringLiteral("Paket ü.") + format);
        QVERIFY(makeArchive(app.path(), archive, format, files));
        const Unpacker::Result unpacked = Unpacker(app.path()).unpack(archive);
        QCOMPARE(unpacked.code, 1);
        const QString temp = unpacked.folder;

        QStringList sent;
        const PackageChecker::Result result =
            PackageChecker::findAndCheck(temp, nullptr, nullptr, [&](const QString& path) {
                QVERIFY(QFileInfo::exists(path));
                sent.append(QDir(temp).relativeFilePath(path));
            });
        QCOMPARE(result.ok, ok);
        QCOMPARE(result.message.text, message);
        QCOMPARE(result.message.box == PackageMessage::Box::Error, errorBox);
        QCOMPARE(sent, platformInfo);
        QCOMPARE(result.blfPath, blf.isEmpty() ? QString() : temp + QLatin1Char('/') + blf);
        QCOMPARE(QFileInfo::exists(temp), folderKept);
        QCOMPARE(result.folderRemoved, !folderKept);
    }

    // The image list read straight from a BLF, including lists no packer would write.
    void imageList_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("rbliEnable");
        const QByteArray head = "[TIM_Configuration]\nNumber_of_Images=";
        QTest::newRow("two billion images, one far out, checked at once")
            << head + "2000000000\n[Image_List]\n1500000000_Image_ID_Name=RBLI\n"
            << true << 1;
        QTest::newRow("an image beyond the count is not listed")
            << head + "2\n[Image_List]\n1_Image_ID_Name=TIMH\n3_Image_ID_Name=RBLI\n"
            << true << 0;
        QTest::newRow("key names in other case, enable read too")
            << head + "1\n[image_list]\n1_IMAGE_ID_NAME=RBLI\n1_image_enable=0\n"
            << true << 0;
        QTest::newRow("a leading zero names no image") << head + "1\n[Image_List]\n01_Image_ID_Name=RBLI\n"
                                                       << true << 0;
        QTest::newRow("a duplicate key reads its first value")
            << head + "2\n[Image_List]\n1_Image_ID_Name=TIMH\n1_Image_ID_Name=RBLI\n2_Image_ID_Name=RBLI\n"
            << true << 1;
        QTest::newRow("two RBLI images") << head + "3\n[Image_List]\n1_Image_ID_Name=RBLI\n3_Image_ID_Name=RBLI\n"
                                         << false << 0;
    }
    void imageList()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("fw.blf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const PackageChecker::ImageList list = PackageChecker::checkImageList(file.fileName());
        QTEST(list.ok, "ok");
        QTEST(list.rbliEnable, "rbliEnable");
    }

    // The unpacker refuses these first; the checks refuse them as well when they meet a folder
    // that was filled some other way.
    void checksRefuseLinksAndUnreadableNames()
    {
        QTemporaryDir work;
        QVERIFY(writeTree(work.path(), {{"fw.blf", kNoImages}, {"sub/bad\xfe.ini", "x"}}));
        PackageChecker::Result result = PackageChecker::findAndCheck(work.path(), nullptr, nullptr, {});
        QVERIFY(!result.ok);
        QCOMPARE(result.message.text,
                 QStringLiteral("The package holds a file name that is not valid UTF-8: %1/sub/bad\uFFFD.ini\nPlease "
                                "check!")
                     .arg(work.path()));
        removeFolderTree(work.path() + QStringLiteral("/sub"));

        QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), work.filePath(QStringLiteral("PlatformInfo.ini"))));
        int sent = 0;
        result = PackageChecker::findAndCheck(work.path(), nullptr, nullptr, [&](const QString&) { ++sent; });
        QVERIFY(!result.ok);
        QCOMPARE(result.message.text,
                 QStringLiteral("The package holds a link or special file: %1/PlatformInfo.ini\nPlease check!")
                     .arg(work.path()));
        QCOMPARE(sent, 0);
    }

    void missingFolderFailsWithoutMessage()
    {
        QTemporaryDir work;
        const PackageChecker::Result result =
            PackageChecker::findAndCheck(work.filePath(QStringLiteral("TempPackage")), nullptr, nullptr, {});
        QVERIFY(!result.ok);
        QVERIFY(result.message.isEmpty());
    }

    // A file that vanishes between the search and its opening is reported, not skipped.
    void fileThatCannotBeOpenedIsReported()
    {
        QTemporaryDir work;
        QVERIFY(writeTree(work.path(), {{"PlatformInfo.ini", "[p]"}, {"z/fw.blf", kNoImages}}));
        const QString blfPath = work.filePath(QStringLiteral("z/fw.blf"));
        const PackageChecker::Result result = PackageChecker::findAndCheck(
            work.path(), nullptr, nullptr, [&](const QString&) { QFile::remove(blfPath); });
        QVERIFY(!result.ok);
        QCOMPARE(result.message.text,
                 QStringLiteral("Cannot open the file %1 for reading.\nPlease check!").arg(blfPath));
        QVERIFY(QFileInfo::exists(work.path()));
    }
};

QTEST_GUILESS_MAIN(TestBlfCheck)
#include "tst_blfcheck.moc"
