/*
 * Drives the output pane through CLogWnd and through a bare COutputList, and checks what ends up
 * in the list and on disk. Lines go in through AddLine, which appends at once but moves the
 * selection only later, so checks on selection and scroll range wait with QTRY_COMPARE. Saving is
 * tested by queueing a path in a recording dialog service, calling OnSaveToFile, and comparing the
 * file's bytes and the messages shown. The recorders are never passed to the list, so they have to
 * exist before the call that should reach them.
 */
#include "core/AppPaths.h"
#include "logging/CLog.h"
#include "logging/CLogWnd.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Month, day, minute and second take two digits, hour and millisecond do not: this one is saved as
// "2013/05/07 9:04:05:7". The entry has a line break inside it, which is why one entry fills two
// lines of a saved file.
const QString kEntry = CLog::FormatEntry(QDateTime(QDate(2013, 5, 7), QTime(9, 4, 5, 7)), 3, QStringLiteral("msg"));

} // namespace

// QTest runs the private slots as tests in the order they are declared. A slot whose name ends in
// _data fills the table for the slot of the same name, which then runs once per row.
class TestOutputPane : public QObject {
    Q_OBJECT
private slots:
    void newestLineIsSelectedAndVisible()
    {
        CLogWnd pane(QStringLiteral("Output"));
        pane.resize(300, 120);
        pane.show();
        COutputList* list = pane.list();
        pane.AddLine(kEntry);
        QCOMPARE(list->item(0)->text(), kEntry);
        for (int i = 1; i < 100; ++i)
            pane.AddLine(QStringLiteral("line %1").arg(i));
        // Moves the selection away from the end, so that the next AddLine has to bring it back.
        // The list holds 100 entries here, and the newest lands at row 100.
        list->setCurrentRow(3);
        pane.AddLine(QStringLiteral("newest"));
        QCOMPARE(list->count(), 101);
        // Shown at the list's next turn, before it paints.
        QTRY_COMPARE(list->currentRow(), 100);
        QCOMPARE(list->selectedItems(), QList<QListWidgetItem*>{list->item(100)});
        QVERIFY(list->viewport()->rect().contains(list->visualItemRect(list->item(100))));
    }

    // A storm of entries must not fill memory through the pane: the oldest go, the newest stay.
    void unlimitedEntriesKeepOnlyTheNewest()
    {
        COutputList list;
        // The list may grow this far without losing anything: trimming starts only with the line
        // after it.
        const int total = COutputList::kMaxLines + COutputList::kTrimLines;
        for (int i = 0; i < total; ++i)
            list.AddLine(QString::number(i));
        QCOMPARE(list.count(), total);
        QCOMPARE(list.item(0)->text(), QStringLiteral("0"));
        // This line pushes the list over its limit, and kTrimLines entries go at once. What stays
        // is kMaxLines + kTrimLines + 1 - kTrimLines = kMaxLines + 1, and the first entry left is
        // the one numbered kTrimLines.
        list.AddLine(QStringLiteral("newest"));
        QCOMPARE(list.count(), COutputList::kMaxLines + 1);
        QCOMPARE(list.item(0)->text(), QString::number(COutputList::kTrimLines));
        QCOMPARE(list.item(list.count() - 1)->text(), QStringLiteral("newest"));
        QTRY_COMPARE(list.currentRow(), list.count() - 1);
    }

    // The horizontal extent follows the widest line ever added, plus 3, and never shrinks.
    void horizontalExtentNeverShrinks()
    {
        CLogWnd pane(QStringLiteral("Output"));
        pane.resize(200, 120);
        pane.show();
        COutputList* list = pane.list();
        QCOMPARE(list->HorizontalExtent(), 0);
        const QString wide = QStringLiteral("W").repeated(120);
        // Measured with the list's own font, so the expected width holds whichever font the
        // machine provides.
        const int widest = list->fontMetrics().horizontalAdvance(wide);
        pane.AddLine(QStringLiteral("short"));
        pane.AddLine(wide);
        // A narrow line after the wide one shows that the maximum is kept, not the width of the
        // last line.
        pane.AddLine(QStringLiteral("x"));
        QCOMPARE(list->WidestWidth(), widest);
        QCOMPARE(list->HorizontalExtent(), widest + 3);

        // Clearing removes the items but not the recorded width, so the short line added next
        // still gets the old extent.
        list->OnEditClear();
        QCOMPARE(list->count(), 0);
        pane.AddLine(QStringLiteral("y"));
        QCOMPARE(list->HorizontalExtent(), widest + 3);
        // The scroll range is the part of the extent that does not fit in the viewport. It is
        // brought up to date later than AddLine, hence the wait.
        QTRY_COMPARE(list->horizontalScrollBar()->maximum(), widest + 3 - list->viewport()->width());
        list->horizontalScrollBar()->setValue(list->horizontalScrollBar()->maximum());
        QCOMPARE(list->horizontalScrollBar()->value(), widest + 3 - list->viewport()->width());
    }

