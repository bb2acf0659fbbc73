/*
 * Checks the work-information table from the parser of platform files up to the complete view.
 * Rows 0 to 6 are fixed: headings, user, station, product and totals; pairs from a platform file
 * start at row 7, and the table grows when they need more room. Totals and platform files reach
 * the view as Qt events, while station and product are read from the settings in OnInitialUpdate
 * and written back in OnDestroy, so both calls and their order matter. Tests that depend on the
 * language set LANG before they build the view.
 */
#include "core/ProfileFile.h"
#include "core/WorkInfoRules.h"
#include "session/Station.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "workinfo/CGridCtrl.h"
#include "workinfo/CWorkInfoView.h"
#include "workinfo/PlatformInfoFile.h"
#include "workinfo/WorkInfoEvents.h"

#include <QFile>
#include <QLabel>
#include <QStyle>
#include <QTest>

#include <memory>

namespace {

// Returns the path so that a call can be nested in the one that reads the file, or a null string
// if the file cannot be opened. The file is closed on return, so its content is complete for the
// reader.
QString writtenFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(bytes);
    return path;
}

// Numbers the lines from 1, as in "key1 = value 1". The blanks around the equals sign are left for
// the reader to trim, and the prefix lets a test tell the pairs of two files apart.
QByteArray pairsFile(int count, const char* prefix = "key")
{
    QByteArray bytes;
    for (int i = 1; i <= count; ++i)
        bytes += QByteArray(prefix) + QByteArray::number(i) + " = value " + QByteArray::number(i) + "\n";
    return bytes;
}

// A Station and a work-information view of a chosen size built on it.
struct Fixture {
    // The size is set before OnInitialUpdate because the number of rows is derived from the height
    // at that point. A test that changes the language has to do so before this constructor runs.
    explicit Fixture(int height = 200, int width = 260)
    {
        view = std::make_unique<CWorkInfoView>(station);
        view->resize(width, height);
        view->OnInitialUpdate();
        // Shown, so that a resize reaches the view at once, as it does in the frame.
        view->show();
    }
    // Asks the view each time, since the pointer becomes null after OnDestroy.
    CGridCtrl* grid() const { return view->GetGrid(); }
    // The grid returns an empty string for a cell outside the table too, so comparing with
    // QString() does not prove that the row exists. Not to be called after OnDestroy.
    QString cell(int row, int column) const { return grid()->GetItemText(row, column); }
    // sendEvent runs the handler before it returns and does not take ownership, so the event may
    // live on the stack.
    void sendPlatformInfo(const QString& path) const
    {
        PlatformInfoEvent event(path);
        QCoreApplication::sendEvent(view.get(), &event);
    }
    QString file(const QString& name, const QByteArray& bytes) const
    {
        return writtenFile(folder.filePath(name), bytes);
    }

    // Members are destroyed from the bottom up: the view goes before the Station it was built on,
    // and the folder outlives them both.
    TestAppFolder folder;
    RecordingMessageService messages;
    Station station;
    std::unique_ptr<CWorkInfoView> view;
};

} // namespace

