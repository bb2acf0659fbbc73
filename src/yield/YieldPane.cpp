/*
 * Shows yield records for a chosen span and filters as a totals line, charts and a table of failed
 * units. A change of the controls ends in refresh(), which turns them into a filter and hands it
 * to a reader that answers later through signals. onReady() stores the summary together with the
 * filter it was read for and redraws from those two; the unit records and the PDF use the same
 * stored pair, so they match what is on screen even when the controls have moved on. A timer adds
 * live refreshes for the current run.
 */
#include "yield/YieldPane.h"

#include "core/OperatorMessages.h"

#include "core/SystemLanguage.h"
#include "gui/ElidedLabel.h"
#include "yield/YieldCharts.h"
#include "yield/YieldReport.h"
#include "yield/YieldTexts.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDateTimeEdit>
#include <QDialog>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleOptionComboBox>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Serves as the timer's interval and as the shortest pause between two showings of one run; ten
// times this is the longest pause onTick() imposes.
constexpr int kLiveMs = 1000;
// A chart smaller than this cannot show its axes and title.
constexpr int kChartMinimumWidth = 320;
constexpr int kChartMinimumHeight = 240;

// Entry 0 means no restriction: its data is the empty string, for which the query adds no
// condition. Its text stays blank until retitle() fills it in, and fillChoices() never removes it.
QComboBox* filterCombo(const QString& name)
{
    auto* combo = new QComboBox;
    combo->setObjectName(name);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    combo->setMaximumWidth(320);
    combo->addItem(QString(), QString());
    return combo;
}

// The width a combo box needs to show text whole.
int comboWidthFor(const QComboBox* combo, const QString& text)
{
    // The style itself works out the size, so the frame and the arrow are counted with the text.
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.currentText = text;
    const QSize content(combo->fontMetrics().horizontalAdvance(text), combo->fontMetrics().height());
    return combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, combo).width();
}