    void contextMenuClearsAndSaves()
    {
        COutputList list;
        // Declared after the list, so the menu is destroyed first, while the list its actions work
        // on still exists.
        std::unique_ptr<QMenu> menu(list.CreateContextMenu(nullptr));
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << action->text();
        QCOMPARE(texts, (QStringList{QStringLiteral("&Clear"), QStringLiteral("Save to File")}));

        list.AddLine(QStringLiteral("one"));
        menu->actions().at(0)->trigger();
        QCOMPARE(list.count(), 0);

        RecordingFileDialogService dialogs;
        // An empty answer stands for a cancelled dialog, so the action only leaves its request
        // behind to be examined.
        dialogs.answers.enqueue(QString());
        menu->actions().at(1)->trigger();
        QCOMPARE(dialogs.requests().size(), 1);
        const FileDialogRequest& request = dialogs.requests().first();
        QCOMPARE(request.owner, &list);
        QCOMPARE(request.title, QStringLiteral("Save Output"));
        QCOMPARE(request.initialPath, QString());
        QCOMPARE(request.filter, QStringLiteral("Text Files (*.txt)"));
        QCOMPARE(request.defaultSuffix, QStringLiteral("txt"));
        QVERIFY(request.confirmOverwrite);
    }

    void savesTextModeLines_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("log entry becomes two lines")
            << QStringList{kEntry} << QByteArray("[2013/05/07 9:04:05:7 \r\n] - Device: 3, msg\r\n");
        QTest::newRow("empty list empties the file") << QStringList{} << QByteArray();
        // Trimming works at the end of each line only: "  a \t\r\n" is saved as "  a" plus CR LF,
        // and an empty entry still yields a line end of its own.
        QTest::newRow("trailing white space removed, leading kept")
            << QStringList{QStringLiteral("  a \t\r\n"), QStringLiteral(""), QStringLiteral("b\v\f ")}
            << QByteArray("  a\r\n\r\nb\r\n");
        QTest::newRow("Latin-1 and Chinese")
            << QStringList{QStringLiteral("caf\u00e9 中")} << QByteArray("caf\xe9 \\u4E2D\r\n");
    }
    void savesTextModeLines()
    {
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.txt"));
        // Longer than any expected result, so old bytes would show at the end if saving did not
        // truncate the file. For the empty list, the file must shrink to nothing.
        writeFile(path, QByteArray(500, 'o'));
        COutputList list;
        for (const QString& line : lines)
            list.AddLine(line);
        RecordingFileDialogService dialogs;
        RecordingMessageService messages;
        dialogs.answers.enqueue(path);
        list.OnSaveToFile();
        QCOMPARE(readAll(path), bytes);
        QCOMPARE(messages.requests().size(), 0);
        QCOMPARE(list.count(), lines.size());
    }

    void cancelWritesAndShowsNothing()
    {
        QTemporaryDir dir;
        COutputList list;
        list.AddLine(QStringLiteral("one"));
        RecordingFileDialogService dialogs;
        RecordingMessageService messages;
        dialogs.answers.enqueue(QString());
        list.OnSaveToFile();
        QCOMPARE(dialogs.requests().size(), 1);
        QCOMPARE(messages.requests().size(), 0);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // A file that cannot be opened is reported and left as it was; the live log, which this
    // process holds, is one of them.
    void fileThatCannotBeOpenedIsReported_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing folder") << "missing/out.txt";
        QTest::newRow("read-only file") << "readonly.txt";
        QTest::newRow("the live log") << "Tessellwright.log";
    }
    void fileThatCannotBeOpenedIsReported()
    {
        QFETCH(QString, name);
        TestAppFolder folder;
        writeFile(folder.filePath(QStringLiteral("readonly.txt")), "old");
        QFile::setPermissions(folder.filePath(QStringLiteral("readonly.txt")), QFile::ReadOwner);
        // Creates the log before the save, so that the row naming the log file meets a file
        // already in use.
        CLog::GetInstance();
        const QString path = folder.filePath(name);
        const QByteArray before = readAll(path);

        COutputList list;
        list.AddLine(QStringLiteral("one"));
        RecordingFileDialogService dialogs;
        RecordingMessageService messages;
        dialogs.answers.enqueue(path);
        list.OnSaveToFile();
        // Comes before the checks because a failing QCOMPARE returns from the function at once,
        // and the log instance would then live on into the next row.
        CLog::ResetForTesting();

        QCOMPARE(messages.texts(), QStringList{QStringLiteral("Error opening file.")});
        QCOMPARE(readAll(path), before);
    }
};

QTEST_MAIN(TestOutputPane)
#include "tst_outputpane.moc"
