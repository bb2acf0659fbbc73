/*
 * Exercises the user guide from the stored setting to the printed page: how a setting becomes a
 * path, how the view opens and reopens the document, and which guide a first start names for the
 * system language. Tests of the view first make an application folder, put the settings and guide
 * pages in it, and only then build a Station and a pane on it. They call OnInitialUpdate
 * themselves and read the outcome from the view, the settings file and the recorded messages,
 * which must stay empty even when a guide is missing. The last tests run on the guides that the
 * build put in the program folder.
 */
#include "core/ProfileFile.h"
#include "session/Station.h"
#include "support/TestSupport.h"
#include "workinfo/CUserGuidePane.h"
#include "workinfo/UserGuidePath.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTextDocument>

#include <algorithm>
#include <memory>

namespace {

// Replaces the whole content, so a second call on the same path leaves no tail of a longer first
// page. The file is closed when the function returns, so the view can read it straight afterwards.
bool wroteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A failed write returns -1 and a partial one a smaller count, so both give false.
    return file.write(bytes) == bytes.size();
}

// The user-guide pane on a Station over a fresh application folder whose settings name the guide.
struct Fixture {
    // A null setting writes nothing, which is how a test asks for no stored guide; an empty but
    // non-null string would write the key with an empty value. The pane is made in the body, after
    // the setting has been stored.
    explicit Fixture(const QString& guideSetting)
    {
        if (!guideSetting.isNull())
            ProfileFile::writeText(folder.filePath(QStringLiteral("Tessellwright.ini")),
                                   QStringLiteral("UserGuide_Setting"), QStringLiteral("UserGuideDoc"), guideSetting);
        pane = std::make_unique<CUserGuidePane>(station, QStringLiteral("UserGuide"));
    }
    CUserGuideView* view() const { return pane->view(); }

    // The order of these members matters. The folder and the message recorder exist before the
    // Station is built, and destruction runs backwards, so the pane goes before the Station it
    // refers to and the folder goes last.
    TestAppFolder folder;
    RecordingMessageService messages;
    Station station;
    std::unique_ptr<CUserGuidePane> pane;
};

} // namespace

// Qt Test runs each private slot as a test and repeats one that has a matching _data slot for each
// of its rows. No test relies on what another one left behind.
class TestUserGuide : public QObject {
    Q_OBJECT
private slots:
    // A leading slash or a drive letter makes the setting absolute and it is kept as it stands;
    // other non-empty text goes below the application folder. The colon counts only as the second
    // character: "D:\Docs\Guide.htm" has it there, "Doc:Guide.htm" has it fourth and is treated as
    // relative.
    void guidePathRule_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("expected"); // "APP" stands for the application folder
        QTest::newRow("file name") << QStringLiteral("Guide.htm") << QStringLiteral("APP/Guide.htm");
        QTest::newRow("relative path") << QStringLiteral("Doc/Guide.htm") << QStringLiteral("APP/Doc/Guide.htm");
        QTest::newRow("absolute path") << QStringLiteral("/opt/x/Guide.htm") << QStringLiteral("/opt/x/Guide.htm");
        QTest::newRow("drive letter") << QStringLiteral("D:\\Docs\\Guide.htm") << QStringLiteral("D:\\Docs\\Guide.htm");
        // The guide is a file, so a web address gets no special treatment and becomes a relative
        // path like other text.
        QTest::newRow("web address") << QStringLiteral("http://example.com/Guide.htm")
                                     << QStringLiteral("APP/http://example.com/Guide.htm");
        QTest::newRow("colon further in") << QStringLiteral("Doc:Guide.htm") << QStringLiteral("APP/Doc:Guide.htm");
        // Nothing set must give nothing back, not the application folder itself.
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
        // QFile does not create missing directories, so Doc has to exist before the page is
        // written.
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
        // The path is the same as before, so a view that skipped loading an unchanged source would
        // still show the first edition here.
        f.view()->OnInitialUpdate();
        QVERIFY(view->toPlainText().contains(QStringLiteral("Second edition")));

