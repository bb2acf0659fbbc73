/*
 * Turns a YieldSummary into a paged PDF, either for a caller that already holds the summary or
 * from command-line arguments that first select and read the units. command() checks the arguments
 * and the target, reads the summary through YieldSource and hands it to writePdf(). That opens a
 * save file, lets drawReport() fill it and commits it if the drawing succeeded, so a failed run
 * leaves the target as it was. drawReport() goes down the page through PageWriter, whose cursor
 * decides when a new page starts. Errors travel back as text in the error argument, and command()
 * turns them into exit codes.
 */
#include "yield/YieldReport.h"

#include "records/RecordExport.h"
#include "records/RecordSettings.h"
#include "yield/YieldCharts.h"
#include "yield/YieldTexts.h"

#include <QChart>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGraphicsScene>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <memory>

namespace YieldReport {

namespace {

// Drawn at 150 dots per inch: an A4 page with 15 mm margins is about 1063 by 1577 dots.
constexpr int kResolution = 150;
// Height of a chart on the page, in dots; PageWriter::chart() uses it both to reserve room and to
// set the proportions of the layout.
constexpr int kChartHeight = 640;
// Kept free at the foot of every page for its number.
constexpr int kFooterHeight = 40;

// Keeps a cursor, m_y, that moves down the current page as blocks are drawn. A drawing method asks
// room() for its height first, draws at m_y and then advances it. Pages are written in order and
// cannot be revisited, so the footer has to go on before the next page starts.
class PageWriter {
public:
    PageWriter(QPdfWriter& writer, QPainter& painter, bool chinese)
        : m_writer(writer), m_painter(painter), m_bChinese(chinese)
    {
        m_width = writer.pageLayout().paintRectPixels(kResolution).width();
        // The usable height stops above the footer: a printable height of 1577 dots leaves 1537
        // for content, and footer() draws in the 40 below.
        m_height = writer.pageLayout().paintRectPixels(kResolution).height() - kFooterHeight;
    }

    int width() const { return m_width; }

    // Starts a new page unless height more dots fit on this one.
    void room(int height)
    {
        // With m_height 1537 and m_y 1000, a block of 537 still fits and one of 640 moves to a new
        // page. On an empty page the block is drawn whatever its height, because a new page would
        // give it no more room and leave a blank one behind.
        if (m_y + height <= m_height || m_y == 0)
            return;
        footer();
        m_writer.newPage();
        ++m_nPage;
        m_y = 0;
    }

    // The number at the foot of the page being written.
    void footer()
    {
        QFont font = m_painter.font();
        font.setPointSize(8);
        font.setBold(false);
        m_painter.setFont(font);
        m_painter.drawText(QRect(0, m_height, m_width, kFooterHeight), Qt::AlignRight | Qt::AlignBottom,
                           YieldTexts::text(YieldText::Page, m_bChinese).arg(m_nPage));
    }

    // Left edges for cells that start at the given shares of the width (percent), each moved
    // right where the heading before it would not fit whole.
    QList<int> edges(const QList<int>& percents, const QStringList& headings) const
    {
        QFont font = m_painter.font();
        font.setPointSize(8);
        font.setBold(true);
        // Measured for the writer's resolution, in the same 8 point bold that row() uses for
        // headings; the two must stay alike or the widths no longer match.
        const QFontMetrics metrics(font, &m_writer);
        QList<int> result;
        for (qsizetype i = 0; i < percents.size(); ++i) {
            int edge = m_width * percents.at(i) / 100;
            // With a width of 1063, 20 and 26 percent give 212 and 276. If the heading at 212 is
            // 60 dots wide, the next edge becomes 212 + 60 + 12 = 284 instead. The 12 must stay
            // above the 8 that row() takes off for the space between cells, or the heading would
            // be elided after all. A moved edge can push later ones along too.
            if (i > 0)
                edge = std::max(edge, result.last() + metrics.horizontalAdvance(headings.at(i - 1)) + 12);
            result.append(edge);
        }
        return result;
    }

