#pragma once

#include <QDialog>

// The about box of command 57664: the application icon, the name and version, and OK.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
