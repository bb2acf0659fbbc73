/*
 * Runs the package form and the device list together in one window and checks how they follow the
 * user, the system language and the settings file. The Form fixture prepares the application
 * folder in its constructor, and create() then builds the views, so a test can set up the
 * environment or settings in between. Clicks and key presses go to the real widgets, while file
 * dialogs and messages are answered by recorders. Starting a run is asynchronous: tests wait until
 * the session is no longer starting and only then ask whether it is running.
 */
#include "fixtures/package/PackageFixtures.h"
#include "monitor/CFileProcessView.h"
#include "monitor/CTessellwrightView.h"
#include "session/Station.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace PackageFixtures;

namespace {

// The package form over the recording engine libraries, wired as the main frame wires it: a
// Station with the instance-parameter block, and the device list as the engine's context, in
// one window.
class Form {
public:
    // The record path lies inside the application folder, so m_record can be set up only once app
    // exists. The order of declaration ensures this: app is the first member and m_record the
    // last.
    Form() : m_record("TW_RECORD_FILE", QFile::encodeName(app.filePath(QStringLiteral("record.txt"))))
    {
        app.link(QStringLiteral(TW_FIXTURE_DIR "/recording/libTallowgate.so"), QStringLiteral("libTallowgate.so"));
        app.link(QStringLiteral(TW_FIXTURE_DIR "/recording/libFerrowind.so"), QStringLiteral("libFerrowind.so"));
    }
    // Both views are constructed before either gets its OnInitialUpdate, and the parameters are
    // loaded before the session takes the station. Settings that a test wants the form to show
    // have to be written before this call.
    void create()
    {
        station.loadParams();
        frame = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(frame.get());
        session = std::make_unique<DownloadSession>(station);
        devices = new CTessellwrightView(*session, nullptr, frame.get());
        form = new CFileProcessView(*session, nullptr, frame.get());
        layout->addWidget(form);
        layout->addWidget(devices);
        form->OnInitialUpdate();
        devices->OnInitialUpdate();
    }
    // The members are destroyed after this in reverse order: the frame with its two views first,
    // then the session they refer to, then the station.
    ~Form() { close(); }
    // The main frame's shutdown order for these two views; runs once.
    void close()
    {
        form->OnDestroy();
        devices->OnDestroy();
    }
    // Looks the widget up by object name and gives null if none matches, so renaming a widget in
    // the view breaks the tests that use it.
    template <typename T> T* child(const char* name) const { return form->findChild<T*>(QLatin1String(name)); }
    QPushButton* start() const { return child<QPushButton>("startButton"); }
    QPushButton* browse() const { return child<QPushButton>("browseButton"); }
    QString shownPath() const { return child<QPlainTextEdit>("packagePathEdit")->toPlainText(); }
    QString settings() const { return app.filePath(QStringLiteral("Tessellwright.ini")); }
    QString stored(const char* key) const
    {
        return ProfileFile::readText(settings(), QStringLiteral("Package_Setting"), QLatin1String(key),
                                     QStringLiteral("<none>"));
    }

    TestAppFolder app;
    RecordingMessageService messages;
    RecordingFileDialogService dialogs;
    Station station;
    std::unique_ptr<DownloadSession> session;
    std::unique_ptr<QWidget> frame;
    // Plain pointers, because the frame is the parent of both views and deletes them.
    CTessellwrightView* devices = nullptr;
    CFileProcessView* form = nullptr;

private:
    ScopedEnv m_record;
};

} // namespace

class TestPackage : public QObject {
    Q_OBJECT
private slots:
    void freshFormWaitsForAPackage()
    {
        Form f;
        f.create();
        QVERIFY(!f.start()->isEnabled());
        QVERIFY(f.browse()->isEnabled());
        QVERIFY(f.child<QRadioButton>("blfRadioButton")->isChecked());
        QCOMPARE(f.shownPath(), QString());
        QVERIFY(!f.start()->icon().isNull());
        QVERIFY(!f.browse()->icon().isNull());
    }

    void captionsFollowTheSystemLanguage_data()
    {
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QStringList>("captions");
        QTest::newRow("en_US") << QByteArray("en_US.UTF-8")
                               << QStringList{QStringLiteral("Package Type"), QStringLiteral("BlfPackage"),
                                              QStringLiteral("FBFPackage")};
        // Traditional Chinese gets the English captions: only zh_CN is translated, so matching on
        // "zh" alone would fail this row.
        QTest::newRow("zh_TW") << QByteArray("zh_TW.UTF-8")
                               << QStringList{QStringLiteral("Package Type"), QStringLiteral("BlfPackage"),
                                              QStringLiteral("FBFPackage")};
        QTest::newRow("zh_CN") << QByteArray("zh_CN.UTF-8")
                               << QStringList{QStringLiteral("压缩包类型"), QStringLiteral("BLF文件压缩包"),
                                              QStringLiteral("FBF文件压缩包")};
    }
    void captionsFollowTheSystemLanguage()
    {
        QFETCH(QByteArray, lang);
        QFETCH(QStringList, captions);
        // Has to be in place before the views are built, as their captions are compared right
        // after create().
        ScopedEnv env("LANG", lang);
        Form f;
        f.create();
        QCOMPARE((QStringList{f.child<QGroupBox>("packageTypeGroupBox")->title(),
                              f.child<QRadioButton>("blfRadioButton")->text(),
                              f.child<QRadioButton>("fbfRadioButton")->text()}),
                 captions);
    }

