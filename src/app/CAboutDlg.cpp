/*
 * Builds the about box, with the icon and version text in a row above an OK button that closes it.
 */
#include "app/CAboutDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("About Tessellwright"));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIconLabel"));
    icon->setPixmap(QIcon(QStringLiteral(":/res/tessellwright.svg")).pixmap(32, 32));
    auto* version = new QLabel(QStringLiteral("Tessellwright, Version 1.7.1.0"), this);
    version->setObjectName(QStringLiteral("aboutVersionLabel"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setObjectName(QStringLiteral("aboutButtonBox"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    // Has no parent yet: addLayout below hands it to the outer layout, which then owns it.
    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addSpacing(12);
    row->addWidget(version, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // Holds the dialog at its size hint, so it cannot be resized by hand but follows a longer
    // version text.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