// Chooses by item data, not by text. An empty value finds entry 0; a value the list lacks is
// appended, so a filter can be set before the choices have been read.
void select(QComboBox* combo, const QString& value)
{
    int index = combo->findData(value);
    if (index < 0) {
        combo->addItem(value, value);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

// Replaces the choices behind entry 0 and keeps the chosen value. Signals are blocked because
// removing the current item moves the index, which would start reads for filters nobody chose.
void fillChoices(QComboBox* combo, const QStringList& values)
{
    const QString current = combo->currentData().toString();
    const QSignalBlocker block(combo);
    while (combo->count() > 1)
        combo->removeItem(1);
    for (const QString& value : values) {
        combo->addItem(value, value);
        combo->setItemData(combo->count() - 1, value, Qt::ToolTipRole);
    }
    // If the chosen value is missing from the new list, select() appends it again, so the filter
    // in force does not change without the operator's doing.
    select(combo, current);
    // The handler that keeps the tooltip up to date is blocked here as well, so it is set by hand.
    combo->setToolTip(combo->currentText());
}

} // namespace

// Builds the widgets, gives them their first values and only then connects the signals, so
// construction itself starts no read. retitle() comes last because it needs the finished widgets.
YieldPane::YieldPane(YieldSourceOptions source, Live live, QWidget* parent)
    : QDockWidget(parent), m_source(std::move(source)), m_live(std::move(live)), m_pRefresher(nullptr)
{
    setObjectName(QStringLiteral("yieldPane"));
    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("yieldBodyWidget"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(4, 4, 4, 4);

    // Two rows, so that a narrow pane never squeezes a control below what it must show: the span
    // and its ends, then the filters.
    auto* spanRow = new QHBoxLayout;
    auto* filterRow = new QHBoxLayout;
    m_pSpanCombo = new QComboBox;
    m_pSpanCombo->setObjectName(QStringLiteral("yieldSpanCombo"));
    for (int i = 0; i < 4; ++i)
        m_pSpanCombo->addItem(QString(), i);
    m_pFromEdit = new QDateTimeEdit(QDateTime(QDate::currentDate(), QTime(0, 0)));
    m_pFromEdit->setObjectName(QStringLiteral("yieldFromEdit"));
    // The end is exclusive, so midnight of tomorrow makes the first range offered cover the whole
    // of today.
    m_pToEdit = new QDateTimeEdit(QDateTime(QDate::currentDate().addDays(1), QTime(0, 0)));
    m_pToEdit->setObjectName(QStringLiteral("yieldToEdit"));
    for (QDateTimeEdit* edit : {m_pFromEdit, m_pToEdit}) {
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        edit->setCalendarPopup(true);
        // The pane starts with the first span, which takes no dates; the span handler below
        // enables both editors when the range is chosen.
        edit->setEnabled(false);
        edit->setMinimumWidth(edit->sizeHint().width());
    }
    m_pStationCombo = filterCombo(QStringLiteral("yieldStationCombo"));
    m_pProductCombo = filterCombo(QStringLiteral("yieldProductCombo"));
    m_pPackageCombo = filterCombo(QStringLiteral("yieldPackageCombo"));
    // Units of the simulated engine wrote no device: they stay out of the yield unless asked for.
    m_pSimulatedCheck = new QCheckBox;
    m_pSimulatedCheck->setObjectName(QStringLiteral("yieldSimulatedCheckBox"));
    auto* refreshButton = new QPushButton;
    refreshButton->setObjectName(QStringLiteral("yieldRefreshButton"));
    for (QWidget* widget : std::initializer_list<QWidget*>{m_pSpanCombo, m_pFromEdit, m_pToEdit})
        spanRow->addWidget(widget);
    spanRow->addStretch(1);
    spanRow->addWidget(refreshButton);
    filterRow->addWidget(m_pSimulatedCheck);
    for (QComboBox* combo : {m_pStationCombo, m_pProductCombo, m_pPackageCombo})
        filterRow->addWidget(combo, 1);
    layout->addLayout(spanRow);
    layout->addLayout(filterRow);

    m_pTotalsLabel = new ElidedLabel;
    m_pTotalsLabel->setObjectName(QStringLiteral("yieldTotalsLabel"));
    layout->addWidget(m_pTotalsLabel);

    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("yieldSplitter"));
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("yieldChartsScrollArea"));
    scroll->setWidgetResizable(true);
    // The charts take the pane's width (one column of them when it is narrow) and scroll down.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // One chart, the vertical scroll bar and the frame on both sides. With the horizontal bar
    // switched off, whatever a narrower area cut away could not be scrolled to.
    scroll->setMinimumWidth(kChartMinimumWidth + scroll->verticalScrollBar()->sizeHint().width() +
                            2 * scroll->frameWidth());
    m_pChartsScroll = scroll;
    // m_pChartsScroll has to be set before this: eventFilter() reads it on the first resize it
    // sees.
    scroll->viewport()->installEventFilter(this);
    auto* grid = new QWidget;
    m_pChartGrid = new QGridLayout(grid);
    m_pChartGrid->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(grid);
    splitter->addWidget(scroll);

    auto* lower = new QWidget;
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    m_pListedLabel = new ElidedLabel;
    m_pListedLabel->setObjectName(QStringLiteral("yieldListedLabel"));
    // The six columns must match the headers in retitle() and the cells in fillTable(), in number
    // and in order.
    m_pTable = new QTableWidget(0, 6);
    m_pTable->setObjectName(QStringLiteral("yieldFailedUnitsTable"));
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->verticalHeader()->setVisible(false);
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    lowerLayout->addWidget(m_pListedLabel);
    lowerLayout->addWidget(m_pTable);
    splitter->addWidget(lower);
    // The charts first: the table needs only a few rows to be useful. Docked under the device
    // list the pane has less height, and must not take the list's: the charts then scroll.
    scroll->setMinimumHeight(kChartMinimumHeight / 2);
    m_pTable->setMinimumHeight(kChartMinimumHeight / 3);
    // The charts get three quarters of the height, both when the pane grows and at the start,
    // where the sizes are 720 to 240.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({3 * kChartMinimumHeight, kChartMinimumHeight});
    layout->addWidget(splitter, 1);
    setWidget(body);

    m_pTimer = new QTimer(this);
    m_pTimer->setObjectName(QStringLiteral("yieldLiveTimer"));
    m_pTimer->setInterval(kLiveMs);
    connect(m_pTimer, &QTimer::timeout, this, &YieldPane::onTick);
    // Runs from the start, even while the pane is hidden; onTick() returns early then, so it
    // neither reads nor creates the reader.
    m_pTimer->start();

    connect(refreshButton, &QPushButton::clicked, this, [this] {
        reloadChoices();
        refresh();
    });
    // Enables the two date editors for the range alone, then reads. Choosing the span already set
    // changes no index and so does not come through here.
    connect(m_pSpanCombo, &QComboBox::currentIndexChanged, this, [this] {
        const bool range = static_cast<Span>(m_pSpanCombo->currentData().toInt()) == Span::Range;
        m_pFromEdit->setEnabled(range);
        m_pToEdit->setEnabled(range);
        refresh();
    });
    for (QDateTimeEdit* edit : {m_pFromEdit, m_pToEdit})
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, &YieldPane::refresh);
    for (QComboBox* combo : {m_pStationCombo, m_pProductCombo, m_pPackageCombo})
        connect(combo, &QComboBox::currentIndexChanged, this, &YieldPane::refresh);
    connect(m_pSimulatedCheck, &QCheckBox::toggled, this, &YieldPane::refresh);
    // A choice too long for its box is read whole in the tooltip.
    for (QComboBox* combo : {m_pSpanCombo, m_pStationCombo, m_pProductCombo, m_pPackageCombo})
        connect(combo, &QComboBox::currentIndexChanged, combo, [combo] { combo->setToolTip(combo->currentText()); });
    // The table's row is used as the index into the summary's failed units. That holds because the
    // table is filled in their order and sorting is not switched on.
    connect(m_pTable, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { showUnit(row); });
    retitle();
}