        // A setting emptied meanwhile leaves the guide where it was.
        ProfileFile::writeText(f.folder.filePath(QStringLiteral("Tessellwright.ini")),
                               QStringLiteral("UserGuide_Setting"), QStringLiteral("UserGuideDoc"), QString());
        // The setting is read again on each update, but an empty one does not close the guide:
        // path and text both stay, and no message is asked for.
        f.view()->OnInitialUpdate();
        QCOMPARE(view->GetDocumentPath(), guide);
        QVERIFY(view->toPlainText().contains(QStringLiteral("Second edition")));
        QVERIFY(f.messages.requests().isEmpty());
    }

    // Each case has its own block, so the first fixture, its folder and recorder included, is gone
    // before the second is built.
    void missingSettingOrDocumentShowsNoMessage()
    {
        {
            // The braces are needed: with round brackets this line would declare a function
            // instead of an object.
            Fixture f{QString()};
            f.view()->OnInitialUpdate();
            QCOMPARE(f.view()->GetDocumentPath(), QString());
            QCOMPARE(f.view()->toPlainText(), QString());
            QVERIFY(f.messages.requests().isEmpty());
        }
        {
            Fixture f(QStringLiteral("NoSuchGuide.htm"));
            f.view()->OnInitialUpdate();
            // The path is kept although no such file exists, so the view can name what it looked
            // for.
            QCOMPARE(f.view()->GetDocumentPath(), f.folder.filePath(QStringLiteral("NoSuchGuide.htm")));
            // Only the view itself says so.
            QVERIFY(f.view()->toPlainText().contains(QStringLiteral("NoSuchGuide.htm")));
            QVERIFY(f.messages.requests().isEmpty());
        }
    }

    void printCommandPrintsTheShownDocument()
    {
        // No guide is named and OnInitialUpdate is not called; the text is put straight into the
        // view, because printing has to work on whatever is shown.
        Fixture f{QString()};
        CUserGuideView* view = f.view();
        view->setHtml(QStringLiteral("<p>Shown guide</p>"));
        QAction* print = view->GetPrintAction();
        QCOMPARE(print->shortcut(), QKeySequence(QKeySequence::Print));
        // The standard key is looked up per platform, so this second comparison pins down the
        // actual keys.
        QCOMPARE(print->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
        // With this context the shortcut works only while the view or one of its children has the
        // focus. That also requires the action to be added to the view, which the next check
        // covers.
        QCOMPARE(print->shortcutContext(), Qt::WidgetWithChildrenShortcut);
        QVERIFY(view->actions().contains(print));
        QList<QTextDocument*> printed;
        // The route receives the document in place of a printer, so the test can check that it is
        // the view's own document and not a copy.
        view->SetPrintRoute([&printed](QTextDocument* document) { printed.append(document); });
        print->trigger();
        QCOMPARE(printed.size(), 1);
        QCOMPARE(printed.first(), view->document());
        QCOMPARE(printed.first()->toPlainText(), QStringLiteral("Shown guide"));

        // The key reaches the guide while it has the focus.
        f.pane->show();
        // Shortcuts are matched in the active window only, and activation comes some time after
        // show, so the wait has to precede the focus and the key press.
        QVERIFY(QTest::qWaitForWindowActive(f.pane.get()));
        view->setFocus();
        QTest::keyClick(view, Qt::Key_P, Qt::ControlModifier);
        // One entry came from the trigger above, so two means that the key ran the action exactly
        // once.
        QCOMPARE(printed.size(), 2);
    }

    // Which guide a start names, from what the settings file holds, the system's language and
    // the guides the program folder holds. "-" in "stored" means no settings file at all.
    void firstStartNamesTheGuideInTheSystemLanguage_data()
    {
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("guides");
        QTest::addColumn<QString>("expected"); // the setting afterwards, null for no key
        const QStringList both{QStringLiteral("guide/index.html"), QStringLiteral("guide/zh_CN/index.html")};
        const QString english = QStringLiteral("guide/index.html");
        const QString chinese = QStringLiteral("guide/zh_CN/index.html");
        QTest::newRow("Chinese, no file") << QByteArray("zh_CN.UTF-8") << QStringLiteral("-") << both << chinese;
        QTest::newRow("English, no file") << QByteArray("en_US.UTF-8") << QStringLiteral("-") << both << english;
        QTest::newRow("Taiwan is not Chinese here")
            << QByteArray("zh_TW.UTF-8") << QStringLiteral("-") << both << english;
        // A null "stored" gives a settings file that has the section but not the key, which counts
        // as a first start just like no file.
        QTest::newRow("Chinese, no key yet") << QByteArray("zh_CN.UTF-8") << QString() << both << chinese;
        // The language only states a preference: if its guide is not in the folder, the English
        // one is named.
        QTest::newRow("Chinese guide not installed")
            << QByteArray("zh_CN.UTF-8") << QStringLiteral("-") << QStringList{english} << english;
        // With no guide to name, no key is written, so a later start can still choose.
        QTest::newRow("no guide installed")
            << QByteArray("zh_CN.UTF-8") << QStringLiteral("-") << QStringList() << QString();
        QTest::newRow("engineer's choice kept")
            << QByteArray("zh_CN.UTF-8") << QStringLiteral("Own.htm") << both << QStringLiteral("Own.htm");
        QTest::newRow("English choice kept on a Chinese system")
            << QByteArray("zh_CN.UTF-8") << english << both << english;
        // A key that is present with an empty value is a choice too and must not be filled in.
        QTest::newRow("empty value kept")
            << QByteArray("zh_CN.UTF-8") << QStringLiteral("") << both << QStringLiteral("");
    }
    void firstStartNamesTheGuideInTheSystemLanguage()
    {
        QFETCH(QByteArray, lang);
        QFETCH(QString, stored);
        QFETCH(QStringList, guides);
        QFETCH(QString, expected);
        const QByteArray oldAll = qgetenv("LC_ALL");
        qputenv("LC_ALL", lang);
        // A failing check returns from the test at once, so only a guard brings the variable back
        // on each way out. If it was unset before, it comes back empty, which POSIX treats the
        // same way.
        const auto restore = qScopeGuard([&oldAll] { qputenv("LC_ALL", oldAll); });

        TestAppFolder folder;
        folder.linkEngine();
        for (const QString& guide : guides) {
            QVERIFY(QDir(folder.path()).mkpath(QFileInfo(folder.filePath(guide)).path()));
            // Each page contains its own relative path, so the text shown later tells which guide
            // was opened.
            QVERIFY(wroteFile(folder.filePath(guide), "<html><body><p>" + guide.toUtf8() + "</p></body></html>"));
        }
        const QString settings = folder.filePath(QStringLiteral("Tessellwright.ini"));
        const QString section = QStringLiteral("UserGuide_Setting");
        const QString key = QStringLiteral("UserGuideDoc");
        // Null has to be tested first, since it also differs from "-" and would otherwise be
        // written as an empty value.
        if (stored.isNull())
            QVERIFY(wroteFile(settings, "[UserGuide_Setting]\nOther=1\n"));
        else if (stored != QLatin1String("-"))
            QVERIFY(ProfileFile::writeText(settings, section, key, stored));
        RecordingMessageService messages;
        Station station;
        CUserGuidePane pane(station, QStringLiteral("UserGuide"));
        CUserGuideView* view = pane.view();
        view->OnInitialUpdate();

        const auto entries = ProfileFile::readSection(settings, section);
        const auto found =
            std::find_if(entries.begin(), entries.end(), [&key](const auto& entry) { return entry.first == key; });
        // A null and an empty QString compare equal, so this check cannot tell a missing key from
        // an empty value; the one with "(none)" at the end of the test does.
        QCOMPARE(found == entries.end() ? QString() : found->second, expected);
        // Covers both the missing key and the kept empty value: in either case the view opens
        // nothing.
        if (expected.isEmpty()) {
            QCOMPARE(view->GetDocumentPath(), QString());
        } else {
            QCOMPARE(view->GetDocumentPath(), folder.filePath(expected));
            // "Own.htm" is never created here, so for that row only the path can be checked.
            if (guides.contains(expected))
                QCOMPARE(view->toPlainText(), expected);
        }
        // Once named, the guide stays, whatever the language of a later start.
        qputenv("LC_ALL", "en_US.UTF-8");
        view->OnInitialUpdate();
        // The default "(none)" is returned only when the key is absent, so a row expecting null
        // proves that the second update wrote nothing either.
        QCOMPARE(ProfileFile::readText(settings, section, key, QStringLiteral("(none)")),
                 expected.isNull() ? QStringLiteral("(none)") : expected);
        QVERIFY(messages.requests().isEmpty());
    }

    // A chapter written into one guide only leaves the other language's readers without it, and
    // a link to a section that was renamed drops the reader at the top of the page.
    void bothGuidesHaveTheSameSectionsAndEveryLinkLands()
    {
        // Finds an anchor only when name is the first attribute of the tag; the link pattern below
        // takes only targets within the same page.
        static const QRegularExpression anchor(QStringLiteral("<a name=\"([^\"]+)\""));
        static const QRegularExpression link(QStringLiteral("href=\"#([^\"]+)\""));
        QList<QStringList> sections;
        for (const char* page : {"/guide/index.html", "/guide/zh_CN/index.html"}) {
            const QString html = QString::fromUtf8(readAll(QStringLiteral(TW_BIN_DIR) + QLatin1String(page)));
            // Without this check two unreadable pages would give two empty lists, which compare
            // equal.
            QVERIFY2(!html.isEmpty(), page);
            QStringList names;
            for (const QRegularExpressionMatch& match : anchor.globalMatch(html))
                names.append(match.captured(1));
            // Links are checked after all anchors of the page have been gathered, so a link may
            // point forward to a later section.
            for (const QRegularExpressionMatch& match : link.globalMatch(html))
                QVERIFY2(names.contains(match.captured(1)),
                         qPrintable(QLatin1String(page) + QStringLiteral(": #") + match.captured(1)));
            sections.append(names);
        }
        // Compares names, order and number, so the anchors must not be translated along with the
        // headings.
        QCOMPARE(sections.at(1), sections.at(0));
    }

    void builtGuidesAreCompleteAndShownOnAFirstStart_data()
    {
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("page");
        // Relative to the directory of the page itself, which is why one guide goes down into
        // zh_CN and the other goes up.
        QTest::addColumn<QString>("otherPage"); // the other language's guide, linked from this one
        QTest::addColumn<QString>("text");
        QTest::newRow("English") << QByteArray("en_US.UTF-8") << QStringLiteral("guide/index.html")
                                 << QStringLiteral("zh_CN/index.html") << QStringLiteral("Starting and stopping");
        QTest::newRow("Chinese") << QByteArray("zh_CN.UTF-8") << QStringLiteral("guide/zh_CN/index.html")
                                 << QStringLiteral("../index.html") << QStringLiteral("开始和停止");
    }
    void builtGuidesAreCompleteAndShownOnAFirstStart()
    {
        QFETCH(QByteArray, lang);
        QFETCH(QString, page);
        QFETCH(QString, otherPage);
        QFETCH(QString, text);
        const QString built = QStringLiteral(TW_BIN_DIR "/") + page;
        const QString html = QString::fromUtf8(readAll(built));
        QVERIFY2(!html.isEmpty(), "the build did not copy the guide");
        // Every picture the guide shows was copied with it.
        const QRegularExpression image(QStringLiteral("<img[^>]*src=\"([^\"]+)\""));
        int pictures = 0;
        for (const QRegularExpressionMatch& match : image.globalMatch(html)) {
            ++pictures;
            // Picture sources are resolved from the page's own directory, as a browser does.
            QVERIFY2(QFileInfo::exists(QFileInfo(built).dir().filePath(match.captured(1))),
                     qPrintable(match.captured(1)));
        }
        // If the pattern stopped matching, the loop would check nothing and pass, so at least one
        // picture is required.
        QVERIFY(pictures > 0);
        QVERIFY2(html.contains(QStringLiteral("href=\"") + otherPage + QLatin1Char('"')), qPrintable(otherPage));

        // A first start: no settings file yet, the built guides in the program folder.
        const QByteArray oldAll = qgetenv("LC_ALL");
        qputenv("LC_ALL", lang);
        const auto restore = qScopeGuard([&oldAll] { qputenv("LC_ALL", oldAll); });
        TestAppFolder folder;
        // Has to be in place before the view's first update, which looks for installed guides
        // under this name.
        folder.link(QStringLiteral(TW_BIN_DIR "/guide"), QStringLiteral("guide"));
        RecordingMessageService messages;
        Station station;
        CUserGuidePane pane(station, QStringLiteral("UserGuide"));
        CUserGuideView* view = pane.view();
        view->OnInitialUpdate();
        QCOMPARE(view->GetDocumentPath(), folder.filePath(page));
        QVERIFY(view->toPlainText().contains(text));
        QVERIFY(messages.requests().isEmpty());
    }
};

// Provides main with the application object that widgets need. The moc file included after it is
// required because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestUserGuide)
#include "tst_userguide.moc"
