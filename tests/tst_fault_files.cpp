// Faults around the files beside the executable: a read-only folder, a log held by another
// copy, settings files full of junk, and a disk that fills while the settings are written. In
// each the program keeps working and no file it did not mean to change loses a byte.

#include "app/CMainFrame.h"
#include "core/AppPaths.h"
#include "core/ProfileFile.h"
#include "logging/CLog.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString kSettings = QStringLiteral("Tessellwright.ini");
const QString kLog = QStringLiteral("Tessellwright.log");

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A settings file the program could have written, about 4 KiB.
QByteArray validSettings()
{
    QByteArray bytes = "[Package_Setting]\nPackage_File=/srv/line/pkg.zip\nDownloadPackage_Type=1\n"
                       "[BootRom_USB_Settings]\nTotal_USB_Port_Num=64\n";
    for (int n = 1; n <= 64; ++n)
        bytes += QByteArray::number(n) + "_USB_PortAddress=1-" + QByteArray::number(n / 8 + 1) + '.' +
                 QByteArray::number(n % 8 + 1) + '\n';
    bytes += "[ColumnWith_Settings]\nDeviceState_ColumnWith=70\n";
    bytes += "[Comments]\nnote=" + QByteArray(3000, 'n') + '\n';
    return bytes;
}

// The frame's whole life: built, every view's initial update, shown, closed, destroyed.
void runFrame(const std::function<void(CMainFrame&)>& whileOpen = {})
{
    CMainFrame frame;
    QVERIFY(frame.Create());
    frame.InitialUpdateAllViews();
    frame.show();
    QCoreApplication::processEvents();
    if (whileOpen)
        whileOpen(frame);
    QVERIFY(frame.close());
}

// Another copy of the program: this test executable started again, holding the log of a folder
// until its input closes.
class OtherCopy {
public:
    explicit OtherCopy(const QString& folder)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TW_FAULT_HOLD_LOG"), folder);
        m_process.setProcessEnvironment(env);
        m_process.start(QCoreApplication::applicationFilePath(), {});
    }
    ~OtherCopy()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    bool waitUntilHeld()
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000))
                return false;
        }
        return m_process.readLine().trimmed() == "held";
    }

private:
    QProcess m_process;
};

