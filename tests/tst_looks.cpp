/*
 * Pins the application looks numbered 210 to 218 on two levels: the description that Looks gives
 * for a number, and what a live CMainFrame makes of it. The table tests fix the descriptions, and
 * the frame tests then use Looks::describe as their expected value. A chosen number passes from
 * one frame to the next through QSettings, which the tests read and write with objects of their
 * own, so init empties that store before each test. Style and palette are read from the whole
 * QApplication, while the style sheet is read from the frame.
 */
#include "app/CAboutDlg.h"
#include "app/CMainFrame.h"
#include "app/Looks.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QTest>

#include <memory>

namespace {

// QSettings can be neither copied nor moved, so the returned object is built directly in the
// caller. Objects for the same store within one process see each other's changes at once, which is
// why a fresh one per call is enough to read what the frame has just written.
QSettings profile()
{
    return QSettings(CMainFrame::ProfileOrganization(), CMainFrame::ProfileApplication());
}

// An absent key gives an invalid QVariant, whose toInt() would be 0, so a test that must tell
// "nothing stored" from a number asks isValid() first.
QVariant storedLook()
{
    return profile().value(QStringLiteral("Workspace/ApplicationLook"));
}

// The look commands that carry the radio mark.
QList<int> markedLooks(const CMainFrame& frame)
{
    QList<int> marked;
    // A number whose action is not found is passed over like an unchecked one. An empty list
    // therefore means no mark, and two entries would mean the marks are not exclusive.
    for (int id = 210; id <= 218; ++id) {
        auto* action = frame.findChild<QAction*>(QStringLiteral("command%1Action").arg(id));
        if (action != nullptr && action->isChecked())
            marked.append(id);
    }
    return marked;
}

// The application shows exactly this look now.
void verifyShows(const CMainFrame& frame, const LookDescription& look)
{
    // Both names are lowered because Qt matches style names without regard to case. A failed
    // QCOMPARE leaves only this helper: the test is recorded as failed, but the calling test
    // function runs on.
    QCOMPARE(QApplication::style()->name().toLower(), look.styleName.toLower());
    QCOMPARE(QApplication::palette().color(QPalette::Window), look.palette.color(QPalette::Window));
    QCOMPARE(QApplication::palette().color(QPalette::Highlight), look.palette.color(QPalette::Highlight));
    QCOMPARE(frame.styleSheet(), look.styleSheet);
}

// Records what the cursor was while the frame's look changed under it.
class StyleChangeCursorProbe : public QObject {
public:
    // One entry for each style or palette event, in order of arrival. An empty list means that no
    // such event came, so a test must check for that before it loops over the entries.
    QList<Qt::CursorShape> shapes;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
            // No override cursor is noted as an arrow instead of being left out, so a change made
            // outside the wait cursor's span shows up as a wrong entry.
            const QCursor* cursor = QApplication::overrideCursor();
            shapes.append(cursor != nullptr ? cursor->shape() : Qt::ArrowCursor);
        }
        // The base class answers false, so the event still reaches the frame and the look really
        // changes.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TestLooks : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row, so rows cannot
    // hand a stored look to one another either.
    void init() { profile().clear(); }

    void everyLookIsItsOwn()
    {
        QSet<QString> seen;
        for (int id = Looks::kFirstLook; id <= Looks::kLastLook; ++id) {
            // Blue is passed for each number, yet 215 to 218 must still come out different. Inside
            // the range the number alone has to settle the colour.
            const LookDescription look = Looks::describe(id, Office2007Colour::Blue);
            QVERIFY(look.inRange);
            QVERIFY(!look.styleName.isEmpty());
            // Two looks may share a style or a window colour, as long as the three parts joined
            // together differ.
            const QString key = look.styleName + look.palette.color(QPalette::Window).name() + look.styleSheet;
            QVERIFY2(!seen.contains(key), qPrintable(QStringLiteral("look %1 repeats another").arg(id)));
            seen.insert(key);
        }
        // The classic look sits on the plain Windows style where Qt has it.
        QCOMPARE(Looks::describe(210, Office2007Colour::Blue).styleName, QStringLiteral("Windows"));
    }

