/*
 * Checks how an unpacked firmware package is searched and judged: which BLF is accepted, which
 * PlatformInfo.ini files are handed on, and when an RBLI image, an image path or an odd file leads
 * to refusal. The tests work at three depths: whole archives go through the unpacker and
 * findAndCheck(), single BLF texts go straight to checkImageList(), and a file vanishing in
 * mid-search is staged through search(). The table-driven tests build real files in temporary
 * folders and compare both the verdict and the message.
 */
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

// Needed for a list of files to be a column of a test table, where addColumn and QFETCH go through
// the meta-type system.
Q_DECLARE_METATYPE(QList<PackageFixtures::TreeFile>)

namespace {

// For cases about finding files, where the image list must give no reason to refuse.
const QByteArray kNoImages = blf({});

// Encodes text as UTF-16 with its byte order mark in front, in either byte order, whatever the
// order of the machine.
QByteArray utf16(const QByteArray& utf8, bool littleEndian)
{
    QByteArray out = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    // Goes by UTF-16 unit, so a character beyond U+FFFF becomes two units. "[" is 0x005B: 5B 00 in
    // little-endian order, 00 5B in big-endian.
    for (const QChar c : QString::fromUtf8(utf8)) {
        const char low = char(c.unicode() & 0xFF);
        const char high = char(c.unicode() >> 8);
        out.append(littleEndian ? low : high);
        out.append(littleEndian ? high : low);
    }
    return out;
}

} // namespace

