#pragma once

#include "yield/UnitTrace.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;
class UnitTraceReader;

// File > "Find Unit...": every attempt of one unit, by its serial or device ID, and the lines of
// the attempt chosen. Reads on a thread of its own (the line database when the settings name
// one, else the station's file), so the window never waits on a server. Not modal: the run goes
// on beside it. Owned by the main frame.
class FindUnitDialog : public QDialog {
    Q_OBJECT
public:
    // chinese: the system's language rule, asked by the frame at each use.
    FindUnitDialog(YieldSourceOptions source, std::function<bool()> chinese, QWidget* parent = nullptr);
    ~FindUnitDialog() override;

    // Looks the identity up, as typing it and pressing Find does.
    void find(const QString& identity);
    // What the dialog says about the last look-up.
    QString statusText() const;
    const QList<UnitTrace::TracedAttempt>& attempts() const { return m_attempts; }

    // The texts of one attempt's row, column by column.
    static QStringList rowTexts(const UnitTrace::Attempt& attempt);
    // One line of an attempt, as its list shows it.
    static QString lineText(const YieldUnitLine& line);

signals:
    // A look-up has been shown.
    void shown();

private:
    void onFound(const UnitTrace::Lookup& lookup);
    void showLines();

    std::function<bool()> m_chinese;
    UnitTraceReader* m_pReader = nullptr;
    QLineEdit* m_pIdentityEdit = nullptr;
    QPushButton* m_pFindButton = nullptr;
    QLabel* m_pStatusLabel = nullptr;
    QTableWidget* m_pAttempts = nullptr;
    QListWidget* m_pLines = nullptr;
    QList<UnitTrace::TracedAttempt> m_attempts;
};
