#pragma once

#include "yield/YieldQuery.h"
#include "yield/YieldSource.h"

#include <QDockWidget>
#include <QElapsedTimer>
#include <QList>
#include <QStringList>

#include <functional>

class ElidedLabel;
class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGridLayout;
class QScrollArea;
class QTableWidget;
class QTimer;

// The dockable "Yield" pane: the unit records of a chosen span and filters as charts and a
// table of failed units. Reads on a thread of its own (YieldRefresher). While the span is this
// run it follows the records as units finish, at most once a second (less often when drawing
// takes longer), by polling a counter the record writer moves: the report path never waits on it. Owned by the main
// frame (or a test).
class YieldPane : public QDockWidget {
    Q_OBJECT
public:
    enum class Span { ThisRun, Today, Last7Days, Range };

    // How the pane learns of the run and the units written; empty functions for none.
    struct Live {
        std::function<QString()> stationId;
        std::function<qint64()> currentRunId;
        std::function<qint64()> unitsWritten;
    };

    YieldPane(YieldSourceOptions source, Live live, QWidget* parent = nullptr);
    ~YieldPane() override;

    void setSpan(Span span);
    void setRange(const QDateTime& from, const QDateTime& to);
    // Empty for all.
    void setFilters(const QString& station, const QString& product, const QString& sha256);
    // Reads the records afresh now; refreshed() follows.
    void refresh();
    // Re-reads the choices of station, product and package.
    void reloadChoices();

    YieldFilter currentFilter() const;
    const YieldSummary& summary() const { return m_summary; }
    QList<QChart*> charts() const;
    QString lastError() const { return m_strError; }
    // Opens the record of a failed unit of the table (as a double-click does), once it has been
    // read off the GUI thread; unitShown follows, with null and the reason in lastError() when
    // the record could not be read in time.
    void showUnit(int row);
    // The window closes: reads under way let go of the server at once.
    void abandonReads();
    // Writes the shown summary as a PDF; false with error set when it cannot.
    bool exportReport(const QString& path, QString* error) const;

signals:
    void refreshed();
    void unitShown(QWidget* dialog);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onReady(const YieldSummary& summary, const YieldFilter& filter, const QString& error);
    void onDetail(const YieldUnitDetail& detail, const QString& error);
    void detailFailed(const QString& error);
    void onTick();
    YieldRefresher& refresher();
    void retitle();
    void fillTable();
    void showCharts();
    // Places the charts in one or two columns, as the pane's width allows.
    void layOutCharts();
    // Names each cause whole where the chart's axis cuts it.
    void explainCauses(QChartView* view);
    bool eventFilter(QObject* watched, QEvent* event) override;

    YieldSourceOptions m_source;
    Live m_live;
    YieldRefresher* m_pRefresher;
    QComboBox* m_pSpanCombo;
    QDateTimeEdit* m_pFromEdit;
    QDateTimeEdit* m_pToEdit;
    QComboBox* m_pStationCombo;
    QComboBox* m_pProductCombo;
    QComboBox* m_pPackageCombo;
    QCheckBox* m_pSimulatedCheck;
    ElidedLabel* m_pTotalsLabel;
    QScrollArea* m_pChartsScroll = nullptr;
    QGridLayout* m_pChartGrid;
    int m_nChartColumns = 0;
    // Each cause of the cause chart, whole with its count, in the axis's order.
    QStringList m_causeTexts;
    QList<QChartView*> m_chartViews;
    QTableWidget* m_pTable;
    ElidedLabel* m_pListedLabel;
    QTimer* m_pTimer;
    YieldSummary m_summary;
    YieldFilter m_filter;
    QString m_strError;
    qint64 m_nSeenWritten = -1;
    // When the last summary was shown and what showing it cost the GUI thread.
    QElapsedTimer m_lastShown;
    qint64 m_nShowMs = 0;
    bool m_bChoicesLoaded = false;
    // The unit asked for by a double-click, until its record comes or the wait for it ends.
    qint64 m_nDetailUnit = 0;
    QTimer* m_pDetailTimer = nullptr;
};
