/*
 * Sets up the package form as a child widget and keeps the main frame's pointer.
 */
#include "package/CFileProcessView.h"

CFileProcessView::CFileProcessView(CMainFrame* frame, QWidget* parent) : QWidget(parent), m_pFrame(frame)
{
    setObjectName(QStringLiteral("packageForm"));
}

CFileProcessView::~CFileProcessView() = default;

void CFileProcessView::OnInitialUpdate() {}

void CFileProcessView::OnDestroy() {}