YieldPane::~YieldPane() = default;

// Sets the texts in the system's language. It runs at construction and again with each summary, so
// a change of language shows at the next refresh.
void YieldPane::retitle()
{
    const bool chinese = SystemLanguage::isChinese();
    setWindowTitle(YieldTexts::text(YieldText::PaneTitle, chinese));
    // The order has to be that of the Span enumerators: position, item data and enumerator value
    // are used as one number, in setSpan() as the index and in currentFilter() cast back.
    const YieldText spans[] = {YieldText::ThisRun, YieldText::Today, YieldText::Last7Days, YieldText::Range};
    int spanWidth = 0;
    for (int i = 0; i < 4; ++i) {
        m_pSpanCombo->setItemText(i, YieldTexts::text(spans[i], chinese));
        spanWidth = std::max(spanWidth, comboWidthFor(m_pSpanCombo, m_pSpanCombo->itemText(i)));
    }
    // Every span readable whatever the pane's width: the pane grows no narrower than this.
    m_pSpanCombo->setMinimumWidth(spanWidth);
    // A new item text does not change the index, so the tooltip's handler does not run and the
    // tooltip would keep the old language.
    m_pSpanCombo->setToolTip(m_pSpanCombo->currentText());
    const QList<QPair<QComboBox*, YieldText>> combos{{m_pStationCombo, YieldText::Station},
                                                     {m_pProductCombo, YieldText::Product},
                                                     {m_pPackageCombo, YieldText::Package}};
    for (const auto& [combo, name] : combos) {
        // Replaces the text alone. The item's data stays empty, so a translated entry still
        // filters nothing.
        combo->setItemText(0, YieldTexts::text(name, chinese) + QStringLiteral(": ") +
                                  YieldTexts::text(YieldText::All, chinese));
        // At least the filter's name and "All" whole; a longer choice ends in "…", whole in the
        // tooltip.
        combo->setMinimumWidth(std::min(comboWidthFor(combo, combo->itemText(0)), combo->maximumWidth()));
        combo->setToolTip(combo->currentText());
    }
    m_pSimulatedCheck->setText(YieldTexts::text(YieldText::Simulated, chinese));
    // The button is not kept in a member; the object name given in the constructor finds it, so
    // both places must use the same name.
    if (auto* button = findChild<QPushButton*>(QStringLiteral("yieldRefreshButton")))
        button->setText(YieldTexts::text(YieldText::Refresh, chinese));
    m_pTable->setHorizontalHeaderLabels(
        {YieldTexts::text(YieldText::Time, chinese), YieldTexts::text(YieldText::Station, chinese),
         YieldTexts::text(YieldText::Slot, chinese), YieldTexts::text(YieldText::BootRomAddress, chinese),
         YieldTexts::text(YieldText::BootLoaderAddress, chinese), YieldTexts::text(YieldText::Cause, chinese)});
}

