#include "logging/CLogWnd.h"

COutputList::COutputList(QWidget* parent) : QListWidget(parent)
{
    setObjectName(QStringLiteral("outputList"));
}

void COutputList::AddLine(const QString& line)
{
    addItem(line);
    setCurrentRow(count() - 1);
}

CLogWnd::CLogWnd(const QString& caption, QWidget* parent) : QDockWidget(caption, parent), m_list(new COutputList(this))
{
    setObjectName(QStringLiteral("outputPane"));
    setWidget(m_list);
}

bool CLogWnd::isPaneReady() const
{
    return !isHidden();
}

void CLogWnd::AddLine(const QString& line)
{
    m_list->AddLine(line);
}