    void lookTable_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("menuText");
        QTest::addColumn<int>("family");
        QTest::addColumn<bool>("smartDocking");
        // The enum goes in as an int because the streamed type must match the type the column was
        // declared with. The row takes its name from the number, such as "210".
        const auto row = [](int id, const char* text, LookFamily family, bool smart) {
            QTest::addRow("%d", id) << id << QString::fromLatin1(text) << int(family) << smart;
        };
        row(210, "Windows &2000", LookFamily::Windows2000, false);
        row(211, "Office &XP", LookFamily::OfficeXP, false);
        row(212, "&Windows XP", LookFamily::WindowsXP, false);
        row(213, "Office 200&3", LookFamily::Office2003, true);
        row(214, "Visual Studio.NET 200&5", LookFamily::VisualStudio2005, true);
        row(215, "&Blue Style", LookFamily::Office2007, true);
        row(216, "B&lack Style", LookFamily::Office2007, true);
        row(217, "&Silver Style", LookFamily::Office2007, true);
        row(218, "&Aqua Style", LookFamily::Office2007, true);
    }
    void lookTable()
    {
        QFETCH(int, id);
        // QTEST fetches the expected value from the named column itself, so only the id needs a
        // QFETCH.
        QTEST(Looks::menuText(id), "menuText");
        const LookDescription look = Looks::describe(id, Office2007Colour::Blue);
        QTEST(int(look.family), "family");
        QTEST(look.smartDocking, "smartDocking");
    }

    void numbersOutsideTheRangeTakeTheCurrentOffice2007Colour_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("colour");
        QTest::addColumn<int>("sameAs");
        QTest::newRow("219 while blue") << 219 << int(Office2007Colour::Blue) << 215;
        QTest::newRow("219 while black") << 219 << int(Office2007Colour::Black) << 216;
        QTest::newRow("209 while silver") << 209 << int(Office2007Colour::Silver) << 217;
        QTest::newRow("0 while aqua") << 0 << int(Office2007Colour::Aqua) << 218;
    }
    void numbersOutsideTheRangeTakeTheCurrentOffice2007Colour()
    {
        QFETCH(int, id);
        QFETCH(int, colour);
        QFETCH(int, sameAs);
        const LookDescription look = Looks::describe(id, Office2007Colour(colour));
        // The expected side uses a number inside the range. For 219 with Black it describes 216,
        // and window colour and style sheet must agree although Blue is passed here.
        const LookDescription expected = Looks::describe(sameAs, Office2007Colour::Blue);
        QVERIFY(!look.inRange);
        // The number is handed back as it came and is not replaced by the look it borrows: 219
        // stays 219.
        QCOMPARE(look.id, id);
        QCOMPARE(look.family, LookFamily::Office2007);
        QVERIFY(look.smartDocking);
        QCOMPARE(look.palette.color(QPalette::Window), expected.palette.color(QPalette::Window));
        QCOMPARE(look.styleSheet, expected.styleSheet);
        QCOMPARE(Looks::menuText(id), QString());
    }

    void firstStartWithoutProfileGives214()
    {
        // Folder and message service are declared before the frame, so they are destroyed after it
        // and are still there while it shuts down.
        TestAppFolder folder;
        folder.linkEngine();
        RecordingMessageService messages;
        // Proves that the profile is really empty; otherwise 214 could come from an earlier run
        // instead of from the default.
        QVERIFY(!storedLook().isValid());
        CMainFrame frame;
        QVERIFY(frame.Create());
        QCOMPARE(frame.GetAppLook(), 214);
        QCOMPARE(markedLooks(frame), QList<int>{214});
        QCOMPARE(storedLook().toInt(), 214);
        verifyShows(frame, Looks::describe(214, Office2007Colour::Blue));
        // The marks are radio marks: one exclusive group for the whole range.
        auto* group = frame.findChild<QActionGroup*>(QStringLiteral("applicationLookGroup"));
        QVERIFY(group != nullptr);
        QVERIFY(group->isExclusive());
        // One action for each number from 210 to 218, which makes 218 - 210 + 1 = 9.
        QCOMPARE(group->actions().size(), 9);
        QVERIFY(messages.requests().isEmpty());
    }

    void storedNumberOutsideTheRangeGivesOffice2007WithoutMark()
    {
        TestAppFolder folder;
        folder.linkEngine();
        RecordingMessageService messages;
        // The colour the Office 2007 look had when the profile's number came along.
        {
            CMainFrame frame;
            QVERIFY(frame.Create());
            frame.OnApplicationLook(216);
        }
        // Set once the first frame is gone, so nothing that frame stores can replace it. The
        // profile then holds 219, while the colour last chosen is the one of 216.
        profile().setValue(QStringLiteral("Workspace/ApplicationLook"), 219);
        CMainFrame frame;
        QVERIFY(frame.Create());
        QCOMPARE(frame.GetAppLook(), 219);
        QCOMPARE(markedLooks(frame), QList<int>());
        verifyShows(frame, Looks::describe(216, Office2007Colour::Blue));
        // Written back once at the start, unchanged.
        QCOMPARE(storedLook().toInt(), 219);

        // Opening the menu does not put a mark back.
        auto* menu = frame.findChild<QMenu*>(QStringLiteral("applicationLookMenu"));
        QVERIFY(menu != nullptr);
        // The signal is sent by hand, which runs whatever is connected to it without a popup that
        // would wait for input.
        emit menu->aboutToShow();
        QCOMPARE(markedLooks(frame), QList<int>());
    }

    void chosenLookSurvivesARestart()
    {
        TestAppFolder folder;
        folder.linkEngine();
        RecordingMessageService messages;
        {
            CMainFrame frame;
            QVERIFY(frame.Create());
            auto* officeXP = frame.findChild<QAction*>(QStringLiteral("command211Action"));
            QVERIFY(officeXP != nullptr);
            QCOMPARE(officeXP->text(), QStringLiteral("Office &XP"));
            officeXP->trigger();
            QCOMPARE(frame.GetAppLook(), 211);
            QCOMPARE(markedLooks(frame), QList<int>{211});
            // Written at the change, not only at shutdown.
            QCOMPARE(storedLook().toInt(), 211);
            verifyShows(frame, Looks::describe(211, Office2007Colour::Blue));

            // Choosing the marked look again keeps its mark.
            officeXP->trigger();
            QCOMPARE(markedLooks(frame), QList<int>{211});
        }
        CMainFrame frame;
        // Checked before Create(): the constructor already knows the stored number, and Create()
        // then sets the mark and shows the look.
        QCOMPARE(frame.GetAppLook(), 211);
        QVERIFY(frame.Create());
        QCOMPARE(markedLooks(frame), QList<int>{211});
        verifyShows(frame, Looks::describe(211, Office2007Colour::Blue));
    }

    void changingTheLookShowsTheWaitCursorAndRepaintsTheFrame()
    {
        TestAppFolder folder;
        folder.linkEngine();
        RecordingMessageService messages;
        CMainFrame frame;
        QVERIFY(frame.Create());
        frame.show();
        // A window that is not exposed gets no paint events, so the count below would stay at
        // zero.
        QVERIFY(QTest::qWaitForWindowExposed(&frame));

        StyleChangeCursorProbe probe;
        // Installed after the frame is up, so the style changes of start-up are not recorded.
        frame.installEventFilter(&probe);
        int statusBarPaints = 0;
        struct PaintCounter : QObject {
            int* count;
            explicit PaintCounter(int* c) : count(c) {}
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint)
                    ++*count;
                // False lets the status bar go on and paint itself.
                return false;
            }
        } counter(&statusBarPaints);
        frame.statusBar()->installEventFilter(&counter);

        // No event loop runs between this call and the check. A repaint that was merely scheduled
        // with update() would leave the count at 0.
        frame.OnApplicationLook(210);
        // Painted before the call returns, not at some later paint.
        QVERIFY(statusBarPaints > 0);
        QVERIFY(!probe.shapes.isEmpty());
        for (Qt::CursorShape shape : probe.shapes)
            QCOMPARE(shape, Qt::WaitCursor);
        // The override cursor is a stack, so each one set during the change must have been taken
        // off again.
        QVERIFY(QApplication::overrideCursor() == nullptr);
        verifyShows(frame, Looks::describe(210, Office2007Colour::Blue));
    }

    void aboutBox()
    {
        CAboutDlg dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("About Tessellwright"));
        auto* version = dialog.findChild<QLabel*>(QStringLiteral("aboutVersionLabel"));
        QVERIFY(version != nullptr);
        QCOMPARE(version->text(), QStringLiteral("Tessellwright, Version 1.7.1.0"));
        auto* icon = dialog.findChild<QLabel*>(QStringLiteral("aboutIconLabel"));
        QVERIFY(icon != nullptr);
        QVERIFY(!icon->pixmap().isNull());
        auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("aboutButtonBox"));
        QVERIFY(buttons != nullptr);
        QCOMPARE(buttons->buttons().size(), 1);
        QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
        QVERIFY(ok != nullptr);
        // Shown without exec(), which would block here until somebody closed the box.
        dialog.show();
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        // click() emits its signals before it returns, so the spy can be read without waiting.
        ok->click();
        QCOMPARE(accepted.size(), 1);
        QVERIFY(dialog.isHidden());
    }
};

QTEST_MAIN(TestLooks)
#include "tst_looks.moc"
