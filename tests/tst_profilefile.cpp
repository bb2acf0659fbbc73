/*
 * Checks ProfileFile, which reads and edits INI settings files, mostly by comparing the whole file
 * byte for byte after a call. Reads are tested directly on a hand-edited fixture, while writes
 * work on a copy in a temporary folder, so the fixture never changes. The rules under test are
 * that names match without regard to letter case, that the first of two equal keys counts, and
 * that a write touches only its own key and keeps the file's encoding and line ends. Failed writes
 * must leave the file, and in the read-only cases the folder listing too, as they were.
 */
#include "core/ProfileFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes the byte-order mark and then each 16-bit unit with its bytes in the chosen order: U+4E2D
// becomes 2D 4E in little-endian and 4E 2D in big-endian. A character beyond U+FFFF is two units
// in a QString, and each is swapped by itself, so U+1F600 (D83D DE00) becomes 3D D8 00 DE in
// little-endian.
QByteArray utf16(const QString& text, bool littleEndian)
{
    QByteArray out = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (const QChar c : text) {
        const char low = char(c.unicode() & 0xFF);
        const char high = char(c.unicode() >> 8);
        out.append(littleEndian ? low : high);
        out.append(littleEndian ? high : low);
    }
    return out;
}

const QString kFixture = QStringLiteral(TW_TEST_DATA_DIR "/settings/handedited.ini");

// Hidden entries are listed too, so that a temporary file left behind by a write shows up even if
// its name starts with a dot.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TestProfileFile : public QObject {
    Q_OBJECT
