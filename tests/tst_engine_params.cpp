// Our instance-parameter library, loaded by file name with its exports looked up by name: the
// block, reading BLF and FBF packages, and failure (never a crash) on bad input.

#include "EngineFile.h"
#include "EngineTestKit.h"
#include "EngineText.h"
#include "engine/EngineLibrary.h"

#include <QFile>
#include <QTemporaryDir>

#include <elf.h>
#include <malloc.h>
#include <sys/stat.h>

using namespace enginetest;

// There is no setup for each test here: every test makes the blocks and folders it needs and frees
// its own block.
class TestEngineParams : public QObject {
    Q_OBJECT

private slots:
    // A large image's CRC is taken in parts on every core and joined: it must be the CRC the
    // farm takes block by block while it writes the image, or every download would fail.
    void crcInPartsIsTheCrcOfTheWhole()
    {
        // The text is split after "1234", and the last argument of crc32Combine() is the length of
        // the second part, 5. The expected number is the well-known CRC-32 check value of these
        // nine digits.
        const char* digits = "123456789";
        QCOMPARE(engine::crc32Combine(engine::crc32Update(0, digits, 4), engine::crc32Update(0, digits + 4, 5), 5),
                 0xCBF43926U);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("image.bin"));
        // The 13 extra bytes make the size 50331661, an odd number, so the file cannot be cut into
        // an even number of equal parts. The loop below sets every byte, so starting uninitialized
        // does no harm.
        QByteArray bytes(48 * 1024 * 1024 + 13, Qt::Uninitialized);
        uint32_t seed = 12345;
        for (char& byte : bytes) {
            seed = seed * 1103515245U + 12345U;
            // The top byte is taken because the low bits of such a generator repeat in short
            // cycles. The fixed seed gives the same file in every run.
            byte = char(seed >> 24);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        // Closing writes out what QFile still buffers; the CRC functions open the file by its path
        // and would otherwise miss the end.
        file.close();
        uint32_t whole = 0;
        QVERIFY(engine::crcOfRange(path.toStdString(), 0, uint64_t(bytes.size()), whole));
        // The CRC of the bytes in memory is the reference for both file functions, so they cannot
        // agree on a wrong value unnoticed.
        QCOMPARE(whole, engine::crc32Update(0, bytes.constData(), std::size_t(bytes.size())));
        uint32_t parts = 0;
        QVERIFY(engine::crcOfFile(path.toStdString(), uint64_t(bytes.size()), parts));
        QCOMPARE(parts, whole);
        // The size passed in is what the caller expects; a file that is one byte shorter must be
        // reported as a failure, not given the CRC of what is there.
        QVERIFY(!engine::crcOfFile(path.toStdString(), uint64_t(bytes.size()) + 1, parts));
    }

    // Qt Test runs this one before all tests, wherever it stands among the slots.
    void initTestCase();
    void blockIsZeroedAndLargeEnough();
    void readBlf_data();
    void readBlf();
    void readBlfOfTheSamplePackages_data();
    void readBlfOfTheSamplePackages();
    void failedReadDropsTheEarlierPackage();
    void downloadWithPackage_data();
    void downloadWithPackage();
    void badInputFails();
    void halfCopiedLibraryIsNotHandedToTheLoader_data();
    void halfCopiedLibraryIsNotHandedToTheLoader();

private:
    EngineLibraries m_engine;
};

void TestEngineParams::initTestCase()
{
    QVERIFY(m_engine.complete());
}

void TestEngineParams::blockIsZeroedAndLargeEnough()
{
    void* block = m_engine.mallocParams();
    QVERIFY(block != nullptr);
    // Asks the C library how much room the allocation really has, which works only for a pointer
    // that came from malloc. It may be more than was requested, hence the lower bound.
    QVERIFY(malloc_usable_size(block) >= EngineContract::kMinimumBlockSize);
    // The program's two slots start empty.
    const auto* bytes = static_cast<const unsigned char*>(block);
    // Covers every byte from the start of the callback slot to the end of the context slot,
    // including any gap between them.
    for (std::size_t i = EngineContract::kCallbackOffset; i < EngineContract::kContextOffset + sizeof(void*); ++i)
        QCOMPARE(int(bytes[i]), 0);
    // The block's own address serves as a context that is easy to recognize; no farm is started,
    // so nobody is called with it.
    EngineContract::writeCallbackSlots(block, &Recorder::callback, block);
    QCOMPARE(m_engine.setEraseFlashStatus(block, 0) & 0xFF, 1);
    // The engine's own writes never touch them.
    QVERIFY(EngineContract::readCallback(block) == &Recorder::callback);
    QCOMPARE(EngineContract::readContext(block), block);
    m_engine.freeParams(block);
    // A null block must be accepted and ignored, as free() does.
    m_engine.freeParams(nullptr);
}