    void line(const QString& text, int pointSize, bool bold = false)
    {
        QFont font = m_painter.font();
        font.setPointSize(pointSize);
        font.setBold(bold);
        m_painter.setFont(font);
        const QFontMetrics metrics(font, &m_writer);
        // A third of the font height is added as spacing, so a font 30 dots high takes a line of
        // 40.
        const int height = metrics.height() + metrics.height() / 3;
        room(height);
        m_painter.drawText(QRect(0, m_y, m_width, height), Qt::AlignLeft | Qt::AlignVCenter, text);
        m_y += height;
    }

    // Cells at the given left edges, clipped to the next edge.
    void row(const QStringList& cells, const QList<int>& edges, bool bold)
    {
        QFont font = m_painter.font();
        font.setPointSize(8);
        font.setBold(bold);
        m_painter.setFont(font);
        const QFontMetrics metrics(font, &m_writer);
        const int height = metrics.height() + 4;
        room(height);
        for (qsizetype i = 0; i < cells.size(); ++i) {
            const int left = edges.at(i);
            // Edges of 212 and 276 give a cell from 212 to 268, which leaves 8 dots before the
            // next one; the last cell runs to the right margin. There must be at least as many
            // edges as cells.
            const int right = i + 1 < edges.size() ? edges.at(i + 1) - 8 : m_width;
            m_painter.drawText(QRect(left, m_y, right - left, height), Qt::AlignLeft | Qt::AlignVCenter,
                               metrics.elidedText(cells.at(i), Qt::ElideRight, right - left));
        }
        m_y += height;
    }

    // Draws the chart at the cursor and leaves it in the caller's ownership. Its size and
    // background stay changed afterwards.
    void chart(QChart* chart)
    {
        room(kChartHeight);
        QGraphicsScene scene;
        scene.addItem(chart);
        // Laid out at a screen-like size, then scaled onto the page, so fonts keep their
        // proportion to the plot.
        const QSizeF size(900, 900.0 * kChartHeight / m_width);
        chart->resize(size);
        chart->setBackgroundVisible(false);
        scene.setSceneRect(QRectF(QPointF(0, 0), size));
        scene.render(&m_painter, QRectF(0, m_y, m_width, kChartHeight), scene.sceneRect());
        // The scene owns its items and deletes them when it is destroyed at the end of this
        // method. Taking the chart out hands it back to the caller, which deletes it; without this
        // it would be freed twice.
        scene.removeItem(chart);
        m_y += kChartHeight + 20;
    }