// The change of index does the rest through the span's handler: it sets the date editors and reads
// afresh.
void YieldPane::setSpan(Span span)
{
    m_pSpanCombo->setCurrentIndex(static_cast<int>(span));
}

// The ends are set with their signals blocked, or the first would start a read with one new and
// one old end. The closing refresh() is needed because setSpan() does nothing when the range is
// already chosen.
void YieldPane::setRange(const QDateTime& from, const QDateTime& to)
{
    const QSignalBlocker blockFrom(m_pFromEdit);
    const QSignalBlocker blockTo(m_pToEdit);
    m_pFromEdit->setDateTime(from.toLocalTime());
    m_pToEdit->setDateTime(to.toLocalTime());
    setSpan(Span::Range);
    refresh();
}

// The three choices change under blocked signals so that one read follows rather than up to three.
// Their tooltips, blocked along with them, catch up in retitle() when the answer arrives.
void YieldPane::setFilters(const QString& station, const QString& product, const QString& sha256)
{
    for (const auto& [combo, value] : {std::pair{m_pStationCombo, station}, std::pair{m_pProductCombo, product},
                                       std::pair{m_pPackageCombo, sha256}}) {
        const QSignalBlocker block(combo);
        select(combo, value);
    }
    refresh();
}

// Translates the controls into a filter. Times left invalid mean an open end, a run id of 0 means
// any run, and the station, product and package choices narrow whichever span is chosen.
YieldFilter YieldPane::currentFilter() const
{
    YieldFilter filter;
    const QDateTime now = QDateTime::currentDateTime();
    switch (static_cast<Span>(m_pSpanCombo->currentData().toInt())) {
    case Span::ThisRun:
        filter.stationId = m_live.stationId ? m_live.stationId() : QString();
        // A missing function gives 0, which is turned into -1 below; the query resolves a negative
        // id to the highest run id it finds.
        filter.runId = m_live.currentRunId ? m_live.currentRunId() : 0;
        // Between runs: the station's last one.
        if (filter.runId <= 0)
            filter.runId = -1;
        break;
    case Span::Today:
        // The end stays open, so units started after this moment are included at the next read.
        filter.from = QDateTime(now.date(), QTime(0, 0));
        break;
    case Span::Last7Days:
        // Counts back from the present time of day, not from midnight: at 15:00 on the 10th the
        // span starts at 15:00 on the 3rd.
        filter.from = now.addDays(-7);
        break;
    case Span::Range:
        filter.from = m_pFromEdit->dateTime();
        filter.to = m_pToEdit->dateTime();
        break;
    }
    filter.station = m_pStationCombo->currentData().toString();
    filter.product = m_pProductCombo->currentData().toString();
    filter.sha256 = m_pPackageCombo->currentData().toString();
    filter.simulated = m_pSimulatedCheck->isChecked();
    return filter;
}

YieldRefresher& YieldPane::refresher()
{
    // The reader's thread starts when the records are first read: a pane nobody opens costs no
    // thread and no connection.
    if (m_pRefresher == nullptr) {
        // The signals are connected in the same step, before a request can be made. The pane is
        // the parent, so the reader goes with it.
        m_pRefresher = new YieldRefresher(m_source, this);
        connect(m_pRefresher, &YieldRefresher::ready, this, &YieldPane::onReady);
        connect(m_pRefresher, &YieldRefresher::detailReady, this, &YieldPane::onDetail);
        // fillChoices() blocks the boxes' signals, so the arrival of the choices does not start
        // another read.
        connect(m_pRefresher, &YieldRefresher::choicesReady, this, [this](const YieldChoices& choices) {
            fillChoices(m_pStationCombo, choices.stations);
            fillChoices(m_pProductCombo, choices.products);
            fillChoices(m_pPackageCombo, choices.packages);
        });
    }
    return *m_pRefresher;
}