// Tests without a fixture build their own folder, recorder and Station, mostly because they need
// the settings file in place before the view starts or check what the view leaves in it.
class TestWorkInfo : public QObject {
    Q_OBJECT
private slots:
    void platformInfoFileIsReadLineByLine_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected"); // key, value, key, value...
        // Later equals signs belong to the value.
        QTest::newRow("first equals splits") << QByteArray("x=y=z\n") << QStringList{"x", "y=z"};
        // Only the outer blanks and tabs go; the one inside "v w" stays.
        QTest::newRow("blanks and tabs trimmed") << QByteArray(" \tk \t=\t v w \n") << QStringList{"k", "v w"};
        // A lone equals sign still makes a pair. A line without one makes none, as the packaged
        // file further down shows.
        QTest::newRow("empty key and value kept") << QByteArray("=\n") << QStringList{"", ""};
        QTest::newRow("CR LF line ends") << QByteArray("a=1\r\nb=2\r\n") << QStringList{"a", "1", "b", "2"};
        QTest::newRow("no final line end") << QByteArray("a=1") << QStringList{"a", "1"};
        QTest::newRow("UTF-8 text") << QByteArray("平台=模块 A\n") << QStringList{"平台", "模块 A"};
        // The literal is split because a hexadecimal escape takes in all hexadecimal digits that
        // follow, and the "a" of the key would become part of the last byte.
        QTest::newRow("UTF-8 byte order mark") << QByteArray("\xEF\xBB\xBF"
                                                             "a=1\n")
                                               << QStringList{"a", "1"};
        // The two characters of "k=" count as well: 2 + 257 makes 259 and 2 + 258 makes 260, one
        // on each side of the limit.
        const QByteArray line259 = "k=" + QByteArray(257, 'v');
        const QByteArray line260 = "k=" + QByteArray(258, 'v');
        QTest::newRow("259 characters read")
            << QByteArray(line259 + "\nz=9\n") << QStringList{"k", QString(257, QLatin1Char('v')), "z", "9"};
        // The long line is not merely skipped: the pair before it is kept, but z=9 after it is not
        // read.
        QTest::newRow("260 characters end the reading")
            << QByteArray("a=1\n" + line260 + "\nz=9\n") << QStringList{"a", "1"};
        // Characters, not bytes, count: 200 three-byte characters make a short line.
        QByteArray wide = "k=";
        for (int i = 0; i < 200; ++i)
            wide += "值";
        // The line has 202 characters but 602 bytes, so a limit counted in bytes would have ended
        // the reading here.
        QTest::newRow("multi-byte line under the limit")
            << QByteArray(wide + "\n") << QStringList{"k", QString(200, QChar(0x503C))};
    }
    void platformInfoFileIsReadLineByLine()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QList<PlatformInfoPair> pairs = PlatformInfoFile::read(writtenFile(dir.filePath("p.ini"), bytes));
        QStringList flat;
        // Laid out flat, a lost, extra or swapped entry changes the list, so one comparison covers
        // number, order and content.
        for (const PlatformInfoPair& pair : pairs)
            flat << pair.key << pair.value;
        QCOMPARE(flat, expected);
    }

    void missingPlatformInfoFileGivesNoPairs()
    {
        QVERIFY(PlatformInfoFile::read(QStringLiteral("/nonexistent/PlatformInfo.ini")).isEmpty());
    }

    // The expected count is the number of whole 30-pixel rows, but at least 8. So 269 / 30 gives 8
    // and 270 / 30 gives 9, while 200 / 30 would give 6 and is raised to 8, as is 0.
    void rowCountFollowsTheViewHeight_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("rows");
        QTest::newRow("600 px") << 600 << 20;
        QTest::newRow("200 px") << 200 << 8;
        QTest::newRow("269 px") << 269 << 8;
        QTest::newRow("270 px") << 270 << 9;
        QTest::newRow("0 px") << 0 << 8;
    }
    void rowCountFollowsTheViewHeight()
    {
        QFETCH(int, height);
        QFETCH(int, rows);
        Fixture f(height);
        QCOMPARE(f.grid()->GetRowCount(), rows);
        QCOMPARE(f.grid()->GetColumnCount(), 2);
        // Height left over is not spread over the rows: at 269 pixels they are still 30 high.
        for (int row = 0; row < rows; ++row)
            QCOMPARE(f.grid()->GetRowHeight(row), 30);
    }

    void rowsShowTheirLabelsInTheSystemLanguage_data()
    {
        QTest::addColumn<QByteArray>("lang");
        // Rows 0 to 7 in order. The last entry is empty because row 7 is the first one kept for
        // platform pairs.
        QTest::addColumn<QStringList>("column0");
        QTest::addColumn<QString>("heading");
        QTest::newRow("English") << QByteArray("en_US.UTF-8")
                                 << QStringList{"Infomation List", "User",       "Station",     "ProductInfo",
                                                "DownloadTotal",   "SuccessNum", "SuccessRate", ""}
                                 << QStringLiteral("Detailed Information");
        // Only simplified Chinese has its own texts, so another Chinese locale falls back to
        // English.
        QTest::newRow("Chinese (Taiwan) is English")
            << QByteArray("zh_TW.UTF-8") << QStringList{"Infomation List", "User",       "Station",     "ProductInfo",
                                                        "DownloadTotal",   "SuccessNum", "SuccessRate", ""}
            << QStringLiteral("Detailed Information");
        QTest::newRow("Chinese") << QByteArray("zh_CN.UTF-8")
                                 << QStringList{"信息列",   "当前用户", "当前工作站", "产品信息",
                                                "下载总数", "成功次数", "下载成功率", ""}
                                 << QStringLiteral("详细信息");
    }
    void rowsShowTheirLabelsInTheSystemLanguage()
    {
        QFETCH(QByteArray, lang);
        QFETCH(QStringList, column0);
        QFETCH(QString, heading);
        // Declared before the fixture, so the language holds while the view is built and is
        // restored only after the view has gone.
        ScopedEnv scoped("LANG", lang);
        Fixture f;
        for (int row = 0; row < column0.size(); ++row)
            QCOMPARE(f.cell(row, 0), column0.at(row));
        QCOMPARE(f.cell(0, 1), heading);
        QCOMPARE(f.cell(1, 1), QString()); // nobody fills the user name
        // The two counts start at zero, but the rate stays blank until a first totals event
        // arrives.
        QCOMPARE(f.cell(4, 1), QStringLiteral("0"));
        QCOMPARE(f.cell(5, 1), QStringLiteral("0"));
        QCOMPARE(f.cell(6, 1), QString());
    }

    void tableLooksAndBehavesAsAnInformationList()
    {
        Fixture f;
        CGridCtrl* grid = f.grid();
        QCOMPARE(grid, f.view->findChild<CGridCtrl*>(QStringLiteral("workInfoGrid")));
        QCOMPARE(grid->geometry(), f.view->rect());
        const QColor cell(141, 130, 215), header(100, 233, 100);
        struct Expect {
            int row, column;
            QColor text, background;
        };
        // Row 0 and column 0 have the header colours and the remaining cells the body colours. The
        // samples take the corner, the rest of the heading row, a label, its value, and a cell in
        // the row for pairs.
        for (const Expect& e :
             {Expect{0, 0, Qt::white, header}, Expect{0, 1, Qt::white, header}, Expect{3, 0, Qt::white, header},
              Expect{3, 1, Qt::black, cell}, Expect{7, 1, Qt::black, cell}}) {
            const QTableWidgetItem* item = grid->item(e.row, e.column);
            QCOMPARE(item->foreground().color(), e.text);
            QCOMPARE(item->background().color(), e.background);
            QCOMPARE(grid->GetItemFormat(e.row, e.column), int(Qt::AlignCenter | Qt::TextWordWrap));
            // Read-only and not selectable.
            QCOMPARE(item->flags(), Qt::ItemFlags(Qt::ItemIsEnabled));
        }
        QCOMPARE(grid->GetGridBkColor(), cell);
        // The base colour fills the area that no cell covers, so the table shows no differently
        // coloured strip beside or below its rows.
        QCOMPARE(grid->palette().color(QPalette::Base), cell);
        QCOMPARE(grid->font().pixelSize(), 14);
        // This is the family asked for, not the one found, so the check also holds on a machine
        // without that font.
        QCOMPARE(grid->font().families().value(0), QStringLiteral("宋体"));
        QCOMPARE(grid->selectionMode(), QAbstractItemView::NoSelection);
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);

        // Column 1 takes what column 0 and a scroll bar leave.
        const int scrollBar = grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid);
        f.view->resize(300, 200);
        QCOMPARE(grid->geometry(), f.view->rect());
        // The scroll bar's width is left out even while no bar is shown, so its appearance does
        // not cover part of the column.
        QCOMPARE(grid->GetColumnWidth(1), 300 - grid->GetColumnWidth(0) - scrollBar);
        // Leaves 20 pixels less than nothing for column 1, which must then stop at a width of 1.
        const int tooNarrow = grid->GetColumnWidth(0) + scrollBar - 20;
        f.view->resize(tooNarrow, 200);
        // Makes sure that no minimum size held the view wider, since the next check would then not
        // test the limit.
        QCOMPARE(f.view->width(), tooNarrow);
        QCOMPARE(grid->GetColumnWidth(1), 1);
    }

    void rowsGrowForWrappedTextAndShrinkBack()
    {
        Fixture f;
        CGridCtrl* grid = f.grid();
        grid->SetItemText(3, 1, QStringLiteral("a product name long enough to wrap over several lines of its cell"));
        // 30 pixels is the height of a row with a single line, so anything above it means that the
        // text wrapped.
        QVERIFY2(grid->GetRowHeight(3) > 30, qPrintable(QString::number(grid->GetRowHeight(3))));
        // A word too long for the cell is broken, not cut off.
        grid->SetItemText(2, 1, QString(80, QLatin1Char('W')));
        QVERIFY(grid->GetRowHeight(2) > 30);
        grid->SetItemText(3, 1, QStringLiteral("short"));
        // The height follows the current text in both directions, down to 30.
        QCOMPARE(grid->GetRowHeight(3), 30);
        // A narrower column needs more lines.
        grid->SetItemText(4, 1, QStringLiteral("one two three four five six"));
        const int before = grid->GetRowHeight(4);
        const int scrollBar = grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid);
        // Leaves exactly 50 pixels for column 1, too few for the six words on the number of lines
        // they had before.
        f.view->resize(grid->GetColumnWidth(0) + scrollBar + 50, 200);
        QVERIFY(grid->GetRowHeight(4) > before);
        // Squeezed below a character, the column no longer drives the row's height.
        f.view->resize(grid->GetColumnWidth(0) + scrollBar - 20, 200);
        // Column 1 is now 1 pixel wide. Wrapping to that width would ask for an enormous row, so
        // the height falls back to 30.
        QCOMPARE(grid->GetRowHeight(4), 30);
    }

    void gridIgnoresCellsOutsideTheTable()
    {
        // A grid on its own, without a view, starts with no cells, so even 0, 0 lies outside.
        CGridCtrl grid;
        QCOMPARE(grid.GetRowCount(), 0);
        QVERIFY(!grid.SetItemText(0, 0, QStringLiteral("x")));
        grid.SetRowCount(2);
        grid.SetColumnCount(2);
        QVERIFY(grid.SetItemText(1, 1, QStringLiteral("x")));
        // With two rows the valid indexes are 0 and 1, so 2 is the first one refused; a negative
        // column is refused as well. The result tells the caller that nothing was stored.
        QVERIFY(!grid.SetItemText(2, 0, QStringLiteral("x")));
        QVERIFY(!grid.SetItemText(0, -1, QStringLiteral("x")));
        QCOMPARE(grid.GetItemText(1, 1), QStringLiteral("x"));
        QCOMPARE(grid.GetItemText(5, 5), QString());
    }

    // The percent sign stands in front and there are two decimals: 2 of 3 is 66.666... and shows
    // as "%66.67".
    void totalsShowCountsAndRate_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("successes");
        QTest::addColumn<QString>("rate");
        QTest::newRow("1 of 1") << 1 << 1 << QStringLiteral("%100.00");
        QTest::newRow("2 of 3") << 3 << 2 << QStringLiteral("%66.67");
        QTest::newRow("0 of 4") << 4 << 0 << QStringLiteral("%0.00");
        QTest::newRow("1 of 8, a half hundredth") << 8 << 1 << QStringLiteral("%12.50");
        // A total of zero must not be used as a divisor; the rate is shown as zero instead.
        QTest::newRow("none yet") << 0 << 0 << QStringLiteral("%0.00");
    }
    void totalsShowCountsAndRate()
    {
        QFETCH(int, total);
        QFETCH(int, successes);
        QFETCH(QString, rate);
        Fixture f;
        // Posted, as the device list sends it.
        QCoreApplication::postEvent(f.view.get(), new TotalsEvent(total, successes));
        // A posted event is handled only when the event loop runs, so the test waits. The rate
        // cell is blank at first, so even "%0.00" shows that the event has arrived, and the counts
        // can then be compared without another wait.
        QTRY_COMPARE(f.cell(6, 1), rate);
        QCOMPARE(f.cell(4, 1), QString::number(total));
        QCOMPARE(f.cell(5, 1), QString::number(successes));
    }

    void platformInfoOfThePackageFillsRowsFromSeven()
    {
        Fixture f;
        // a=1, an empty line, a line without "=", " b =  two words ".
        f.sendPlatformInfo(QStringLiteral(TW_TEST_DATA_DIR "/workinfo/PlatformInfo.ini"));
        // Sent, so the rows are there when sendEvent returns.
        QCOMPARE(f.cell(7, 0), QStringLiteral("a"));
        // Only the lines with an equals sign take a row, so b follows a directly although two
        // other lines stand between them in the file.
        QCOMPARE(f.cell(7, 1), QStringLiteral("1"));
        QCOMPARE(f.cell(8, 0), QStringLiteral("b"));
        QCOMPARE(f.cell(8, 1), QStringLiteral("two words"));
        // The next free row is 7 plus the two pairs. The view started with 8 rows, so the second
        // pair also made it grow.
        QCOMPARE(f.view->GetNextRow(), 9);
    }

    // Pair n goes to row 6 + n. With 8 rows only row 7 is free, so the second pair needs row 8 and
    // brings the table to 13. The sixth still fits in row 12, the seventh needs row 13 and brings
    // it to 18, and the twelfth needs row 18 and brings it to 23.
    void tableGrowsByFiveRowsAndLosesNoPair_data()
    {
        QTest::addColumn<int>("pairs");
        QTest::addColumn<int>("rows");
        QTest::newRow("1 pair fits row 7") << 1 << 8;
        QTest::newRow("2nd pair grows to 13") << 2 << 13;
        QTest::newRow("6 pairs fill row 12") << 6 << 13;
        QTest::newRow("7th pair grows to 18") << 7 << 18;
        QTest::newRow("12th pair grows to 23") << 12 << 23;
    }
    void tableGrowsByFiveRowsAndLosesNoPair()
    {
        QFETCH(int, pairs);
        QFETCH(int, rows);
        Fixture f(200); // 8 rows
        f.sendPlatformInfo(f.file(QStringLiteral("PlatformInfo.ini"), pairsFile(pairs)));
        QCOMPARE(f.grid()->GetRowCount(), rows);
        // Each pair is checked, since one that is dropped just as the table grows would not show
        // in the number of rows.
        for (int i = 1; i <= pairs; ++i) {
            QCOMPARE(f.cell(6 + i, 0), QStringLiteral("key%1").arg(i));
            QCOMPARE(f.cell(6 + i, 1), QStringLiteral("value %1").arg(i));
        }
        // Rows added for the pairs look like every other row.
        for (int row = 8; row < rows; ++row) {
            QCOMPARE(f.grid()->GetItemFormat(row, 1), int(Qt::AlignCenter | Qt::TextWordWrap));
            QCOMPARE(f.grid()->item(row, 1)->background().color(), QColor(141, 130, 215));
        }
    }

    void laterLoadClearsThePairsOfTheEarlierOne()
    {
        Fixture f(200);
        // Four pairs take rows 7 to 10, so the table has already grown once before the second file
        // arrives.
        f.sendPlatformInfo(f.file(QStringLiteral("first.ini"), pairsFile(4, "old")));
        QCOMPARE(f.grid()->GetRowCount(), 13);
        f.sendPlatformInfo(f.file(QStringLiteral("second.ini"), pairsFile(1, "new")));
        QCOMPARE(f.cell(7, 0), QStringLiteral("new1"));
        QCOMPARE(f.cell(7, 1), QStringLiteral("value 1"));
        // These rows held the second to fourth old pair. The new file has only one, so they must
        // be emptied and not merely overwritten.
        for (int row = 8; row <= 10; ++row) {
            QCOMPARE(f.cell(row, 0), QString());
            QCOMPARE(f.cell(row, 1), QString());
        }
        // Rows are added, never removed.
        QCOMPARE(f.grid()->GetRowCount(), 13);

        // A file that cannot be opened clears the pairs and adds none.
        f.sendPlatformInfo(f.folder.filePath(QStringLiteral("missing.ini")));
        QCOMPARE(f.cell(7, 0), QString());
        // The next pair would go to row 7 again, so a failed load leaves no gap for the following
        // one.
        QCOMPARE(f.view->GetNextRow(), 7);
        // The fixed rows are not touched by any of it.
        QCOMPARE(f.cell(6, 0), QStringLiteral("SuccessRate"));
    }

    void repeatedInitialUpdateKeepsTotalsAndPlatformInfo()
    {
        Fixture f(200);
        f.sendPlatformInfo(f.file(QStringLiteral("p.ini"), pairsFile(3)));
        QCoreApplication::postEvent(f.view.get(), new TotalsEvent(3, 2));
        QTRY_COMPARE(f.cell(6, 1), QStringLiteral("%66.67"));
        CGridCtrl* grid = f.grid();
        f.view->OnInitialUpdate(); // New or Open
        // The same object must still be there: a rebuilt table would lose its texts and leave
        // pointers held elsewhere dangling. The next check rules out a second table beside it.
        QCOMPARE(f.grid(), grid);
        QCOMPARE(f.view->findChildren<CGridCtrl*>().size(), 1);
        QCOMPARE(f.cell(4, 1), QStringLiteral("3"));
        QCOMPARE(f.cell(6, 1), QStringLiteral("%66.67"));
        // The third pair is in row 9, untouched by the repeated update.
        QCOMPARE(f.cell(9, 0), QStringLiteral("key3"));
        QCOMPARE(f.grid()->GetRowCount(), 13);
        f.sendPlatformInfo(f.file(QStringLiteral("q.ini"), pairsFile(1, "n")));
        // Row 8 held key2 from before the repeated update. That it is cleared shows that the view
        // still knew how many rows the earlier pairs took.
        QCOMPARE(f.cell(8, 0), QString());
    }

    // The section and the keys are themselves in the system language, so values stored under one
    // language are not found under the other.
    void stationAndProductRoundTripThroughTheSettings_data()
    {
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("stationKey");
        QTest::addColumn<QString>("productKey");
        QTest::newRow("English") << QByteArray("en_US.UTF-8") << QStringLiteral("User_Info_Settings")
                                 << QStringLiteral("Current_WorkStation_Info") << QStringLiteral("Product_Info");
        QTest::newRow("Chinese") << QByteArray("zh_CN.UTF-8") << QStringLiteral("用户信息设置")
                                 << QStringLiteral("当前工作站") << QStringLiteral("产品信息");
    }
    void stationAndProductRoundTripThroughTheSettings()
    {
        QFETCH(QByteArray, lang);
        QFETCH(QString, section);
        QFETCH(QString, stationKey);
        QFETCH(QString, productKey);
        ScopedEnv scoped("LANG", lang);
        TestAppFolder folder;
        RecordingMessageService messages;
        const QString settings = folder.filePath(QStringLiteral("Tessellwright.ini"));
        // Both scripts in one value check that the text survives reading and writing without a
        // change of encoding.
        QVERIFY(ProfileFile::writeText(settings, section, stationKey, QStringLiteral("Line 3 工位 7")));
        QVERIFY(ProfileFile::writeText(settings, section, productKey, QStringLiteral("Module X-200")));
        {
            Station station;
            CWorkInfoView view(station);
            view.OnInitialUpdate();
            CGridCtrl* grid = view.GetGrid();
            QCOMPARE(grid->GetItemText(2, 1), QStringLiteral("Line 3 工位 7"));
            QCOMPARE(grid->GetItemText(3, 1), QStringLiteral("Module X-200"));
            // Written back at shutdown, even to a settings file that has gone meanwhile.
            QVERIFY(QFile::remove(settings));
            // With the file gone, the values can come only from the view, and the section and keys
            // have to be created anew.
            view.OnDestroy();
        }
        QCOMPARE(ProfileFile::readText(settings, section, stationKey), QStringLiteral("Line 3 工位 7"));
        QCOMPARE(ProfileFile::readText(settings, section, productKey), QStringLiteral("Module X-200"));
    }

    // Keys that were absent at the start exist after shutdown, with empty values, so the settings
    // file then shows what can be filled in.
    void missingKeysAreWrittenBackEmpty()
    {
        Fixture f;
        const QString settings = f.folder.filePath(QStringLiteral("Tessellwright.ini"));
        QCOMPARE(f.cell(2, 1), QString());
        f.view->OnDestroy();
        // The table is given up here, so the checks that follow read the file and no longer the
        // cells.
        QVERIFY(f.view->GetGrid() == nullptr);
        QVERIFY(readAll(settings).contains("[User_Info_Settings]"));
        // The default would come back if the key were absent, so an empty result proves that it
        // was written.
        QCOMPARE(ProfileFile::readText(settings, QStringLiteral("User_Info_Settings"),
                                       QStringLiteral("Current_WorkStation_Info"), QStringLiteral("missing")),
                 QString());
        // Events after the table has gone are dropped.
        QCoreApplication::sendPostedEvents();
        // The handler has to notice that there is no table; getting through this call without a
        // crash is the whole check.
        TotalsEvent totals(1, 1);
        QCoreApplication::sendEvent(f.view.get(), &totals);
    }

    void viewThatNeverStartedWritesNoSettings()
    {
        TestAppFolder folder;
        RecordingMessageService messages;
        const QString settings = folder.filePath(QStringLiteral("Tessellwright.ini"));
        // The size is above zero only if the file could be opened, because the helper returns a
        // null string otherwise.
        QVERIFY(writtenFile(settings, "[User_Info_Settings]\nCurrent_WorkStation_Info=Line 3\n").size() > 0);
        Station station;
        CWorkInfoView view(station);
        // OnInitialUpdate was never called, so the view holds no values. Writing them back would
        // replace the stored station with an empty text.
        view.OnDestroy();
        PlatformInfoEvent event(QStringLiteral(TW_TEST_DATA_DIR "/workinfo/PlatformInfo.ini"));
        // An event that comes before the table exists is dropped in the same way as one that comes
        // after it has gone.
        QCoreApplication::sendEvent(&view, &event);
        QCOMPARE(readAll(settings), QByteArray("[User_Info_Settings]\nCurrent_WorkStation_Info=Line 3\n"));
    }

    // The fingerprint sits below the table and gives the table its room back when cleared, so
    // the rows and their texts stay where they were.
    void fingerprintSitsBelowTheTable_data()
    {
        QTest::addColumn<QByteArray>("lang");
        // The label shows only the first 12 characters of the fingerprint, after a caption in the
        // system language.
        QTest::addColumn<QString>("text");
        QTest::newRow("English") << QByteArray("en_US.UTF-8") << QStringLiteral("Package SHA-256: 0123456789ab");
        QTest::newRow("Chinese") << QByteArray("zh_CN.UTF-8") << QStringLiteral("压缩包 SHA-256: 0123456789ab");
    }
    void fingerprintSitsBelowTheTable()
    {
        QFETCH(QByteArray, lang);
        QFETCH(QString, text);
        ScopedEnv scoped("LANG", lang);
        Fixture f(300);
        auto* label = f.view->findChild<QLabel*>(QStringLiteral("packageFingerprintLabel"));
        QVERIFY(label != nullptr);
        QVERIFY(label->isHidden());
        QCOMPARE(f.grid()->geometry(), f.view->rect());
        // 12 + 52 makes 64, the number of hexadecimal digits in a SHA-256 value. The change to "f"
        // after the twelfth would show at once if the label cut it in the wrong place.
        const QString sha = QStringLiteral("0123456789ab") + QString(52, QLatin1Char('f'));

        f.view->SetPackageFingerprint(sha);
        QCOMPARE(label->text(), text);
        // The tooltip keeps the full value that the label shortens.
        QCOMPARE(label->toolTip(), sha);
        QVERIFY(label->isVisible());
        QVERIFY(!label->geometry().intersects(f.grid()->geometry()));
        QCOMPARE(label->geometry().bottom(), f.view->rect().bottom());
        // 300 pixels gave 10 rows at the start. The label takes some of that height from the
        // table, but rows are not removed for it.
        QCOMPARE(f.grid()->GetRowCount(), 10);

        // An empty value hides the label, and the table must fill the whole view again, with no
        // strip left at the bottom.
        f.view->SetPackageFingerprint(QString());
        QVERIFY(label->isHidden());
        QCOMPARE(f.grid()->geometry(), f.view->rect());
    }
};

// The views under test are widgets, so main has to set up the application object before the first
// test runs.
QTEST_MAIN(TestWorkInfo)
#include "tst_workinfo.moc"