void TestEngineParams::readBlf_data()
{
    QTest::addColumn<QByteArray>("blf");
    QTest::addColumn<QStringList>("files"); // created beside the BLF, 100 bytes each
    QTest::addColumn<bool>("ok");

    // The first image has no Enable line and still counts as enabled, as the rows for a missing
    // file and a missing path show.
    const QByteArray twoImages = "[TIM_Configuration]\nNumber_of_Images=2\n[Image_List]\n"
                                 "1_Image_ID_Name=BOOT\n1_Image_Path=boot.bin\n"
                                 "2_Image_ID_Name=SYS0\n2_Image_Enable=1\n2_Image_Path=img\\sys.bin\n";
    QTest::newRow("two images, one in a folder written with a backslash")
        << twoImages << QStringList{"boot.bin", "img/sys.bin"} << true;
    // Sections and keys are matched without regard to case, and blanks around the equals sign are
    // dropped.
    QTest::newRow("names in another case")
        << QByteArray("[tim_configuration]\nNUMBER_OF_IMAGES = 1\n[IMAGE_LIST]\n1_image_path = boot.bin\n")
        << QStringList{"boot.bin"} << true;
    QTest::newRow("disabled image without its file")
        << QByteArray("[TIM_Configuration]\nNumber_of_Images=2\n[Image_List]\n1_Image_Path=boot.bin\n"
                      "2_Image_ID_Name=RBLI\n2_Image_Enable=0\n2_Image_Path=ReliableData.bin\n")
        << QStringList{"boot.bin"} << true;
    // The number after the colon is the file's size, here 0 instead of the usual 100: an empty
    // image is valid, a missing one is not.
    QTest::newRow("empty image file") << QByteArray("[TIM_Configuration]\nNumber_of_Images=1\n[Image_List]\n"
                                                    "1_Image_Path=empty.bin\n")
                                      << QStringList{"empty.bin:0"} << true;
    QTest::newRow("enabled image missing") << twoImages << QStringList{"boot.bin"} << false;
    // Creating x below img/sys.bin turns sys.bin into a folder, so the path exists but cannot be
    // read as an image.
    QTest::newRow("enabled image is a folder") << twoImages << QStringList{"boot.bin", "img/sys.bin/x"} << false;
    QTest::newRow("enabled image without a path")
        << QByteArray("[TIM_Configuration]\nNumber_of_Images=1\n[Image_List]\n1_Image_ID_Name=BOOT\n") << QStringList{}
        << false;
    QTest::newRow("no Number_of_Images") << QByteArray("[Image_List]\n1_Image_Path=boot.bin\n")
                                         << QStringList{"boot.bin"} << false;
    QTest::newRow("zero images") << QByteArray("[TIM_Configuration]\nNumber_of_Images=0\n") << QStringList{"boot.bin"}
                                 << false;
    // The count does not fit 32 bits, so it must be refused and not wrapped into some plausible
    // smaller number.
    QTest::newRow("absurd image count") << QByteArray("[TIM_Configuration]\nNumber_of_Images=99999999999\n")
                                        << QStringList{} << false;
    // A package that leaves nothing to download counts as a failure, even though the file itself
    // is well formed.
    QTest::newRow("every image disabled")
        << QByteArray("[TIM_Configuration]\nNumber_of_Images=1\n[Image_List]\n1_Image_Enable=0\n"
                      "1_Image_Path=boot.bin\n")
        << QStringList{"boot.bin"} << false;
    // The length is given because the data begins with a zero byte; as a plain C string it would
    // be empty.
    QTest::newRow("not a BLF at all") << QByteArray("\x00\x01\x02 binary", 10) << QStringList{} << false;
}

void TestEngineParams::readBlf()
{
    QFETCH(QByteArray, blf);
    QFETCH(QStringList, files);
    QFETCH(bool, ok);

    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("Package.blf"), blf));
    for (const QString& spec : files) {
        const QStringList parts = spec.split(':');
        QVERIFY(writeFile(dir.filePath(parts[0]), imageBytes(parts.size() > 1 ? parts[1].toInt() : 100, 1)));
    }
    void* block = m_engine.mallocParams();
    const int result = m_engine.readBlf(block, u16(dir.filePath("Package.blf")).c_str());
    // Success is any nonzero low byte; the upper bits of the result are ignored.
    QCOMPARE((result & 0xFF) != 0, ok);
    m_engine.freeParams(block);
}