// Qt Test calls a method ending in _data first to fill the table, then runs the method of the same
// name once for each row. The column names and types there must match the QFETCH and QTEST lines
// here.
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
        // True when the message is expected as an error box. A refusal need not be one: the
        // calibration and no-BLF refusals expect false here.
        QTest::addColumn<bool>("errorBox");
        // Paths relative to the unpacked folder, in the order the search hands them on.
        QTest::addColumn<QStringList>("platformInfo");
        QTest::addColumn<QString>("blf");
        // Whether the unpacked folder is still on disk afterwards; among these rows it goes only
        // when no BLF was found.
        QTest::addColumn<bool>("folderKept");

        // These texts are spelled out instead of taken from PackageChecker, so a change of wording
        // there fails the rows that use them.
        const QString twoBlf = QStringLiteral("Exist two blf files.\nPlease check!");
        const QString noBlf = QStringLiteral("No blf file is found, this zip file maybe a invalid zip or you "
                                             "downloadmode is not right , please check it");
        const QString calibration = QStringLiteral("该软件包会擦除校准参数，请重新选择！！！");

        // Blanks and a non-ASCII letter in the path must survive both the packing and the
        // unpacking.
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
        // The match on ".blf" is case-sensitive, unlike that on PlatformInfo.ini in the next row.
        QTest::newRow("BLF in capitals is no blf")
            << QStringLiteral("tar") << QList<TreeFile>{{"image.BLF", kNoImages}, {"x/readme.txt", "r"}} << false
            << noBlf << false << QStringList() << QString() << false;
        // Finding PlatformInfo.ini twice is no error, as two BLF files would be; both are handed
        // on.
        QTest::newRow("PlatformInfo.ini in any case, twice")
            << QStringLiteral("zip")
            << QList<TreeFile>{{"fw.blf", kNoImages}, {"x/platforminfo.INI", "[p]"}, {"y/PLATFORMINFO.ini", "[p]"}}
            << true << QString() << false
            << QStringList{QStringLiteral("x/platforminfo.INI"), QStringLiteral("y/PLATFORMINFO.ini")}
            << QStringLiteral("fw.blf") << true;
        // An RBLI image with no enable value counts as switched on, so leaving the value out is
        // refused just like writing 1.
        QTest::newRow("RBLI without enable key")
            << QStringLiteral("zip") << QList<TreeFile>{{"fw.blf", blf({"TIMH", "RBLI", "OBMI"}, {"1", "", "1"})}}
            << false << calibration << false << QStringList() << QStringLiteral("fw.blf") << true;
        QTest::newRow("RBLI enabled with 1")
            << QStringLiteral("7z") << QList<TreeFile>{{"fw.blf", blf({"RBLI"}, {"1"})}} << false << calibration
            << false << QStringList() << QStringLiteral("fw.blf") << true;
        // Only RBLI being switched off makes this package acceptable; TIMH stays enabled and does
        // not matter.
        QTest::newRow("RBLI disabled with 0")
            << QStringLiteral("tar") << QList<TreeFile>{{"fw.blf", blf({"TIMH", "RBLI"}, {"1", "0"})}} << true
            << QString() << false << QStringList() << QStringLiteral("fw.blf") << true;
        // The identifier must match exactly: a trailing blank inside quotes, lower case or an
        // extra letter each make it another image, so even three such entries are accepted.
        QTest::newRow("RBLI with a blank and rbli are not RBLI")
            << QStringLiteral("zip") << QList<TreeFile>{{"fw.blf", blf({"\"RBLI \"", "rbli", "RBLIX"})}} << true
            << QString() << false << QStringList() << QStringLiteral("fw.blf") << true;
        // Both are switched off with 0, yet the package is refused: the duplicate is judged before
        // the enable values can excuse it.
        QTest::newRow("two RBLI images") << QStringLiteral("zip")
                                         << QList<TreeFile>{{"fw.blf", blf({"RBLI", "TIMH", "RBLI"}, {"0", "1", "0"})}}
                                         << false
                                         << QStringLiteral(
                                                "There are two ReliableData.bin file in BLF file.\nPlease check!")
                                         << true << QStringList() << QStringLiteral("fw.blf") << true;
        // The last argument leaves out the image count. That alone is no reason to refuse, but the
        // next row shows that an RBLI entry is still noticed without it.
        QTest::newRow("no image count lists no images")
            << QStringLiteral("zip") << QList<TreeFile>{{"fw.blf", blf({"TIMH"}, {}, false)}} << true << QString()
            << false << QStringList() << QStringLiteral("fw.blf") << true;
        QTest::newRow("no image count, yet an RBLI image switched on")
            << QStringLiteral("zip") << QList<TreeFile>{{"fw.blf", blf({"RBLI"}, {}, false)}} << false
            << PackageChecker::rbliBeyondCountMessage(1) << true << QStringList() << QStringLiteral("fw.blf") << true;
        // Quotes around the identifier are stripped before the comparison, so the result is the
        // same as for a bare RBLI.
        QTest::newRow("quoted RBLI identifier, enabled")
            << QStringLiteral("zip") << QList<TreeFile>{{"fw.blf", blf({"TIMH", "\"RBLI\""}, {"", "1"})}} << false
            << PackageChecker::calibrationMessage() << false << QStringList() << QStringLiteral("fw.blf") << true;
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
        // The archive's own name carries a blank and a non-ASCII letter, so the command line for
        // 7-Zip is tried with both.
        const QString archive = app.filePath(QStringLiteral("Paket ü.") + format);
        QVERIFY(makeArchive(app.path(), archive, format, files));
        const Unpacker::Result unpacked = Unpacker(app.path()).unpack(archive);
        // Any other code ends the test here, before the folder it names is used.
        QCOMPARE(unpacked.code, 1);
        const QString temp = unpacked.folder;

        QStringList sent;
        const PackageChecker::Result result =
            PackageChecker::findAndCheck(temp, nullptr, nullptr, [&](const QString& path) {
                // The file must exist at the moment it is handed on, since the folder may be
                // removed later. A failure here leaves only the lambda, so the search runs on,
                // with the test already marked as failed.
                QVERIFY(QFileInfo::exists(path));
                sent.append(QDir(temp).relativeFilePath(path));
            });
        QCOMPARE(result.ok, ok);
        QCOMPARE(result.message.text, message);
        QCOMPARE(result.message.box == PackageMessage::Box::Error, errorBox);
        QCOMPARE(sent, platformInfo);
        // A refused package can still name its BLF, as the RBLI rows do; with two BLF files or
        // none the path stays empty.
        QCOMPARE(result.blfPath, blf.isEmpty() ? QString() : temp + QLatin1Char('/') + blf);
        // The disk and the result's own flag are compared separately, so a removal that is
        // reported but not done, or done but not reported, fails.
        QCOMPARE(QFileInfo::exists(temp), folderKept);
        QCOMPARE(result.folderRemoved, !folderKept);
    }

    // The image list read straight from a BLF, including lists no packer would write, and the
    // ways a BLF could hide an enabled RBLI image from a check that reads it unlike the engine.
    void imageList_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("ok");
        // The enable value found for RBLI. It is 0 when there is no RBLI image or it is switched
        // off, and also in the rows that expect a refusal.
        QTest::addColumn<int>("rbliEnable");
        QTest::addColumn<QString>("message");
        const QByteArray head = "[TIM_Configuration]\nNumber_of_Images=";
        // A sparse list: the count says 4 but only image 4 has entries, so the check must pass
        // over the gaps at 1 to 3.
        const QByteArray rbliOn = head + "4\n[Image_List]\n4_Image_ID_Name=RBLI\n4_Image_Enable=1\n";
        // The file's path is not known while the table is filled; "<blf>" is replaced by it in the
        // test.
        const QString unreadable = PackageChecker::unreadableBlfMessage(QStringLiteral("<blf>"));
        const QString countBad = PackageChecker::imageCountMessage();
        // Both numbers fit a 32-bit int, whose largest value is 2147483647. Trying each number up
        // to the count would take 1.5 billion lookups before reaching this image. With no enable
        // key it counts as on, hence 1.
        QTest::newRow("two billion images, one far out, checked at once")
            << head + "2000000000\n[Image_List]\n1500000000_Image_ID_Name=RBLI\n"
            << true << 1 << QString();
        // Number 3 is above the count of 2, and a missing enable key means on, so the package is
        // refused and the message names image 3. The same entry with an enable value of 0 is
        // accepted two rows below.
        QTest::newRow("an RBLI image beyond the count, switched on")
            << head + "2\n[Image_List]\n1_Image_ID_Name=TIMH\n3_Image_ID_Name=RBLI\n"
            << false << 0 << PackageChecker::rbliBeyondCountMessage(3);
        QTest::newRow("an RBLI image without a count") << QByteArray("[Image_List]\n1_Image_ID_Name=RBLI\n") << false
                                                       << 0 << PackageChecker::rbliBeyondCountMessage(1);
        QTest::newRow("an RBLI image beyond the count, switched off")
            << head + "2\n[Image_List]\n3_Image_ID_Name=RBLI\n3_Image_Enable=0\n"
            << true << 0 << QString();
        // If the name were matched but the enable key missed, the image would count as on and give
        // 1 instead of 0.
        QTest::newRow("key names in other case, enable read too")
            << head + "1\n[image_list]\n1_IMAGE_ID_NAME=RBLI\n1_image_enable=0\n"
            << true << 0 << QString();
        QTest::newRow("a leading zero names no image")
            << head + "1\n[Image_List]\n01_Image_ID_Name=RBLI\n01_Image_Enable=0\n"
            << true << 0 << QString();
        // Reading the first value makes image 1 a TIMH and leaves image 2 as the single RBLI.
        // Reading the last would give two RBLI images and a refusal.
        QTest::newRow("a duplicate key reads its first value")
            << head + "2\n[Image_List]\n1_Image_ID_Name=TIMH\n1_Image_ID_Name=RBLI\n2_Image_ID_Name=RBLI\n"
            << true << 1 << QString();
        // The two need not be neighbours: image 2 between them has no entry at all.
        QTest::newRow("two RBLI images") << head + "3\n[Image_List]\n1_Image_ID_Name=RBLI\n3_Image_ID_Name=RBLI\n"
                                         << false << 0 << PackageChecker::twoRbliMessage();
        // Blanks around the equals sign are dropped, then the quotes.
        QTest::newRow("quoted identifier") << head + "4\n[Image_List]\n4_Image_ID_Name = \"RBLI\"\n4_Image_Enable = 1\n"
                                           << true << 1 << QString();
        // Single quotes work like double ones, and the count is unquoted as well: '4' is read as
        // 4.
        QTest::newRow("single quotes and quoted enable")
            << head + "'4'\n[Image_List]\n4_Image_ID_Name='RBLI'\n4_Image_Enable=\"1\"\n"
            << true << 1 << QString();
        QTest::newRow("quoted zero switches it off")
            << head + "4\n[Image_List]\n4_Image_ID_Name=\"RBLI\"\n4_Image_Enable=\"0\"\n"
            << true << 0 << QString();
        // Only blanks outside the quotes are trimmed, so the name keeps its leading blank and is
        // not RBLI; hence 0 with no enable key present.
        QTest::newRow("blanks inside the quotes are kept") << head + "4\n[Image_List]\n4_Image_ID_Name=\" RBLI\"\n"
                                                           << true << 0 << QString();
        // Quotes are stripped in pairs; the name stays "RBLI with its opening quote and matches
        // nothing.
        QTest::newRow("one quote is not stripped") << head + "4\n[Image_List]\n4_Image_ID_Name=\"RBLI\n"
                                                   << true << 0 << QString();
        // 0x0 is zero to a reader that knows hexadecimal and may be something else to another, so
        // the check takes the cautious side and reports 1.
        QTest::newRow("enable that no reader settles counts as on")
            << head + "4\n[Image_List]\n4_Image_ID_Name=RBLI\n4_Image_Enable=0x0\n"
            << true << 1 << QString();
        QTest::newRow("UTF-8 with mark, CR LF, blanks")
            << "\xEF\xBB\xBF" + QByteArray(rbliOn).replace("\n", "\r\n") << true << 1 << QString();
        QTest::newRow("UTF-16 LE with mark") << utf16(rbliOn, true) << true << 1 << QString();
        QTest::newRow("UTF-16 BE with mark") << utf16(rbliOn, false) << true << 1 << QString();
        // Dropping the two mark bytes leaves ASCII letters alternating with zero bytes. The
        // encoding is not guessed from that pattern; the file is refused.
        QTest::newRow("UTF-16 without mark") << utf16(rbliOn, true).mid(2) << false << 0 << unreadable;
        // The extra byte leaves half a unit at the end, which refuses the whole file although
        // everything before it decodes.
        QTest::newRow("UTF-16 of odd length") << utf16(rbliOn, true) + 'x' << false << 0 << unreadable;
        // The bytes 00 D8 are U+D800 in little-endian order, the first half of a surrogate pair
        // with no second half. The explicit length is needed because the literal holds a zero
        // byte.
        QTest::newRow("UTF-16 with a lone surrogate")
            << utf16(rbliOn, true) + QByteArray("\x00\xD8", 2) << false << 0 << unreadable;
        // This mark starts with FF FE, which is also the UTF-16 little-endian mark, so the four
        // bytes have to be told apart from the two.
        QTest::newRow("UTF-32 mark") << QByteArray("\xFF\xFE\x00\x00", 4) + rbliOn << false << 0 << unreadable;
        // C3 opens a two-byte sequence, but "(" is 0x28 and no continuation byte. It stands in a
        // comment line, so the whole file is tested for valid UTF-8, not just the values used.
        QTest::newRow("invalid UTF-8") << rbliOn + "; \xC3(\n" << false << 0 << unreadable;
        // The listed image is a harmless TIMH, so the refusal comes from the count alone. Unlike
        // an unclear enable value, an unclear count is not given a meaning.
        QTest::newRow("count that is no number") << head + "0x4\n[Image_List]\n4_Image_ID_Name=TIMH\n"
                                                 << false << 0 << countBad;
        QTest::newRow("count with trailing text") << head + "4 images\n" << false << 0 << countBad;
        // An empty count is treated like a missing one, not like a malformed one.
        QTest::newRow("empty count lists nothing") << head + "\n" << true << 0 << QString();
    }
    void imageList()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("fw.blf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // Called without a package folder, so these rows concern the list itself and not where
        // image paths lead.
        const PackageChecker::ImageList list = PackageChecker::checkImageList(file.fileName());
        QTEST(list.ok, "ok");
        QTEST(list.rbliEnable, "rbliEnable");
        // For rows without the placeholder the replacement changes nothing, so one comparison
        // serves all of them.
        QCOMPARE(list.message.text,
                 QString(message).replace(QStringLiteral("<blf>"), QDir::toNativeSeparators(file.fileName())));
    }

    // An enabled image is read by the engine from wherever its path points; the check keeps it
    // inside the unpacked package, links followed.
    void imagePathLeavingThePackageIsRefused_data()
    {
        // Written into the BLF as it stands. Relative paths start at the BLF's folder, pkg/sub.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("ok");
        QTest::newRow("absolute") << "/etc/shadow" << true << false;
        QTest::newRow("climbing out") << "../../../../../../etc/passwd" << true << false;
        // Backslashes count as separators. Otherwise this would be one oddly named file inside the
        // folder and would pass.
        QTest::newRow("climbing out with backslashes") << "..\\..\\..\\etc\\passwd" << true << false;
        // The quotes must go before the path is judged, because with them it does not start with a
        // slash and looks relative.
        QTest::newRow("quoted absolute") << "\"/etc/shadow\"" << true << false;
        QTest::newRow("drive letter") << "C:\\Windows\\win.ini" << true << false;
        // By its text this path stays inside; only following the link "out" shows that it ends in
        // /etc.
        QTest::newRow("a link inside pointing out") << "images/out/passwd" << true << false;
        // From pkg/sub two steps up reach the folder above pkg, and the path then comes back to
        // pkg/images/sys.bin. What counts is where it ends, not what it crosses.
        QTest::newRow("climbing out and back in") << "../../pkg/images/sys.bin" << true << true;
        // One step up from pkg/sub is still pkg, so this resolves to pkg/top.bin.
        QTest::newRow("sub-folder of the BLF's parent inside the package") << "../top.bin" << true << true;
        QTest::newRow("plain relative") << "images/sys.bin" << true << true;
        QTest::newRow("disabled image is not looked at") << "/etc/shadow" << false << true;
    }
    void imagePathLeavingThePackageIsRefused()
    {
        QFETCH(QString, path);
        QFETCH(bool, enabled);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        // The package is a sub-folder of the temporary one, so a path can leave it and come back
        // by name.
        const QString root = dir.filePath(QStringLiteral("pkg"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/sub/images")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/images")));
        writeFile(root + QStringLiteral("/images/sys.bin"), "x");
        writeFile(root + QStringLiteral("/sub/images/sys.bin"), "x");
        writeFile(root + QStringLiteral("/top.bin"), "x");
        QVERIFY(QFile::link(QStringLiteral("/etc"), root + QStringLiteral("/sub/images/out")));
        // The BLF lies one folder down, so "../" alone does not yet leave the package.
        const QString blfPath = root + QStringLiteral("/sub/fw.blf");
        // Image 1 has a good path and no enable value, so a refusal can only come from image 2,
        // which carries the path and the switch under test.
        writeFile(blfPath, "[TIM_Configuration]\nNumber_of_Images=2\n[Image_List]\n1_Image_ID_Name=TIMH\n"
                           "1_Image_Path=images/sys.bin\n2_Image_ID_Name=SYS0\n2_Image_Enable=" +
                               QByteArray(enabled ? "1" : "0") + "\n2_Image_Path=" + path.toUtf8() + "\n");
        // Passing the package folder sets the boundary; it is pkg, not the BLF's own folder.
        const PackageChecker::ImageList list = PackageChecker::checkImageList(blfPath, root);
        QCOMPARE(list.ok, ok);
        if (!ok) {
            // The message must name the image's number and identifier and quote the path without
            // its quotes, but with backslashes left as written.
            QCOMPARE(list.message.text,
                     PackageChecker::imageOutsidePackageMessage(2, QStringLiteral("SYS0"), QString(path).remove(u'"')));
            QCOMPARE(list.message.box, PackageMessage::Box::Error);
        }
    }

    // The unpacker refuses these first; the checks refuse them as well when they meet a folder
    // that was filled some other way.
    void checksRefuseLinksAndUnreadableNames()
    {
        QTemporaryDir work;
        // The byte FE occurs nowhere in valid UTF-8; the message shows it as the replacement
        // character U+FFFD. The good BLF beside it leaves the name as the sole reason to refuse.
        QVERIFY(writeTree(work.path(), {{"fw.blf", kNoImages}, {"sub/bad\xfe.ini", "x"}}));
        PackageChecker::Result result = PackageChecker::findAndCheck(work.path(), nullptr, nullptr, {});
        QVERIFY(!result.ok);
        QCOMPARE(result.message.text,
                 QStringLiteral("The package holds a file name that is not valid UTF-8: %1/sub/bad\uFFFD.ini\nPlease "
                                "check!")
                     .arg(work.path()));
        // Clears the first fault, so that the next call can only stumble over the link.
        removeFolderTree(work.path() + QStringLiteral("/sub"));

        QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), work.filePath(QStringLiteral("PlatformInfo.ini"))));
        int sent = 0;
        result = PackageChecker::findAndCheck(work.path(), nullptr, nullptr, [&](const QString&) { ++sent; });
        QVERIFY(!result.ok);
        QCOMPARE(result.message.text,
                 QStringLiteral("The package holds a link or special file: %1/PlatformInfo.ini\nPlease check!")
                     .arg(work.path()));
        // The link bears the name the search looks for, yet it must be refused before it is handed
        // on.
        QCOMPARE(sent, 0);
    }

    // With no folder to search, the result is a failure with an empty message, so a caller must
    // look at ok and not at the text.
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
        // The search asks whether to go on every 64 files it opens: with more files before the
        // BLF than that, its last question comes after the BLF was listed and before it is opened.
        QList<TreeFile> files{{"PlatformInfo.ini", "[p]"}, {"z/fw.blf", kNoImages}};
        // Together with the two files above this makes 72, enough to pass the 64th. The names run
        // from a100.bin to a169.bin and so sort before "z".
        for (int n = 0; n < 70; ++n)
            files.append(TreeFile{"a" + QByteArray::number(100 + n) + ".bin", "x"});
        QVERIFY(writeTree(work.path(), files));
        const QString blfPath = work.filePath(QStringLiteral("z/fw.blf"));
        int walked = 0;
        // A dry run that never stops the search and counts how often it asks; the callback's
        // result is always true here.
        QVERIFY(PackageChecker::search(work.path(), [&] { return ++walked > 0; }).ok);
        int asked = 0;
        const PackageChecker::Result result = PackageChecker::search(work.path(), [&] {
            // Both runs ask equally often because the tree is unchanged until this last question,
            // so the BLF goes exactly between listing and opening. A changed number or order of
            // questions would move that moment.
            if (++asked == walked)
                QFile::remove(blfPath);
            return true;
        });
        QVERIFY(!result.ok);
        QCOMPARE(result.message.text,
                 QStringLiteral("Cannot open the file %1 for reading.\nPlease check!").arg(blfPath));
        // search() leaves the folder in place even when it fails.
        QVERIFY(QFileInfo::exists(work.path()));
    }
};

// Creates a core application without a GUI, so the test needs no display.
QTEST_GUILESS_MAIN(TestBlfCheck)
#include "tst_blfcheck.moc"