int holdLog(const QString& folder)
{
    AppPaths::setApplicationFolderForTesting(folder);
    try {
        CLog::GetInstance(nullptr);
    } catch (const CTessellwrightexception&) {
        return 3;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}

// Files may grow to at most the given size while the object lives: a real write failure
// (EFBIG) from the kernel, as a full disk gives, for this process only.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// A small memory file system that is full; needs the right to mount (root in a machine or a
// container that allows it).
class FullDisk {
public:
    explicit FullDisk(const QString& folder) : m_folder(folder)
    {
        m_mounted = ::mount("tw-fault", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k") == 0;
    }
    ~FullDisk()
    {
        if (m_mounted)
            ::umount(QFile::encodeName(m_folder).constData());
    }
    bool mounted() const { return m_mounted; }
    // Takes every free block that is left.
    void fill() const
    {
        QFile filler(QDir(m_folder).filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(512, 'f');
        while (filler.write(block) > 0) {
        }
        while (filler.write(block.left(1)) > 0) {
        }
    }

private:
    QString m_folder;
    bool m_mounted = false;
};

} // namespace

class TestFaultFiles : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { CLog::ResetForTesting(); }

    void readOnlyAppFolder_data()
    {
        QTest::addColumn<bool>("withSettings");
        QTest::newRow("no settings file yet") << false;
        QTest::newRow("settings file present") << true;
    }
    void readOnlyAppFolder()
    {
        QFETCH(bool, withSettings);
        TestAppFolder folder;
        folder.linkEngine();
        folder.linkSevenZip();
        if (withSettings)
            writeFile(folder.filePath(kSettings), validSettings());
        const QByteArray settingsBefore = readAll(folder.filePath(kSettings));
        QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        const QStringList entriesBefore = entriesOf(folder.path());

        RecordingMessageService messages;
        runFrame([&](CMainFrame& frame) {
            QCOMPARE(frame.windowTitle(), CMainFrame::ModeTitle(false) + CMainFrame::SimulatedTitleSuffix());
            // Later entries are dropped quietly.
            CLog::Log(0, QStringLiteral("after start-up"));
        });

        QCOMPARE(messages.texts(), QStringList{QStringLiteral("Failed to create log file ")});
        QCOMPARE(messages.requests().front().caption, QStringLiteral("Error Message"));
        QCOMPARE(messages.requests().front().icon, MessageIcon::Stop);
        QCOMPARE(entriesOf(folder.path()), entriesBefore);
        QCOMPARE(readAll(folder.filePath(kSettings)), settingsBefore);
        QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void logHeldByAnotherCopy()
    {
        TestAppFolder folder;
        folder.linkEngine();
        OtherCopy other(folder.path());
        QVERIFY(other.waitUntilHeld());
        const QByteArray logBefore = readAll(folder.filePath(kLog));
        QVERIFY(!logBefore.isEmpty());

        RecordingMessageService messages;
        runFrame([](CMainFrame&) { CLog::Log(0, QStringLiteral("from the second copy")); });

        QCOMPARE(messages.texts(), QStringList{QStringLiteral("Failed to create log file ")});
        QCOMPARE(readAll(folder.filePath(kLog)), logBefore);
    }

    void junkSettingsFile_data()
    {
        QTest::addColumn<QByteArray>("junk");
        QByteArray binary(64 * 1024, Qt::Uninitialized);
        QRandomGenerator random(20130507);
        for (char& c : binary)
            c = char(random.bounded(256));
        QTest::newRow("binary junk") << binary;
        QTest::newRow("a line of 10 MB") << QByteArray("[Package_Setting]\nnote=") + QByteArray(10 << 20, 'x') +
                                                "\nDownloadPackage_Type=1\n";
        QTest::newRow("a line of 10 MB, no line end") << QByteArray(10 << 20, '[');
    }
    void junkSettingsFile()
    {
        QFETCH(QByteArray, junk);
        TestAppFolder folder;
        folder.linkEngine();
        writeFile(folder.filePath(kSettings), junk);
        RecordingMessageService messages;
        runFrame();
        QCOMPARE(messages.texts(), QStringList());
        // What shutdown writes goes after the junk (or replaces a value with the same one): the
        // junk stays byte for byte.
        QVERIFY(readAll(folder.filePath(kSettings)).startsWith(junk));
    }

    // The old file survives a write that fails half-way, whatever made it fail.
    void diskFillsDuringSettingsWrite_data()
    {
        QTest::addColumn<bool>("realDisk");
        QTest::newRow("file size limit") << false;
        QTest::newRow("full memory file system") << true;
    }
    void diskFillsDuringSettingsWrite()
    {
        QFETCH(bool, realDisk);
        TestAppFolder folder;
        std::unique_ptr<FullDisk> disk;
        std::unique_ptr<FileSizeLimit> limit;
        if (realDisk) {
            disk = std::make_unique<FullDisk>(folder.path());
            if (!disk->mounted())
                QSKIP("cannot mount a memory file system here; the file size limit row takes the same path");
        }
        const QString path = folder.filePath(kSettings);
        const QByteArray before = validSettings();
        writeFile(path, before);
        const QStringList entriesBefore = entriesOf(folder.path());
        if (realDisk)
            disk->fill();
        else
            limit = std::make_unique<FileSizeLimit>(rlim_t(before.size()) + 512);

        const QString longPath = QStringLiteral("/srv/line/") + QString(2000, u'p') + QStringLiteral(".zip");
        QVERIFY(
            !ProfileFile::writeText(path, QStringLiteral("Package_Setting"), QStringLiteral("Package_File"), longPath));
        QVERIFY(!ProfileFile::writeText(path, QStringLiteral("Other"), QStringLiteral("Key"), QString(8000, u'v')));
        QCOMPARE(readAll(path), before);
        QStringList entriesAfter = entriesOf(folder.path());
        entriesAfter.removeAll(QStringLiteral("filler"));
        QCOMPARE(entriesAfter, entriesBefore);
        QCOMPARE(ProfileFile::readText(path, QStringLiteral("Package_Setting"), QStringLiteral("Package_File")),
                 QStringLiteral("/srv/line/pkg.zip"));

        // Once there is room again, the same write goes through.
        limit.reset();
        if (realDisk)
            QFile::remove(folder.filePath(QStringLiteral("filler")));
        QVERIFY(
            ProfileFile::writeText(path, QStringLiteral("Package_Setting"), QStringLiteral("Package_File"), longPath));
        QCOMPARE(ProfileFile::readText(path, QStringLiteral("Package_Setting"), QStringLiteral("Package_File"),
                                       QString(), 4096),
                 longPath);
    }
};

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsSet("TW_FAULT_HOLD_LOG"))
        return holdLog(qEnvironmentVariable("TW_FAULT_HOLD_LOG"));
    QApplication app(argc, argv);
    TestFaultFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fault_files.moc"