void TestEngineParams::readBlfOfTheSamplePackages_data()
{
    QTest::addColumn<QString>("blf");
    QTest::addColumn<bool>("ok");
    const QString staging = QStringLiteral(TW_SAMPLES_DIR "/staging/");
    QTest::newRow("good package") << staging + "GoodBlfPackage/Package.blf" << true;
    // Refusing an enabled calibration image is the program's check; the engine reads it.
    QTest::newRow("calibration image enabled") << staging + "RefusedRbliEnabled/Package.blf" << true;
    QTest::newRow("missing file") << staging + "RefusedNoBlf/Package.blf" << false;
}

void TestEngineParams::readBlfOfTheSamplePackages()
{
    QFETCH(QString, blf);
    QFETCH(bool, ok);
    void* block = m_engine.mallocParams();
    QCOMPARE((m_engine.readBlf(block, u16(blf).c_str()) & 0xFF) != 0, ok);
    m_engine.freeParams(block);
}

void TestEngineParams::failedReadDropsTheEarlierPackage()
{
    QTemporaryDir dir;
    const QString good = writeBlf(dir.path(), {{"BOOT", "boot.bin", 64}});
    void* block = m_engine.mallocParams();
    // With both slots filled in, the refusal below cannot be blamed on a missing callback or
    // context.
    EngineContract::writeCallbackSlots(block, &Recorder::callback, block);
    QCOMPARE(m_engine.readBlf(block, u16(good).c_str()) & 0xFF, 1);
    // The second read goes to the same block and must clear it, or the engine would start with the
    // first package although the caller was told the read failed.
    QCOMPARE(m_engine.readBlf(block, u16(dir.filePath("missing.blf")).c_str()) & 0xFF, 0);
    // Nothing is left to download: the engine refuses to start.
    QCOMPARE(m_engine.initializeBl(block), 0);
    m_engine.freeParams(block);
}

void TestEngineParams::downloadWithPackage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("ok");
    QTest::newRow("sample FBF package") << "sample" << true;
    QTest::newRow("missing file") << "missing" << false;
    QTest::newRow("text file") << "text" << false;
    QTest::newRow("cut in half") << "truncated" << false;
    QTest::newRow("image byte changed") << "corrupt" << false;
    QTest::newRow("compressed entries") << "deflated" << false;
    QTest::newRow("folder") << "folder" << false;
}

void TestEngineParams::downloadWithPackage()
{
    QFETCH(QString, kind);
    QFETCH(bool, ok);

    QTemporaryDir dir;
    const QString sample = QStringLiteral(TW_SAMPLES_DIR "/GoodFbfPackage.zip");
    QFile sampleFile(sample);
    QVERIFY(sampleFile.open(QIODevice::ReadOnly));
    QByteArray bytes = sampleFile.readAll();
    // The "missing" row matches none of the branches below, so nothing is ever written at this
    // path.
    QString path = dir.filePath("package.zip");
    if (kind == "sample") {
        path = sample;
    } else if (kind == "text") {
        QVERIFY(writeFile(path, "not an archive\n"));
    } else if (kind == "truncated") {
        // A ZIP archive keeps its directory at the end, so the first half has lost it.
        QVERIFY(writeFile(path, bytes.left(bytes.size() / 2)));
    } else if (kind == "corrupt") {
        // XOR with a nonzero value changes the byte whatever it was. The length and the archive's
        // structure stay intact, so only the image's checksum can show it.
        bytes[200] = static_cast<char>(bytes[200] ^ 0x5A); // inside the first stored image
        QVERIFY(writeFile(path, bytes));
    } else if (kind == "deflated") {
        // The first entry marked as deflated in the archive's directory.
        const qsizetype entry = bytes.indexOf(QByteArray("PK\x01\x02", 4));
        // Not found would be -1, and 0 is ruled out because the stored entries come before the
        // directory.
        QVERIFY(entry > 0);
        // Byte 10 of a directory entry starts the compression method, where 8 means deflate and 0
        // means stored. The data itself is unchanged; the mark alone must lead to refusal.
        bytes[entry + 10] = 8;
        QVERIFY(writeFile(path, bytes));
    } else if (kind == "folder") {
        path = dir.path();
    }
    void* block = m_engine.mallocParams();
    QCOMPARE((m_engine.downloadWithPackage(u16(path).c_str(), block) & 0xFF) != 0, ok);
    m_engine.freeParams(block);
}

