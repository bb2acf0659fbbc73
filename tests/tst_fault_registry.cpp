// The per-user profile (look, window layout, toolbars) with junk in it: the program starts with
// its built layout and the default look, runs, closes cleanly, and the next start reads what the
// last one saved.

#include "app/CMainFrame.h"
#include "logging/CLog.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTest>
#include <QToolBar>

namespace {

QString profilePath()
{
    return QSettings(CMainFrame::ProfileOrganization(), CMainFrame::ProfileApplication()).fileName();
}

// Replaces the profile file under the settings cache's feet, the way an editor or a crash would.
void writeProfile(const QByteArray& bytes)
{
    QSettings().sync();
    QDir().mkpath(QFileInfo(profilePath()).absolutePath());
    QFile file(profilePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

} // namespace

class TestFaultRegistry : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { CLog::ResetForTesting(); }

    void junkProfile_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::newRow("binary junk") << randomBytes(16 * 1024, 1);
        QTest::newRow("binary junk after a valid group")
            << QByteArray("[Workspace]\nApplicationLook=216\n") + randomBytes(4096, 2);
        QTest::newRow("junk values") << QByteArray(
            "[Workspace]\nApplicationLook=banana\nStatusBar=maybe\n"
            "WindowGeometry=@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3\\0\\0\\xff\\xff\\xff\\xff\\x7f\\xff)\n"
            "WindowState=@ByteArray(\\0\\0\\0\\xff\\0\\0\\0\\0\\xfd\\0\\0\\0\\x7f\\xff\\xff\\xff)\n"
            "UserToolBars=a, 59432, 59432, 99999, -1\n"
            "59432\\Buttons=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\xff\\xff\\xff\\xff)\n"
            "59432\\Name=@Variant(\\0\\0\\0\\t\\xff\\xff\\xff\\xfe)\n"
            "59392\\Buttons=x, 57600, 99999999999999999999\n");
        QTest::newRow("a look out of range") << QByteArray("[Workspace]\nApplicationLook=-2147483648\n");
        QTest::newRow("a value of 4 MB") << QByteArray("[Workspace]\nWindowGeometry=@ByteArray(") +
                                                QByteArray(4 << 20, 'g') + ")\n";
    }
    void junkProfile()
    {
        QFETCH(QByteArray, profile);
        TestAppFolder folder;
        folder.linkEngine();
        writeProfile(profile);
        RecordingMessageService messages;
        {
            CMainFrame frame;
            QVERIFY(frame.Create());
            frame.InitialUpdateAllViews();
            frame.show();
            QCoreApplication::processEvents();
            QCOMPARE(frame.windowTitle(), CMainFrame::ModeTitle(false) + CMainFrame::SimulatedTitleSuffix());
            QVERIFY(frame.findChild<QToolBar*>() != nullptr);
            frame.OnApplicationLook(217);
            QVERIFY(frame.close());
        }
        QCOMPARE(messages.texts(), QStringList());

        // What the run saved is there for the next one.
        CMainFrame next;
        QCOMPARE(next.GetAppLook(), 217);
    }
};

QTEST_MAIN(TestFaultRegistry)
#include "tst_fault_registry.moc"