void YieldPane::abandonReads()
{
    // The timer stops first, or the next tick could ask for a new read after the old ones were
    // given up. The pointer is tested directly because refresher() would create a reader merely to
    // abandon it.
    m_pTimer->stop();
    if (m_pRefresher != nullptr)
        m_pRefresher->abandon();
}

// Returns at once; the answer comes to onReady() later with the filter it belongs to.
void YieldPane::refresh()
{
    refresher().request(currentFilter());
}

// The flag is set on asking, not on the answer, so showing the pane again does not ask a second
// time. The refresh button asks regardless of it.
void YieldPane::reloadChoices()
{
    refresher().requestChoices();
    m_bChoicesLoaded = true;
}

// The choices are read at the first showing, the records at each one, since ticks are ignored
// while the pane is hidden.
void YieldPane::showEvent(QShowEvent* event)
{
    QDockWidget::showEvent(event);
    if (!m_bChoicesLoaded)
        reloadChoices();
    refresh();
}

void YieldPane::onTick()
{
    // Only this run moves under the operator's eyes; the counter is read, never waited on.
    if (!m_live.unitsWritten || !isVisible() || static_cast<Span>(m_pSpanCombo->currentData().toInt()) != Span::ThisRun)
        return;
    const qint64 written = m_live.unitsWritten();
    // Returning here leaves m_nSeenWritten as it was, so units written while the reader is busy
    // are noticed by a later tick. Its first value of -1 differs even from a count of 0.
    if (written == m_nSeenWritten || refresher().busy())
        return;
    // The GUI thread also carries the reports: showing a refresh may take at most a fiftieth of
    // its time, however large the run grows.
    // A new run is shown at once.
    const bool sameRun = m_live.currentRunId && m_live.currentRunId() == m_summary.runId;
    // The pause is 50 times the cost of the last showing, kept between 1 and 10 seconds: 5 ms
    // gives 250 and is raised to 1000, 60 ms gives 3000, and 400 ms gives 20000 and is cut to
    // 10000.
    if (sameRun && m_lastShown.isValid() &&
        m_lastShown.elapsed() < std::clamp<qint64>(50 * m_nShowMs, kLiveMs, 10 * kLiveMs))
        return;
    // Taken before the read starts: a unit written during it moves the counter past this value and
    // brings another refresh.
    m_nSeenWritten = written;
    refresh();
}

void YieldPane::onReady(const YieldSummary& summary, const YieldFilter& filter, const QString& error)
{
    QElapsedTimer cost;
    cost.start();
    m_summary = summary;
    m_filter = filter;
    m_strError = error;
    const bool chinese = SystemLanguage::isChinese();
    retitle();
    // The error is tested before the count, because after a failed read a count of zero does not
    // mean that there are no records.
    QString totals = !error.isEmpty()       ? error
                     : summary.units() == 0 ? YieldTexts::text(YieldText::NoRecords, chinese)
                                            : YieldTexts::totals(summary, chinese);
    if (error.isEmpty() && filter.simulated)
        // Two sentences: the totals end without a full stop of their own.
        totals += (chinese ? QStringLiteral("。") : QStringLiteral(". ")) +
                  YieldTexts::text(YieldText::SimulatedIncluded, chinese);
    m_pTotalsLabel->setFullText(totals);
    showCharts();
    fillTable();
    // Drawing the charts comes later and costs about as much again.
    m_nShowMs = 2 * cost.elapsed();
    // Started after the drawing, so the pause in onTick() runs from the end of one showing.
    m_lastShown.start();
    emit refreshed();
}