    // Makes no page check: if the cursor ends up past m_height, the next room() starts the new
    // page.
    void gap(int height) { m_y += height; }

private:
    QPdfWriter& m_writer;
    QPainter& m_painter;
    bool m_bChinese = false;
    int m_nPage = 1;
    int m_width = 0;
    int m_height = 0;
    // Top of the next block, in dots from the top of the printable area; 0 means nothing has been
    // placed on this page yet.
    int m_y = 0;
};

} // namespace

bool drawReport(QSaveFile& file, const QString& path, const YieldSummary& summary, const YieldFilter& filter,
                bool chinese, QString* error);

bool writePdf(const QString& path, const YieldSummary& summary, const YieldFilter& filter, bool chinese, QString* error)
{
    // Written beside the target and renamed over it only once complete: a full disk leaves no
    // empty or cut report behind, and never passes for one written.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error != nullptr)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    // Returning without commit() makes the QSaveFile drop its temporary file when it is destroyed,
    // so an earlier report at path survives.
    if (!drawReport(file, path, summary, filter, chinese, error))
        return false;
    if (!file.flush() || !file.commit()) {
        if (error != nullptr)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Fills the open file but does not commit it; that is left to writePdf(). On failure it returns
// false and sets error unless that is null.
bool drawReport(QSaveFile& file, const QString& path, const YieldSummary& summary, const YieldFilter& filter,
                bool chinese, QString* error)
{
    QPdfWriter writer(&file);
    // Resolution and layout are set before the painter begins, so the first page already has them.
    // PageWriter computes its sizes with the same kResolution; with another value here its dots
    // would not match the page.
    writer.setResolution(kResolution);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                                     QPageLayout::Millimeter));
    writer.setTitle(YieldTexts::text(YieldText::ReportTitle, chinese));
    writer.setCreator(QStringLiteral("Tessellwright"));
    QPainter painter;
    if (!painter.begin(&writer)) {
        if (error != nullptr)
            *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    PageWriter page(writer, painter, chinese);
    const QDateTime made = QDateTime::currentDateTime();
    page.line(YieldTexts::text(YieldText::ReportTitle, chinese), 16, true);
    page.line(YieldTexts::text(YieldText::Made, chinese).arg(YieldTexts::timeText(made)), 9);
    page.line(YieldTexts::span(filter, summary, made, chinese), 10);
    page.line(YieldTexts::filters(filter, chinese), 10);
    if (filter.simulated)
        page.line(YieldTexts::text(YieldText::SimulatedIncluded, chinese), 10, true);
    page.line(summary.units() == 0 ? YieldTexts::text(YieldText::NoRecords, chinese)
                                   : YieldTexts::totals(summary, chinese),
              10);
    page.gap(20);

    const QList<QChart*> charts = YieldCharts::build(summary, chinese);
    for (QChart* chart : charts) {
        // Reserves the chart and 60 dots for its title together, so that a page break cannot
        // separate the two.
        page.room(kChartHeight + 60);
        page.line(chart->title(), 12, true);
        // The title has just been printed as a line of text, so it is cleared to keep the chart
        // from drawing it a second time. It must be read before this.
        chart->setTitle(QString());
        page.chart(chart);
    }
    qDeleteAll(charts);

    // Keeps the heading from standing alone at the foot of a page with its table starting on the
    // next.
    page.room(400);
    page.line(YieldTexts::text(YieldText::FailedUnits, chinese), 12, true);
    const QString listed = YieldTexts::listedFailures(summary, chinese);
    if (!listed.isEmpty())
        page.line(listed, 9);
    const QStringList headings{YieldTexts::text(YieldText::Time, chinese), YieldTexts::text(YieldText::Slot, chinese),
                               YieldTexts::text(YieldText::BootRomAddress, chinese),
                               YieldTexts::text(YieldText::BootLoaderAddress, chinese),
                               YieldTexts::text(YieldText::Cause, chinese)};
    const QList<int> edges = page.edges({0, 20, 26, 44, 62}, headings);
    page.row(headings, edges, true);
    for (const YieldFailedUnit& unit : summary.failedUnits) {
        page.row({YieldTexts::timeText(unit.finished), QString::number(unit.slot), unit.bootRomAddress,
                  unit.bootLoaderAddress, YieldTexts::cause(unit.cause, chinese)},
                 edges, false);
    }
    // room() puts a footer on a page when it leaves it; the last page is not left that way and
    // needs its own call.
    page.footer();
    // Ending the painter writes out the rest of the PDF, so the file's error state is checked
    // after it: the drawing calls above return no result that would show a full disk.
    if (!painter.end() || file.error() != QFileDevice::NoError) {
        if (error != nullptr)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

// Looks at the raw arguments and needs no Qt object. The option counts in first place only, which
// is where command() expects it.
bool isCommand(int argc, char** argv)
{
    return argc >= 2 && std::strcmp(argv[1], kOption) == 0;
}

// Returns kBadArgumentsStatus for arguments it cannot use, 1 when the target, the read or the
// writing fails, and 0 on success. Both out and err must be non-null. The count in the success
// message is passed plus failed, without interrupted and lost units.
int command(const QStringList& arguments, const YieldSourceOptions& source, bool chinese, QString* out, QString* err)
{
    const QString usage =
        QStringLiteral("Usage: tessellwright --yield-report FILE.pdf [--since DATE] [--until DATE] [--station NAME] "
                       "[--simulated yes|no]\n"
                       "DATE: 2026-03-14 or 2026-03-14T09:30[:00][Z]; a date as --until includes that day.\n"
                       "--simulated yes counts the units of the simulated engine too (left out by default).\n");
    // Index 0 is the program, 1 the option and 2 the file. A file name starting with two dashes is
    // taken for a forgotten one, as in "--yield-report --since 2026-03-14".
    if (arguments.size() < 3 || arguments.at(2).startsWith(QLatin1String("--"))) {
        *err = usage;
        return RecordSettings::kBadArgumentsStatus;
    }
    YieldFilter filter;
    const QString path = arguments.at(2);
    QString sinceText;
    QString untilText;
    // Options come in pairs from index 3. With six arguments the one at index 5 has no value,
    // which gives the usage text. When an option is repeated, the last value wins.
    for (qsizetype i = 3; i < arguments.size(); i += 2) {
        const QString& option = arguments.at(i);
        if (i + 1 >= arguments.size()) {
            *err = usage;
            return RecordSettings::kBadArgumentsStatus;
        }
        const QString& value = arguments.at(i + 1);
        if (option == QLatin1String("--since") || option == QLatin1String("--until")) {
            const bool since = option == QLatin1String("--since");
            // The two ends need different parsers, because a bare date as the end has to take in
            // that whole day.
            const QDateTime time = since ? RecordExport::parseRangeStart(value) : RecordExport::parseRangeEnd(value);
            if (!time.isValid()) {
                *err = QStringLiteral("Not a date or time: %1\n").arg(value);
                return RecordSettings::kBadArgumentsStatus;
            }
            (since ? filter.from : filter.to) = time;
            (since ? sinceText : untilText) = value;
        } else if (option == QLatin1String("--station")) {
            filter.station = value;
        } else if (option == QLatin1String("--simulated")) {
            // yes or no, so that every option takes a value.
            if (value != QLatin1String("yes") && value != QLatin1String("no")) {
                *err = usage;
                return RecordSettings::kBadArgumentsStatus;
            }
            filter.simulated = value == QLatin1String("yes");
        } else {
            *err = usage;
            return RecordSettings::kBadArgumentsStatus;
        }
    }
    // A range can be reversed only if both ends are given; a missing one leaves that side open.
    // The texts as typed are passed along for the message.
    if (filter.from.isValid() && filter.to.isValid()) {
        if (const QString reversed = RecordExport::rangeProblem(filter.from, filter.to, sinceText, untilText);
            !reversed.isEmpty()) {
            *err = reversed + QLatin1Char('\n');
            return RecordSettings::kBadArgumentsStatus;
        }
    }
    QString error;
    // Checked before anything is read, since a finished report replaces whatever file stands at
    // path.
    if (const QString refused = RecordExport::refusedTarget(path, source.localPath); !refused.isEmpty()) {
        *err = QStringLiteral("Yield report failed: %1\n").arg(refused);
        return 1;
    }
    // A report only reads: a station without a records file gets none made by it.
    if (!YieldSource::readsLine(source, filter) && !RecordExport::checkRecordsFile(source.localPath, &error)) {
        *err = QStringLiteral("Yield report failed: %1\n").arg(error);
        return 1;
    }
    const YieldSummary summary = YieldSource::read(source, filter, &error);
    // A failed read shows in error and not in the return value; without this test it could be
    // written out as a report with no records.
    if (!error.isEmpty()) {
        *err = QStringLiteral("Yield report failed: %1\n").arg(error);
        return 1;
    }
    if (!writePdf(path, summary, filter, chinese, &error)) {
        *err = QStringLiteral("Yield report failed: %1\n").arg(error);
        return 1;
    }
    *out = QStringLiteral("Yield report of %1 units written to %2\n").arg(summary.units()).arg(path);
    return 0;
}

} // namespace YieldReport