private slots:
    void missingFileGivesEveryDefault()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tessellwright.ini"));
        QCOMPARE(ProfileFile::readText(path, QStringLiteral("Package_Setting"), QStringLiteral("Package_File")),
                 QString());
        QCOMPARE(ProfileFile::readText(path, QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("dflt")),
                 QStringLiteral("dflt"));
        QCOMPARE(ProfileFile::readNumber(path, QStringLiteral("S"), QStringLiteral("K"), 42), 42);
        // Reading must not create the file as a side effect.
        QVERIFY(!QFile::exists(path));
    }

    void readsHandEditedFile_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // Differs from every stored value and from the empty string, so a row can tell "found but
        // empty" from "not found".
        const QString dflt = QStringLiteral("<default>");
        QTest::newRow("blanks around names and value") << "Package_Setting"
                                                       << "Package_File" << QStringLiteral("/home/op/pkg.zip");
        QTest::newRow("other letter case") << "PACKAGE_setting"
                                           << "package_FILE" << QStringLiteral("/home/op/pkg.zip");
        QTest::newRow("indented key") << "Package_Setting"
                                      << "DownloadPackage_Type" << QStringLiteral("1");
        QTest::newRow("blanks inside brackets") << "ColumnWith_Settings"
                                                << "DeviceState_ColumnWith" << QStringLiteral("70px");
        QTest::newRow("empty value is not the default") << "ColumnWith_Settings"
                                                        << "DeviceAddress_ColumnWith" << QString();
        // The same rule decides which line a write replaces: the first one, or the new value would
        // never be read back.
        QTest::newRow("duplicate key reads the first") << "ColumnWith_Settings"
                                                       << "dup" << QStringLiteral("first");
        QTest::newRow("LF section after CR LF ones") << "ColumnWith_Settings"
                                                     << "StatusMsg_ColumnWith" << QStringLiteral("250");
        QTest::newRow("Chinese names and value") << "用户信息设置"
                                                 << "当前工作站" << QStringLiteral("工位 7");
        QTest::newRow("no final line end") << "Last"
                                           << "Key" << QStringLiteral("no final line end");
        // A key above the first section header belongs to no section and cannot be reached through
        // any of the named ones.
        QTest::newRow("key before the first section") << "Package_Setting"
                                                      << "orphan" << dflt;
        QTest::newRow("line without equals sign") << "Package_Setting"
                                                  << "just a line without equals" << dflt;
        // The key exists, but in ColumnWith_Settings: a search must stop at the next section
        // header.
        QTest::newRow("key of another section") << "Package_Setting"
                                                << "dup" << dflt;
        QTest::newRow("missing section") << "UserGuide_Setting"
                                         << "UserGuideDoc" << dflt;
    }
    void readsHandEditedFile()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(ProfileFile::readText(kFixture, section, key, QStringLiteral("<default>")), expected);
    }

    void readsNumbers_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("expected");
        // Reading takes the number at the start and ignores what follows, so "70px" gives 70.
        QTest::newRow("number then text") << "DeviceState_ColumnWith" << 70;
        // A value with text but no number gives 0, not the default. Only an empty value or a
        // missing key gives the default, which differs from readText, where an empty value is
        // returned as it is.
        QTest::newRow("no number reads 0") << "DeviceIndex_ColumnWith" << 0;
        QTest::newRow("empty value reads the default") << "DeviceAddress_ColumnWith" << -7;
        QTest::newRow("negative") << "DownloadProgress_ColumnWith" << -12;
        // A value beyond the range of int stops at INT_MAX instead of wrapping round to some other
        // number.
        QTest::newRow("too large is clamped") << "ElapsedTime_ColumnWith" << INT_MAX;
        QTest::newRow("tab and blanks around") << "StatusMsg_ColumnWith" << 250;
        QTest::newRow("missing key reads the default") << "Missing_ColumnWith" << -7;
    }
    void readsNumbers()
    {
        QFETCH(QString, key);
        QFETCH(int, expected);
        // The default -7 is not the expected result of any row with a number, so it appears only
        // when the default was really used. The lower-case section name checks that numbers ignore
        // case as texts do.
        QCOMPARE(ProfileFile::readNumber(kFixture, QStringLiteral("columnwith_settings"), key, -7), expected);
    }

    // The capacity counts a terminating character as well, so at most capacity - 1 characters come
    // back: 1023 fit into 1024, a value of 1024 loses its last one, and a capacity of 1 leaves an
    // empty string.
    void longValueIsCutToCapacity_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("expected");
        QTest::newRow("1022") << 1022 << 1024 << 1022;
        QTest::newRow("1023") << 1023 << 1024 << 1023;
        QTest::newRow("1024") << 1024 << 1024 << 1023;
        QTest::newRow("1500") << 1500 << 1024 << 1023;
        QTest::newRow("small buffer") << 10 << 5 << 4;
        QTest::newRow("buffer of one") << 10 << 1 << 0;
    }
    void longValueIsCutToCapacity()
    {
        QFETCH(int, length);
        QFETCH(int, capacity);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tessellwright.ini"));
        QString value;
        // The letters run through the alphabet, so a value cut at the wrong end would differ from
        // the expected left part.
        for (int i = 0; i < length; ++i)
            value.append(QChar(u'a' + i % 26));
        QVERIFY(ProfileFile::writeText(path, QStringLiteral("Package_Setting"), QStringLiteral("Package_File"), value));
        QCOMPARE(ProfileFile::readText(path, QStringLiteral("Package_Setting"), QStringLiteral("Package_File"), {},
                                       capacity),
                 value.left(expected));
    }

    // Each write changes exactly one spot of the hand-edited file: before becomes after, every
    // other byte stays; the value then reads back as stored.
    void writeKeepsEveryOtherByte_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("stored");
        // Everything up to the start of the value stays, including the blanks around the equals
        // sign. The old value goes together with the blanks behind it, and the line keeps its CR
        // LF.
        QTest::newRow("replace in place") << "Package_Setting"
                                          << "Package_File"
                                          << "/new.7z" << QByteArray("Package_File = /home/op/pkg.zip  \r\n")
                                          << QByteArray("Package_File = /new.7z\r\n") << "/new.7z";
        // The key keeps the spelling it has in the file, not the one passed by the caller.
        QTest::newRow("replace in other case, first section")
            << "PACKAGE_SETTING"
            << "package_file"
            << "x" << QByteArray("Package_File = /home/op/pkg.zip  \r\n") << QByteArray("Package_File = x\r\n") << "x";
        QTest::newRow("replace the first of two")
            << "ColumnWith_Settings"
            << "DUP"
            << "new" << QByteArray("dup=first\n") << QByteArray("dup=new\n") << "new";
        // The new line goes after the last line with text, ahead of the blank lines that set the
        // section apart from the next one. It ends in LF like its neighbour.
        QTest::newRow("new key lands at the end of its section")
            << "ColumnWith_Settings"
            << "New_Key"
            << "1" << QByteArray("dup=second\n\n") << QByteArray("dup=second\nNew_Key=1\n\n") << "1";
        QTest::newRow("new key after a line without equals")
            << "Package_Setting"
            << "Other"
            << "2" << QByteArray("just a line without equals\r\n\r\n")
            << QByteArray("just a line without equals\r\nOther=2\r\n\r\n") << "2";
        // The last line has to be given a line end first, or the new key would become part of the
        // old value.
        QTest::newRow("new key in the last section without final line end")
            << "Last"
            << "Other"
            << "3" << QByteArray("Key=no final line end") << QByteArray("Key=no final line end\r\nOther=3\r\n") << "3";
        QTest::newRow("new section at the end") << "UserGuide_Setting"
                                                << "UserGuideDoc"
                                                << "guide/index.htm" << QByteArray("Key=no final line end")
                                                << QByteArray("Key=no final line end\r\n[UserGuide_Setting]\r\n"
                                                              "UserGuideDoc=guide/index.htm\r\n")
                                                << "guide/index.htm";
        QTest::newRow("Chinese key and value")
            << "用户信息设置"
            << "产品信息"
            << "产品 A" << QString("当前工作站=工位 7\r\n").toUtf8()
            << QString("当前工作站=工位 7\r\n产品信息=产品 A\r\n").toUtf8() << "产品 A";
        // U+3000 counts as white space for QString::trimmed, which would strip it here. Only plain
        // blanks may be removed around a value.
        QTest::newRow("ideographic spaces are text")
            << "用户信息设置"
            << "当前工作站"
            << "\u3000工位 8\u3000" << QString("当前工作站=工位 7\r\n").toUtf8()
            << QString("当前工作站=\u3000工位 8\u3000\r\n").toUtf8() << "\u3000工位 8\u3000";
        // Writing an empty value keeps the key and its indentation. It does not delete the line.
        QTest::newRow("empty value") << "Package_Setting"
                                     << "DownloadPackage_Type"
                                     << "" << QByteArray("  DownloadPackage_Type=1\r\n")
                                     << QByteArray("  DownloadPackage_Type=\r\n") << "";
        // CR LF counts as one break and gives one blank, while a single LF, a single CR and a NUL
        // give one blank each.
        QTest::newRow("line breaks and NUL become blanks")
            << "Package_Setting"
            << "Package_File" << QStringLiteral("a\r\nb\nc\rd") + QChar(0) + "e"
            << QByteArray("Package_File = /home/op/pkg.zip  \r\n") << QByteArray("Package_File = a b c d e\r\n")
            << "a b c d e";
        // Left as they are, the line breaks would start a section named Evil. Turned into blanks,
        // they keep the brackets inside the value.
        QTest::newRow("value cannot open a section")
            << "Package_Setting"
            << "Package_File"
            << "x\n[Evil]\nKey=y" << QByteArray("Package_File = /home/op/pkg.zip  \r\n")
            << QByteArray("Package_File = x [Evil] Key=y\r\n") << "x [Evil] Key=y";
    }
    void writeKeepsEveryOtherByte()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(QString, stored);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tessellwright.ini"));
        const QByteArray original = readAll(kFixture);
        // The text to be replaced must occur exactly once in the fixture. Otherwise the replace
        // below would change several spots, and the expected bytes would no longer describe a
        // single edit.
        QCOMPARE(original.count(before), 1);
        writeFile(path, original);

        QVERIFY(ProfileFile::writeText(path, section, key, value));

        QByteArray expected = original;
        expected.replace(before, after);
        QCOMPARE(readAll(path), expected);
        QCOMPARE(ProfileFile::readText(path, section, key, QStringLiteral("<default>")), stored);
        // Checked for every row, although only the one with the bracketed value could bring such a
        // section into being.
        QCOMPARE(ProfileFile::readText(path, QStringLiteral("Evil"), QStringLiteral("Key"), QStringLiteral("none")),
                 QStringLiteral("none"));
        // Nothing else may remain in the folder, such as a temporary file used for the
        // replacement.
        QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("Tessellwright.ini")});
    }

    void writeCreatesFileAndSection()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tessellwright.ini"));
        // A new file gets LF line ends. The third write returns to the first section after a
        // second one exists, so its key has to be inserted in the middle, ahead of the next
        // header.
        QVERIFY(ProfileFile::writeText(path, QStringLiteral("用户信息设置"), QStringLiteral("当前工作站"),
                                       QStringLiteral("工位")));
        QVERIFY(ProfileFile::writeText(path, QStringLiteral("BootRom_USB_Settings"),
                                       QStringLiteral("Total_USB_Port_Num"), QStringLiteral("2")));
        QVERIFY(ProfileFile::writeText(path, QStringLiteral("用户信息设置"), QStringLiteral("产品信息"),
                                       QStringLiteral("产品")));
        QCOMPARE(readAll(path), QStringLiteral("[用户信息设置]\n当前工作站=工位\n产品信息=产品\n"
                                               "[BootRom_USB_Settings]\nTotal_USB_Port_Num=2\n")
                                    .toUtf8());
        QCOMPARE(ProfileFile::readText(path, QStringLiteral("用户信息设置"), QStringLiteral("产品信息")),
                 QStringLiteral("产品"));
        QCOMPARE(ProfileFile::readNumber(path, QStringLiteral("bootrom_usb_settings"),
                                         QStringLiteral("TOTAL_USB_PORT_NUM"), 0),
                 2);
    }

    // The file is replaced by a rename, never rewritten in place: a second name for the old
    // file still holds the old bytes, and the file keeps its permissions.
    void writeReplacesTheFileWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tessellwright.ini"));
        const QString oldName = dir.filePath(QStringLiteral("old.ini"));
        const QByteArray original("[S]\nK=old\n");
        writeFile(path, original);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        // A hard link gives the same file a second name. Writing in place would change the bytes
        // seen under both names, while a rename only points the first name at a new file.
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(oldName).constData()), 0);

        QVERIFY(ProfileFile::writeText(path, QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("new")));

        QCOMPARE(readAll(path), QByteArray("[S]\nK=new\n"));
        QCOMPARE(readAll(oldName), original);
        // Leaves out the User flags, which Qt reports for whoever runs the program, so only owner,
        // group and others are compared.
        const QFile::Permissions forOthers = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                             QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                             QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFile::permissions(path) & forOthers, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    }

    void readOnlyTargetFailsSilently_data()
    {
        QTest::addColumn<bool>("readOnlyFolder");
        // A rename needs write access to the folder, not to the file it replaces, so the file's
        // own permission would not stop it. The write has to respect that permission all the same.
        QTest::newRow("read-only file") << false;
        QTest::newRow("read-only folder") << true;
    }
    void readOnlyTargetFailsSilently()
    {
        QFETCH(bool, readOnlyFolder);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tessellwright.ini"));
        const QByteArray original = readAll(kFixture);
        writeFile(path, original);
        const QString target = readOnlyFolder ? dir.path() : path;
        const QFile::Permissions old = QFile::permissions(target);
        QVERIFY(QFile::setPermissions(
            target, old & ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther)));

        const bool written = ProfileFile::writeText(path, QStringLiteral("Package_Setting"),
                                                    QStringLiteral("Package_File"), QStringLiteral("/new.7z"));
        // Restored before the checks, since a failing one returns at once, and the temporary
        // folder could not be emptied while it is read-only.
        QFile::setPermissions(target, old);

        QVERIFY(!written);
        QCOMPARE(readAll(path), original);
        QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("Tessellwright.ini")});
    }

    // A header ends at its closing bracket and a key at the first equals sign, so such names would
    // come back as something else: key "K=L" with value "v" would be stored as "K=L=v" and read as
    // key K with the value "L=v".
    void namesThatCannotBeReadBackAreRefused_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::newRow("line break in section") << "A\n[B"
                                               << "K";
        QTest::newRow("bracket in section") << "A]B"
                                            << "K";
        QTest::newRow("line break in key") << "S"
                                           << "K\nL=1";
        QTest::newRow("equals sign in key") << "S"
                                            << "K=L";
        QTest::newRow("NUL in key") << "S" << QStringLiteral("K") + QChar(0);
    }
    void namesThatCannotBeReadBackAreRefused()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tessellwright.ini"));
        QVERIFY(!ProfileFile::writeText(path, section, key, QStringLiteral("v")));
        // The refusal comes before anything is written, so not even an empty file appears.
        QVERIFY(!QFile::exists(path));
    }

    // A station moved from another system may bring its settings in UTF-16: it must be read, and
    // written back in its own encoding, not taken for an empty file with UTF-8 appended.
    void utf16FileIsReadAndWrittenBackAsItCame_data()
    {
        QTest::addColumn<bool>("littleEndian");
        QTest::newRow("little-endian") << true;
        QTest::newRow("big-endian") << false;
    }
    void utf16FileIsReadAndWrittenBackAsItCame()
    {
        QFETCH(bool, littleEndian);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tessellwright.ini"));
        // U+1F600 needs two 16-bit units, so the path checks that a surrogate pair survives both
        // reading and rewriting.
        const QString before = QStringLiteral("[用户信息设置]\r\n当前工作站 = 工位 7\r\n产品信息=产品\r\n"
                                              "[Package_Setting]\r\nPackage_File=/p/\U0001F600.zip\r\n");
        writeFile(path, utf16(before, littleEndian));
        QCOMPARE(ProfileFile::readText(path, QStringLiteral("用户信息设置"), QStringLiteral("当前工作站")),
                 QStringLiteral("工位 7"));
        QCOMPARE(ProfileFile::readText(path, QStringLiteral("Package_Setting"), QStringLiteral("Package_File")),
                 QStringLiteral("/p/\U0001F600.zip"));

        // The three writes cover the three kinds of edit: replacing a value, adding a key to an
        // existing section, and adding a new section at the end.
        QVERIFY(ProfileFile::writeText(path, QStringLiteral("用户信息设置"), QStringLiteral("产品信息"),
                                       QStringLiteral("新产品")));
        QVERIFY(ProfileFile::writeText(path, QStringLiteral("Package_Setting"), QStringLiteral("DownloadPackage_Type"),
                                       QStringLiteral("1")));
        QVERIFY(ProfileFile::writeText(path, QStringLiteral("ColumnWith_Settings"),
                                       QStringLiteral("DeviceState_ColumnWith"), QStringLiteral("70")));
        // The expected text is encoded as a whole, so the byte-order mark may stand only at the
        // front and every added line has to be in the same byte order.
        QCOMPARE(
            readAll(path),
            utf16(QStringLiteral("[用户信息设置]\r\n当前工作站 = 工位 7\r\n产品信息=新产品\r\n"
                                 "[Package_Setting]\r\nPackage_File=/p/\U0001F600.zip\r\nDownloadPackage_Type=1\r\n"
                                 "[ColumnWith_Settings]\r\nDeviceState_ColumnWith=70\r\n"),
                  littleEndian));
    }

    // UTF-16 that does not decode is read as well as it goes but never rewritten: a write would
    // change bytes that belong to nobody's key.
    void brokenUtf16IsNotRewritten_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // One byte too many leaves half a 16-bit unit at the end, which no character can account
        // for.
        QTest::newRow("odd length") << utf16(QStringLiteral("[S]\nK=v\n"), true) + 'x';
        // DC00 is the second half of a surrogate pair and has no first half before it here.
        QTest::newRow("lone surrogate") << utf16(QStringLiteral("[S]\nK=v\n") + QChar(0xDC00), true);
    }
    void brokenUtf16IsNotRewritten()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tessellwright.ini"));
        writeFile(path, bytes);
        // The damage lies after the key, so the value still reads correctly. Only the write has to
        // fail.
        QCOMPARE(ProfileFile::readText(path, QStringLiteral("S"), QStringLiteral("K")), QStringLiteral("v"));
        QVERIFY(!ProfileFile::writeText(path, QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("w")));
        QCOMPARE(readAll(path), bytes);
    }

    // Writing a section's keys in one go must leave exactly the bytes of writing them one by one.
    void writeTextsLeavesTheBytesOfSingleWrites_data()
    {
        QTest::addColumn<QByteArray>("file");
        // A null array means that no file is created, so both ways of writing start from nothing.
        QTest::newRow("no file") << QByteArray();
        QTest::newRow("section missing, no final line end") << QByteArray("[A]\r\nx=1");
        // An LF added straight after this CR would join it into one CR LF line end, so both ways
        // of writing must treat the last line alike.
        QTest::newRow("file ends in a CR") << QByteArray("[A]\nx=1\r");
        // Starts with a UTF-8 byte-order mark, which must not hide the first header. The k1 in
        // section Q must stay untouched when k1 is written to section P.
        QTest::newRow("keys present, one twice, blank lines, next section")
            << QByteArray("\xEF\xBB\xBF[P]\r\nk2 =  old\t\r\nK2=second\r\n; note\r\n\r\n[Q]\nk1=q\n");
        QTest::newRow("section last, no line end") << QByteArray("[Q]\nz=1\n[p]\nk3=old");
        QTest::newRow("section empty, LF file") << QByteArray("[P]\n[Q]\n");
    }
    void writeTextsLeavesTheBytesOfSingleWrites()
    {
        QFETCH(QByteArray, file);
        // The list holds awkward cases on purpose: K1 repeats k1 in another case and must replace
        // the value given earlier in the same batch, a line break has to become a blank, one value
        // has blanks around it and one is empty. The name with an equals sign must be skipped
        // without stopping the others.
        const QList<QPair<QString, QString>> writes = {
            {QStringLiteral("Total"), QStringLiteral("3")},
            {QStringLiteral("k1"), QStringLiteral("a")},
            {QStringLiteral("K2"), QStringLiteral("b\nc")},
            {QStringLiteral("bad=key"), QStringLiteral("x")},
            {QStringLiteral("k3"), QStringLiteral("  c  ")},
            {QStringLiteral("K1"), QStringLiteral("again")},
            {QStringLiteral("k4"), QString()},
        };
        QTemporaryDir dir;
        const QString one = dir.filePath(QStringLiteral("one.ini"));
        const QString batch = dir.filePath(QStringLiteral("batch.ini"));
        if (!file.isNull()) {
            writeFile(one, file);
            writeFile(batch, file);
        }
        // The results are not checked, because the write with the unusable key is bound to fail.
        for (const auto& [key, value] : writes)
            ProfileFile::writeText(one, QStringLiteral("P"), key, value);
        // The batch reports success even though one of its keys was refused.
        QVERIFY(ProfileFile::writeTexts(batch, QStringLiteral("P"), writes));
        QCOMPARE(readAll(batch), readAll(one));
    }

    // Shutdown writes thousands of port addresses; the one write must hold every one of them.
    void writeTextsOfEightThousandKeys()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tessellwright.ini"));
        // Two of the keys are already there and are replaced where they stand. The other 7999 have
        // to be inserted at the end of the section, before [Other], in the order in which they are
        // passed.
        writeFile(path,
                  "[BootRom_USB_Settings]\r\nTotal_USB_Port_Num=2\r\n2_USB_PortAddress=old\r\n[Other]\r\nk=v\r\n");
        QList<QPair<QString, QString>> keys{{QStringLiteral("Total_USB_Port_Num"), QStringLiteral("8000")}};
        QByteArray expected = "[BootRom_USB_Settings]\r\nTotal_USB_Port_Num=8000\r\n2_USB_PortAddress=1-2.2\r\n";
        QByteArray added;
        for (int n = 1; n <= 8000; ++n) {
            // Each number gets its address by simple division: n = 2 gives 2 / 8 + 1 = 1 and 2 % 8
            // + 1 = 3, so "1-1.3", and n = 8 gives "1-2.1".
            const QString address = QStringLiteral("1-%1.%2").arg(n / 8 + 1).arg(n % 8 + 1);
            keys.append({QStringLiteral("%1_USB_PortAddress").arg(n), address});
            // Key 2 exists in the file, so its new value belongs in the leading part and not among
            // the added lines. This assignment replaces the starting value of expected.
            if (n == 2)
                expected =
                    "[BootRom_USB_Settings]\r\nTotal_USB_Port_Num=8000\r\n2_USB_PortAddress=" + address.toUtf8() +
                    "\r\n";
            else
                added += QByteArray::number(n) + "_USB_PortAddress=" + address.toUtf8() + "\r\n";
        }
        QVERIFY(ProfileFile::writeTexts(path, QStringLiteral("BootRom_USB_Settings"), keys));
        QCOMPARE(readAll(path), expected + added + "[Other]\r\nk=v\r\n");
    }

    // Forgetting the port lists removes their sections whole, however they were written, and
    // leaves every other byte; a section given twice goes both times, or the second would be read.
    void removeSectionKeepsEveryOtherByte_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        // A section reaches up to the next header, so the blank line before [B] goes with it.
        QTest::newRow("middle, CR LF")
            << QByteArray("[A]\r\nk=1\r\n[BootRom_USB_Settings]\r\nTotal_USB_Port_Num=2\r\n1_USB_PortAddress=x\r\n"
                          "\r\n[B]\r\nk=2\r\n")
            << QByteArray("[A]\r\nk=1\r\n[B]\r\nk=2\r\n");
        QTest::newRow("last, no final line end")
            << QByteArray("[A]\nk=1\n[bootrom_usb_settings]\nTotal_USB_Port_Num=1") << QByteArray("[A]\nk=1\n");
        // The byte-order mark stands before the header on the same line but belongs to the file,
        // so it has to stay.
        QTest::newRow("first, with a byte-order mark")
            << QByteArray("\xEF\xBB\xBF[BootRom_USB_Settings]\nTotal_USB_Port_Num=1\n[A]\nk=1\n")
            << QByteArray("\xEF\xBB\xBF[A]\nk=1\n");
        // Blanks inside the brackets do not make it a different section, so the second one has to
        // go as well.
        QTest::newRow("given twice")
            << QByteArray("[BootRom_USB_Settings]\nTotal_USB_Port_Num=1\n[A]\nk=1\n[ BootRom_USB_Settings ]\n"
                          "1_USB_PortAddress=y\n")
            << QByteArray("[A]\nk=1\n");
        // Having nothing to remove counts as success, and the bytes stay the same.
        QTest::newRow("not there") << QByteArray("[A]\nk=1\n") << QByteArray("[A]\nk=1\n");
    }
    void removeSectionKeepsEveryOtherByte()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tessellwright.ini"));
        writeFile(path, before);
        QVERIFY(ProfileFile::removeSection(path, QStringLiteral("BootRom_USB_Settings")));
        QCOMPARE(readAll(path), after);
        // With the default -1 coming back, no copy of the section can be found any more.
        QCOMPARE(ProfileFile::readNumber(path, QStringLiteral("BootRom_USB_Settings"),
                                         QStringLiteral("Total_USB_Port_Num"), -1),
                 -1);
    }

    void removeSectionOfAReadOnlyFileChangesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tessellwright.ini"));
        const QByteArray original("[BootRom_USB_Settings]\nTotal_USB_Port_Num=1\n");
        writeFile(path, original);
        // The file loses its write permission while its folder stays writable, so the refusal has
        // to come from the file's own permission.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
        QVERIFY(!ProfileFile::removeSection(path, QStringLiteral("BootRom_USB_Settings")));
        QCOMPARE(readAll(path), original);
        // No file, no section: nothing to remove, and no file is made.
        const QString missing = dir.filePath(QStringLiteral("none.ini"));
        QVERIFY(ProfileFile::removeSection(missing, QStringLiteral("BootRom_USB_Settings")));
        QVERIFY(!QFileInfo::exists(missing));
    }

    // A FIFO in place of the settings file has no writer: reading it must not wait for one, and
    // nothing is ever written into it.
    void fifoInPlaceOfTheSettingsFileNeverBlocks()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tessellwright.ini"));
        // Opening a FIFO for reading normally waits until some process opens it for writing. As
        // none ever does, a plain open would hang the test here.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        QCOMPARE(ProfileFile::readText(path, QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("d")),
                 QStringLiteral("d"));
        QCOMPARE(ProfileFile::readNumber(path, QStringLiteral("S"), QStringLiteral("K"), 5), 5);
        // The section read has to follow the same rule as the single reads: it returns nothing and
        // does not wait.
        QCOMPARE(ProfileFile::readSection(path, QStringLiteral("S")).size(), 0);
        QVERIFY(!ProfileFile::writeText(path, QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("v")));
        // A write that renamed a new file over the path would leave a regular file here, so this
        // shows that the FIFO was not replaced either.
        QVERIFY(QFileInfo(path).isSymLink() || !QFileInfo(path).isFile());
    }
};

// Only a QCoreApplication is created, since nothing here needs widgets, so these tests run without
// a display.
QTEST_GUILESS_MAIN(TestProfileFile)
#include "tst_profilefile.moc"