// Reuses the views by position and replaces the charts in them, creating or deleting views only
// when the number of charts changes. A deleted view takes its chart with it.
void YieldPane::showCharts()
{
    const bool chinese = SystemLanguage::isChinese();
    const QList<QChart*> charts = YieldCharts::build(m_summary, chinese);
    while (m_chartViews.size() > charts.size())
        delete m_chartViews.takeLast();
    for (qsizetype i = 0; i < charts.size(); ++i) {
        if (i == m_chartViews.size()) {
            // Has no parent yet; layOutCharts() adds it to the grid, whose widget then owns it.
            auto* view = new QChartView;
            view->setRenderHint(QPainter::Antialiasing);
            view->setMinimumSize(kChartMinimumWidth, kChartMinimumHeight);
            m_chartViews.append(view);
        }
        QChartView* view = m_chartViews.at(i);
        QChart* chart = charts.at(i);
        // Renewed each time because a view may receive a different chart than before.
        // layOutCharts() and eventFilter() recognise the views by this name.
        view->setObjectName(chart->objectName() + QStringLiteral("View"));
        // A title too long for the chart is cut by the chart itself: the tooltip has all of it.
        view->setToolTip(chart->title());
        if (chart->objectName() == QLatin1String("causeChart"))
            explainCauses(view);
        // The view deletes the chart it showed before.
        QChart* old = view->chart();
        // setChart() takes over the new chart and releases the old one to the caller, hence the
        // explicit delete after the swap.
        view->setChart(chart);
        delete old;
    }
    // No layout has 0 columns, so this defeats the early return in layOutCharts(); without it new
    // views would stay out of the grid.
    m_nChartColumns = 0;
    layOutCharts();
}

void YieldPane::explainCauses(QChartView* view)
{
    // The axis may cut two causes to the same beginning ("Burning flash error …"): pointing at a
    // cause's bar or label names it whole, with its count. In the axis's order, bottom up.
    m_causeTexts.clear();
    const bool chinese = SystemLanguage::isChinese();
    // The summary lists the most frequent cause first and the axis starts at the bottom, so the
    // list is walked backwards: causes A with 5 and B with 2 give B at index 0 and A at index 1.
    for (auto cause = m_summary.causes.crbegin(); cause != m_summary.causes.crend(); ++cause)
        m_causeTexts << YieldTexts::cause(*cause, chinese) + QStringLiteral(": ") + QString::number(cause->count);
    // Installing the same filter again moves it and does not double it, so repeating this at each
    // refresh is harmless.
    view->viewport()->installEventFilter(this);
}

// Watches two kinds of viewport: the scroll area's for resizes and the cause chart's for tooltips.
// Other events go on to the base class.
bool YieldPane::eventFilter(QObject* watched, QEvent* event)
{
    // The charts' room changes with the pane and with the vertical scroll bar coming or going.
    if (event->type() == QEvent::Resize && watched == m_pChartsScroll->viewport()) {
        layOutCharts();
        return QDockWidget::eventFilter(watched, event);
    }
    if (event->type() != QEvent::ToolTip)
        return QDockWidget::eventFilter(watched, event);
    for (QChartView* view : std::as_const(m_chartViews)) {
        if (view->viewport() != watched || view->objectName() != QLatin1String("causeChartView"))
            continue;
        const auto* help = static_cast<QHelpEvent*>(event);
        QChart* chart = view->chart();
        // From the viewport through the scene to the chart's own coordinates, the ones in which
        // plotArea() is given.
        const QPointF at = chart->mapFromScene(view->mapToScene(help->pos()));
        const QString title = chart->title();
        QString tip = title;
        // Moves the plot area's left edge to 0 so that the labels beside it count too: a plot from
        // x 120 to 300 is tested as 0 to 300.
        if (!chart->series().isEmpty() && chart->plotArea().adjusted(-chart->plotArea().left(), 0, 0, 0).contains(at)) {
            // Rounding gives each cause half a unit on either side: 0.6 and 1.4 both name index 1.
            // An index outside the list leaves the chart's title as the tip.
            const int index = qRound(chart->mapToValue(at, chart->series().first()).y());
            if (index >= 0 && index < m_causeTexts.size())
                tip = m_causeTexts.at(index);
        }
        QToolTip::showText(help->globalPos(), tip, view);
        // Handled here; passed on, the event would let the view show its own tooltip instead.
        return true;
    }
    return QDockWidget::eventFilter(watched, event);
}

