#include "core/ProfileFile.h"
#include "core/Station.h"
#include "support/TestSupport.h"
#include "workinfo/CUserGuidePane.h"
#include "workinfo/UserGuidePath.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocument>

#include <memory>

namespace {

bool wroteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

// The user-guide pane on a Station over a fresh application folder whose settings name the guide.
struct Fixture {
    explicit Fixture(const QString& guideSetting)
    {
        if (!guideSetting.isNull())
            ProfileFile::writeText(folder.filePath(QStringLiteral("Tessellwright.ini")),
                                   QStringLiteral("UserGuide_Setting"), QStringLiteral("UserGuideDoc"), guideSetting);
        pane = std::make_unique<CUserGuidePane>(station, QStringLiteral("UserGuide"));
    }
    CUserGuideView* view() const { return pane->view(); }

    TestAppFolder folder;
    RecordingMessageService messages;
    Station station;
    std::unique_ptr<CUserGuidePane> pane;
};

} // namespace

class TestUserGuide : public QObject {
    Q_OBJECT
private slots:
    void guidePathRule_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("expected"); // "APP" stands for the application folder
        QTest::newRow("file name") << QStringLiteral("Guide.htm") << QStringLiteral("APP/Guide.htm");
        QTest::newRow("relative path") << QStringLiteral("Doc/Guide.htm") << QStringLiteral("APP/Doc/Guide.htm");
        QTest::newRow("absolute path") << QStringLiteral("/opt/x/Guide.htm") << QStringLiteral("/opt/x/Guide.htm");
        QTest::newRow("drive letter") << QStringLiteral("D:\\Docs\\Guide.htm") << QStringLiteral("D:\\Docs\\Guide.htm");
        QTest::newRow("web address") << QStringLiteral("http://example.com/Guide.htm")
                                     << QStringLiteral("APP/http://example.com/Guide.htm");
        QTest::newRow("colon further in") << QStringLiteral("Doc:Guide.htm") << QStringLiteral("APP/Doc:Guide.htm");
        QTest::newRow("empty") << QString() << QString();
    }
    void guidePathRule()
    {
        QFETCH(QString, setting);
        QFETCH(QString, expected);
        const QString app = QStringLiteral("/srv/line 3/tw");
        QCOMPARE(UserGuidePath::resolve(setting, app), expected.replace(QStringLiteral("APP"), app));
    }

    void initialUpdateOpensTheNamedGuide()
    {
        Fixture f(QStringLiteral("Doc/Guide.htm"));
        QVERIFY(QDir(f.folder.path()).mkpath(QStringLiteral("Doc")));
        const QString guide = f.folder.filePath(QStringLiteral("Doc/Guide.htm"));
        QVERIFY(wroteFile(guide, "<html><body><h1>First edition</h1></body></html>"));
        f.view()->OnInitialUpdate();
        CUserGuideView* view = f.view();
        QCOMPARE(view->GetDocumentPath(), guide);
        QCOMPARE(view->source(), QUrl::fromLocalFile(guide));
        QVERIFY(view->toPlainText().contains(QStringLiteral("First edition")));

        // Each initial update (New, Open) opens the document afresh.
        QVERIFY(wroteFile(guide, "<html><body><h1>Second edition</h1></body></html>"));
        f.view()->OnInitialUpdate();
        QVERIFY(view->toPlainText().contains(QStringLiteral("Second edition")));

        // A setting emptied meanwhile leaves the guide where it was.
        ProfileFile::writeText(f.folder.filePath(QStringLiteral("Tessellwright.ini")),
                               QStringLiteral("UserGuide_Setting"), QStringLiteral("UserGuideDoc"), QString());
        f.view()->OnInitialUpdate();
        QCOMPARE(view->GetDocumentPath(), guide);
        QVERIFY(view->toPlainText().contains(QStringLiteral("Second edition")));
        QVERIFY(f.messages.requests().isEmpty());
    }

    void missingSettingOrDocumentShowsNoMessage()
    {
        {
            Fixture f{QString()};
            f.view()->OnInitialUpdate();
            QCOMPARE(f.view()->GetDocumentPath(), QString());
            QCOMPARE(f.view()->toPlainText(), QString());
            QVERIFY(f.messages.requests().isEmpty());
        }
        {
            Fixture f(QStringLiteral("NoSuchGuide.htm"));
            f.view()->OnInitialUpdate();
            QCOMPARE(f.view()->GetDocumentPath(), f.folder.filePath(QStringLiteral("NoSuchGuide.htm")));
            // Only the view itself says so.
            QVERIFY(f.view()->toPlainText().contains(QStringLiteral("NoSuchGuide.htm")));
            QVERIFY(f.messages.requests().isEmpty());
        }
    }

    void printCommandPrintsTheShownDocument()
    {
        Fixture f{QString()};
        CUserGuideView* view = f.view();
        view->setHtml(QStringLiteral("<p>Shown guide</p>"));
        QAction* print = view->GetPrintAction();
        QCOMPARE(print->shortcut(), QKeySequence(QKeySequence::Print));
        QCOMPARE(print->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
        QCOMPARE(print->shortcutContext(), Qt::WidgetWithChildrenShortcut);
        QVERIFY(view->actions().contains(print));
        QList<QTextDocument*> printed;
        view->SetPrintRoute([&printed](QTextDocument* document) { printed.append(document); });
        print->trigger();
        QCOMPARE(printed.size(), 1);
        QCOMPARE(printed.first(), view->document());
        QCOMPARE(printed.first()->toPlainText(), QStringLiteral("Shown guide"));

        // The key reaches the guide while it has the focus.
        f.pane->show();
        QVERIFY(QTest::qWaitForWindowActive(f.pane.get()));
        view->setFocus();
        QTest::keyClick(view, Qt::Key_P, Qt::ControlModifier);
        QCOMPARE(printed.size(), 2);
    }

    void firstStartSettingsAreWrittenOnlyWhenMissing()
    {
        QTemporaryDir bin;
        const QString settings = bin.filePath(QStringLiteral("Tessellwright.ini"));
        auto runScript = [&bin] {
            return QProcess::execute(QStringLiteral(TW_CMAKE_COMMAND),
                                     {QStringLiteral("-DTW_BIN_DIR=") + bin.path(), QStringLiteral("-P"),
                                      QStringLiteral(TW_SOURCE_DIR "/docs/guide/FirstStartSettings.cmake")});
        };
        QCOMPARE(runScript(), 0);
        QCOMPARE(readAll(settings), QByteArray("[UserGuide_Setting]\nUserGuideDoc=guide/index.html\n"));
        QCOMPARE(ProfileFile::readText(settings, QStringLiteral("UserGuide_Setting"), QStringLiteral("UserGuideDoc")),
                 QStringLiteral("guide/index.html"));

        const QByteArray own = "[Package_Setting]\nPackage_File=/data/p.zip\n";
        QVERIFY(wroteFile(settings, own));
        QCOMPARE(runScript(), 0);
        QCOMPARE(readAll(settings), own);
    }

    void builtGuideIsCompleteAndShownOnAFirstStart()
    {
        const QString built = QStringLiteral(TW_BIN_DIR "/guide");
        const QByteArray html = readAll(built + QStringLiteral("/index.html"));
        QVERIFY2(!html.isEmpty(), "the build did not copy the guide");
        // Every picture the guide shows was copied with it.
        const QRegularExpression image(QStringLiteral("<img[^>]*src=\"([^\"]+)\""));
        int pictures = 0;
        for (const QRegularExpressionMatch& match : image.globalMatch(QString::fromUtf8(html))) {
            ++pictures;
            QVERIFY2(QFile::exists(built + QLatin1Char('/') + match.captured(1)), qPrintable(match.captured(1)));
        }
        QVERIFY(pictures > 0);

        // The application folder as a first start leaves it: the guide and the settings file
        // that the build writes.
        TestAppFolder folder;
        folder.link(built, QStringLiteral("guide"));
        RecordingMessageService messages;
        QVERIFY(wroteFile(folder.filePath(QStringLiteral("Tessellwright.ini")),
                          "[UserGuide_Setting]\nUserGuideDoc=guide/index.html\n"));
        Station station;
        CUserGuidePane pane(station, QStringLiteral("UserGuide"));
        CUserGuideView* view = pane.view();
        view->OnInitialUpdate();
        QCOMPARE(view->GetDocumentPath(), folder.filePath(QStringLiteral("guide/index.html")));
        QVERIFY(view->toPlainText().contains(QStringLiteral("Start")));
        QVERIFY(messages.requests().isEmpty());
    }
};

QTEST_MAIN(TestUserGuide)
#include "tst_userguide.moc"