void TestEngineParams::badInputFails()
{
    QTemporaryDir dir;
    // Both packages are valid, so in the calls below only the null, empty or foreign argument can
    // cause the failure.
    const std::u16string blf = u16(writeBlf(dir.path(), {{"BOOT", "boot.bin", 64}}));
    const std::u16string fbf = u16(QStringLiteral(TW_SAMPLES_DIR "/GoodFbfPackage.zip"));
    void* block = m_engine.mallocParams();
    // A block the library did not make.
    alignas(8) unsigned char foreign[64] = {};

    // These calls compare the whole result with 0, not just its low byte as for the reads that
    // succeed.
    QCOMPARE(m_engine.readBlf(nullptr, blf.c_str()), 0);
    QCOMPARE(m_engine.readBlf(block, nullptr), 0);
    QCOMPARE(m_engine.readBlf(block, u""), 0);
    QCOMPARE(m_engine.readBlf(foreign, blf.c_str()), 0);
    QCOMPARE(m_engine.downloadWithPackage(nullptr, block), 0);
    QCOMPARE(m_engine.downloadWithPackage(fbf.c_str(), nullptr), 0);
    QCOMPARE(m_engine.downloadWithPackage(fbf.c_str(), foreign), 0);
    QCOMPARE(m_engine.setEraseFlashStatus(nullptr, 0), 0);
    QCOMPARE(m_engine.setEraseFlashStatus(foreign, 0), 0);
    QCOMPARE(m_engine.initializeBl(nullptr), 0);
    QCOMPARE(m_engine.initializeBl(foreign), 0);
    // A lone surrogate is no path.
    const char16_t broken[] = {u'/', 0xD800, u'x', 0};
    QCOMPARE(m_engine.readBlf(block, broken), 0);
    // The array lives on the stack, so the library must recognize it as not its own and leave it
    // alone; passing it on to free() would bring the process down.
    m_engine.freeParams(foreign);
    m_engine.freeParams(block);
}

void TestEngineParams::halfCopiedLibraryIsNotHandedToTheLoader_data()
{
    QTest::addColumn<QString>("library");
    // Bytes of the built library that the file keeps; -1 for all of it, -2 for a folder, -3
    // for a fifo, -4 for a text file.
    QTest::addColumn<int>("keep");
    QTest::addColumn<bool>("safe");
    for (const char* library : {"libTallowgate.so", "libFerrowind.so"}) {
        const QString name = QString::fromLatin1(library);
        QTest::addRow("%s whole", library) << name << -1 << true;
        // The loader maps segments by the sizes in the headers, and touching a page beyond the end
        // of a shortened file kills the process with SIGBUS. That is why the file is examined
        // before it is loaded.
        QTest::addRow("%s cut at 8 KiB", library) << name << 8192 << false;
        // The header is whole here, but everything it points to is missing. The next row keeps 40
        // of its 64 bytes, so even the header cannot be read.
        QTest::addRow("%s ELF header only", library) << name << int(sizeof(Elf64_Ehdr)) << false;
        QTest::addRow("%s cut inside the ELF header", library) << name << 40 << false;
    }
    QTest::newRow("folder") << QString() << -2 << false;
    // Opening a fifo for reading normally blocks until somebody writes to it, so a check that
    // simply opened the path would hang.
    QTest::newRow("fifo") << QString() << -3 << false;
    // The loader refuses it by itself without mapping anything.
    QTest::newRow("not an ELF file") << QString() << -4 << true;
}

void TestEngineParams::halfCopiedLibraryIsNotHandedToTheLoader()
{
    QFETCH(QString, library);
    QFETCH(int, keep);
    QFETCH(bool, safe);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("libCandidate.so"));
    if (keep == -2) {
        QVERIFY(QDir().mkpath(path));
    } else if (keep == -3) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (keep == -4) {
        QVERIFY(writeFile(path, "INPUT(-lc)\n"));
    } else {
        QFile built(QStringLiteral(TW_BIN_DIR "/") + library);
        QVERIFY(built.open(QIODevice::ReadOnly));
        const QByteArray bytes = built.readAll();
        // Makes sure the cut at 8192 bytes really removes something; with a smaller library that
        // row would test a whole file.
        QVERIFY(bytes.size() > 8192);
        // The other negative values were handled above, so here a negative number can only be -1,
        // the whole library.
        QVERIFY(writeFile(path, keep < 0 ? bytes : bytes.left(keep)));
    }
    // Only the check is called and the candidate is never loaded, so a wrong answer fails the test
    // instead of crashing it.
    QCOMPARE(EngineLibrary::isSafeToLoad(path), safe);
}

QTEST_GUILESS_MAIN(TestEngineParams)
#include "tst_engine_params.moc"