// Called on each resize of the viewport, so it returns early while the number of columns stays the
// same.
void YieldPane::layOutCharts()
{
    // Two charts side by side only where both keep their least width; the slot and cause charts
    // always have the whole width, for a bar per slot of a full line and for long causes.
    const int room = m_pChartsScroll->viewport()->width();
    // The layout can report -1 when the style gives no single spacing.
    const int spacing = std::max(0, m_pChartGrid->horizontalSpacing());
    // With a spacing of 6, a room of 646 pixels takes two columns and 645 takes one.
    const int columns = room >= 2 * kChartMinimumWidth + spacing ? 2 : 1;
    if (columns == m_nChartColumns)
        return;
    m_nChartColumns = columns;
    for (QChartView* view : std::as_const(m_chartViews))
        m_pChartGrid->removeWidget(view);
    int row = 0;
    int column = 0;
    for (QChartView* view : std::as_const(m_chartViews)) {
        const QString name = view->objectName();
        if (name == QLatin1String("slotChartView") || name == QLatin1String("causeChartView")) {
            // A row already begun is left half empty, since a chart of full width cannot share it.
            // With two columns, slot, cause, stage and cycle charts in this order land on rows 0,
            // 1, 2 and 2.
            if (column != 0)
                ++row;
            m_pChartGrid->addWidget(view, row++, 0, 1, columns);
            column = 0;
            continue;
        }
        m_pChartGrid->addWidget(view, row, column);
        if (++column == columns) {
            column = 0;
            ++row;
        }
    }
    // Both columns are set each time: after a change from two to one, the empty second column
    // would otherwise keep its stretch and half of the width.
    for (int c = 0; c < 2; ++c)
        m_pChartGrid->setColumnStretch(c, c < columns ? 1 : 0);
}

// The views keep ownership, and the next summary deletes these charts, so the pointers must not be
// held beyond that.
QList<QChart*> YieldPane::charts() const
{
    QList<QChart*> result;
    for (QChartView* view : m_chartViews)
        result << view->chart();
    return result;
}

void YieldPane::fillTable()
{
    const bool chinese = SystemLanguage::isChinese();
    // Dropping the rows first deletes the old items, so nothing of the previous summary remains in
    // a row used again.
    m_pTable->setRowCount(0);
    m_pTable->setRowCount(static_cast<int>(m_summary.failedUnits.size()));
    for (int row = 0; row < m_pTable->rowCount(); ++row) {
        const YieldFailedUnit& unit = m_summary.failedUnits.at(row);
        const QStringList cells{YieldTexts::timeText(unit.finished),
                                unit.station,
                                QString::number(unit.slot),
                                unit.bootRomAddress,
                                unit.bootLoaderAddress,
                                YieldTexts::cause(unit.cause, chinese)};
        for (int column = 0; column < cells.size(); ++column) {
            auto* cell = new QTableWidgetItem(cells.at(column));
            cell->setToolTip(cells.at(column));
            m_pTable->setItem(row, column, cell);
        }
    }
    m_pTable->resizeColumnsToContents();
    // Setting this label also replaces an error that detailFailed() may have left in it. An empty
    // text about the listed failures leaves out the brackets.
    const QString listed = YieldTexts::listedFailures(m_summary, chinese);
    m_pListedLabel->setFullText(YieldTexts::text(YieldText::FailedUnits, chinese) +
                                (listed.isEmpty() ? QString() : QStringLiteral(" (") + listed + QStringLiteral(")")));
}