    void browseAsksForAnExistingArchive()
    {
        Form f;
        f.create();
        // The file is never created. The form takes the path as the dialog returns it and enables
        // Start, leaving the check for existence to the dialog's mustExist flag. The blank and the
        // umlaut must survive the trip into the path field.
        const QString first = f.app.filePath(QStringLiteral("eins ü.zip"));
        f.dialogs.answers.enqueue(first);
        f.browse()->click();
        QCOMPARE(f.dialogs.requests().size(), 1);
        const FileDialogRequest& request = f.dialogs.requests().first();
        // No 7-Zip that reads RAR in this folder: the rar entry is not offered.
        QCOMPARE(request.filter,
                 QStringLiteral("Download package (*.zip);;Download package(*.7z);;Download package (*.tar)"));
        QVERIFY(request.mustExist);
        QCOMPARE(request.initialPath, QString());
        QCOMPARE(f.shownPath(), first);
        QVERIFY(f.start()->isEnabled());

        // Cancel changes nothing; the next dialog starts from the chosen package.
        f.dialogs.answers.enqueue(QString());
        f.browse()->click();
        QCOMPARE(f.dialogs.requests().last().initialPath, first);
        QCOMPARE(f.shownPath(), first);
        QVERIFY(f.start()->isEnabled());
        QCOMPARE(f.dialogs.unscripted, 0);
    }

    void f5PressesTheToggleWhereverTheFocusIs()
    {
        Form f;
        f.create();
        writeFile(f.app.filePath(QStringLiteral("fw.zip")), "fbf");
        f.dialogs.answers.enqueue(f.app.filePath(QStringLiteral("fw.zip")));
        f.browse()->click();
        f.child<QRadioButton>("fbfRadioButton")->click();
        f.frame->show();
        // The key presses rely on an active window, so the test waits for activation before
        // sending any.
        QApplication::setActiveWindow(f.frame.get());
        QVERIFY(QTest::qWaitForWindowActive(f.frame.get()));

        QTest::keyClick(f.child<QPlainTextEdit>("packagePathEdit"), Qt::Key_F5);
        // Ends when the start attempt is over, whether it worked or not, so running() has to be
        // checked separately.
        QTRY_VERIFY(!f.session->starting());
        QVERIFY(f.form->Run().running());
        QVERIFY(!f.browse()->isEnabled());
        // The second press goes to the other view, which has to lead to the same toggle. Stopping
        // is checked without waiting: the run must be over when the key press returns.
        QTest::keyClick(f.devices, Qt::Key_F5);
        QVERIFY(!f.form->Run().running());
        QVERIFY(f.browse()->isEnabled());
        QCOMPARE(f.messages.texts(), QStringList());
    }

    // A stored path is trusted until Start; the type changed during a run is what is saved.
    void settingsAreReadAtStartAndWrittenAtTheEnd()
    {
        Form f;
        const QString gone = f.app.filePath(QStringLiteral("no longer there.zip"));
        // Written before create(), which is when the form takes over the path and type. Type 1
        // selects the FBF button and type 0 the BLF button.
        ProfileFile::writeText(f.settings(), QStringLiteral("Package_Setting"), QStringLiteral("Package_File"), gone);
        ProfileFile::writeText(f.settings(), QStringLiteral("Package_Setting"), QStringLiteral("DownloadPackage_Type"),
                               QStringLiteral("1"));
        f.create();
        QCOMPARE(f.shownPath(), gone);
        QVERIFY(f.start()->isEnabled());
        QVERIFY(f.child<QRadioButton>("fbfRadioButton")->isChecked());
        QCOMPARE(f.messages.texts(), QStringList());

        // Back before Start: Start reads it.
        writeFile(gone, "fbf");
        f.start()->click();
        QTRY_VERIFY(!f.session->starting());
        QVERIFY(f.form->Run().running());
        // Changing the type during a run is allowed and must not end the run.
        f.child<QRadioButton>("blfRadioButton")->click();
        QVERIFY(f.form->Run().running());
        // Closes while the run is still active. The path and the newly chosen type must reach the
        // settings file even so.
        f.close();
        QCOMPARE(f.stored("Package_File"), gone);
        QCOMPARE(f.stored("DownloadPackage_Type"), QStringLiteral("0"));
    }
};

QTEST_MAIN(TestPackage)
#include "tst_package.moc"
