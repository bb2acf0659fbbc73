#pragma once

#include <QString>
#include <QWidget>

class CGridCtrl;
class QLabel;
class Station;

// The work-information column on the left: user, station, product, totals and the package's
// platform information, in a two-column table. Station and product come from the settings file
// and go back there at shutdown. Owned by the main frame's outer splitter.
class CWorkInfoView : public QWidget {
    Q_OBJECT
public:
    explicit CWorkInfoView(Station& station, QWidget* parent = nullptr);
    ~CWorkInfoView() override;

    // Builds the table at start-up; later calls (New, Open) keep the table, its totals and its
    // platform information, and write the labels, station and product afresh.
    void OnInitialUpdate();
    // The window is going away: runs once, in the main frame's shutdown order.
    void OnDestroy();

    // Null until the first initial update and after OnDestroy.
    CGridCtrl* GetGrid() const { return m_pGrid; }
    // The row the next platform-information pair goes to.
    int GetNextRow() const { return m_nNextRow; }

    // The SHA-256 (hex) of the package the run works with, shown short below the table with
    // the whole value as its tool tip; empty hides it.
    void SetPackageFingerprint(const QString& sha256Hex);
    QString GetPackageFingerprint() const { return m_strFingerprint; }
    // The work order (and batch) the next runs are made for, below the table above the
    // fingerprint; empty hides it.
    void SetWorkOrder(const QString& workOrder, const QString& batch);
    QString GetWorkOrderText() const;

    // The text format every cell gets: centred both ways, word-wrapped.
    static constexpr int kCellFormat = Qt::AlignCenter | Qt::TextWordWrap;
    // The least room for a value beside the labels.
    static constexpr int kLeastDetailWidth = 60;

    // Every label whole, a scroll bar and a little of the values: the splitter and a pane beside
    // the column never take it narrower.
    QSize minimumSizeHint() const override;

protected:
    void customEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetUpGrid();
    void FillLabels();
    void OnTotals(int total, int successes);
    void OnPlatformInfo(const QString& path);
    int DetailColumnWidth() const;
    void LayOut();

    Station& m_station;
    QString m_strProduct;
    QString m_strStation;
    CGridCtrl* m_pGrid = nullptr;
    QLabel* m_pFingerprintLabel = nullptr;
    QLabel* m_pWorkOrderLabel = nullptr;
    QString m_strWorkOrder;
    QString m_strBatch;
    QString m_strFingerprint;
    int m_nNextRow;
    // Station and product are written back only once they have been read: a window torn down
    // before its initial update must not blank the operator's settings.
    bool m_bSettingsRead = false;
};