// Remembers the unit's id, asks for its record and starts the wait; onDetail() or the timer ends
// it, whichever comes first.
void YieldPane::showUnit(int row)
{
    if (row < 0 || row >= m_summary.failedUnits.size())
        return;
    const YieldFailedUnit& unit = m_summary.failedUnits.at(row);
    m_nDetailUnit = unit.id;
    refresher().requestDetail(m_filter, unit.stationId, unit.id, unit.fileId);
    // The reader gives a server up by itself; this only covers a read queued behind a long one.
    if (m_pDetailTimer == nullptr) {
        m_pDetailTimer = new QTimer(this);
        m_pDetailTimer->setSingleShot(true);
        connect(m_pDetailTimer, &QTimer::timeout, this, [this] {
            // Cleared before the failure is reported, so that an answer arriving later is dropped
            // by onDetail().
            m_nDetailUnit = 0;
            detailFailed(
                OperatorMessages::text(MessageId::LineNoAnswer, {QString::number(YieldSource::readLimitMs() / 1000)}));
        });
    }
    // Starting a running timer restarts it, so a second double-click gets the full wait. The extra
    // second lets the reader's own limit expire first.
    m_pDetailTimer->start(YieldSource::readLimitMs() + 1000);
}

void YieldPane::detailFailed(const QString& error)
{
    m_strError = OperatorMessages::text(MessageId::UnitRecordUnread, {error});
    m_pListedLabel->setFullText(m_strError);
    emit unitShown(nullptr);
}

void YieldPane::onDetail(const YieldUnitDetail& detail, const QString& error)
{
    // An answer after the wait ended, or for a unit no longer asked for, is dropped.
    if (m_nDetailUnit == 0 || (detail.found && detail.unit.id != m_nDetailUnit))
        return;
    // The timer exists here: m_nDetailUnit is set only in showUnit(), which also creates the
    // timer.
    m_pDetailTimer->stop();
    m_nDetailUnit = 0;
    if (!detail.found) {
        // Not found without an error means that the query found no such record, which gets a
        // message of its own.
        detailFailed(error.isEmpty() ? OperatorMessages::text(MessageId::UnitRecordMissing) : error);
        return;
    }
    const bool chinese = SystemLanguage::isChinese();
    // Not modal, so several records can be open at once, and each deletes itself on closing. The
    // text is a copy, which later refreshes leave alone.
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("yieldUnitDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(YieldTexts::text(YieldText::UnitTitle, chinese).arg(detail.unit.id));
    auto* layout = new QVBoxLayout(dialog);
    auto* text = new QPlainTextEdit(dialog);
    text->setObjectName(QStringLiteral("yieldUnitText"));
    text->setReadOnly(true);
    QStringList lines;
    auto field = [&](YieldText name, const QString& value) {
        lines << YieldTexts::text(name, chinese) + QStringLiteral(": ") + value;
    };
    field(YieldText::Station, detail.unit.station);
    field(YieldText::Slot, QString::number(detail.unit.slot));
    field(YieldText::Time, YieldTexts::timeText(detail.unit.started) + QStringLiteral(" - ") +
                               YieldTexts::timeText(detail.unit.finished));
    field(YieldText::BootRomAddress, detail.unit.bootRomAddress);
    field(YieldText::BootLoaderAddress, detail.unit.bootLoaderAddress);
    field(YieldText::Result, detail.result);
    field(YieldText::Cause, YieldTexts::cause(detail.unit.cause, chinese));
    field(YieldText::StageChart, YieldTexts::stage(detail.unit.cause.stage, chinese));
    field(YieldText::Operator, detail.operatorName);
    field(YieldText::Product, detail.product);
    field(YieldText::Package, detail.sha256);
    lines << QString() << YieldTexts::text(YieldText::Lines, chinese) + QLatin1Char(':');
    for (const YieldUnitLine& line : detail.lines) {
        QString entry = YieldTexts::timeText(line.at) + QStringLiteral("  ") + line.kind;
        // A negative code means that the line has none; a code of 22 is shown as 0x16.
        if (line.code >= 0)
            entry += QStringLiteral(" 0x") + QString::number(line.code, 16);
        lines << entry + QStringLiteral("  ") + line.message;
    }
    text->setPlainText(lines.join(QLatin1Char('\n')));
    layout->addWidget(text);
    dialog->resize(640, 420);
    dialog->show();
    emit unitShown(dialog);
}

// Writes the stored summary with its own filter, not the present state of the controls, so the
// report agrees with the charts on screen.
bool YieldPane::exportReport(const QString& path, QString* error) const
{
    return YieldReport::writePdf(path, m_summary, m_filter, SystemLanguage::isChinese(), error);
}
