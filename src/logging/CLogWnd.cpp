#include "logging/CLogWnd.h"

#include "gui/FileDialogService.h"
#include "gui/MessageService.h"
#include "logging/FileLock.h"
#include "logging/TextMode.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace {

// Every item is at least as wide as the list's horizontal extent, so the view's own scroll range
// covers the widest line ever added, also once that line has been cleared away.
class ExtentDelegate : public QStyledItemDelegate {
public:
    explicit ExtentDelegate(COutputList* list) : QStyledItemDelegate(list), m_list(list) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QSize hint = QStyledItemDelegate::sizeHint(option, index);
        return QSize(qMax(hint.width(), m_list->HorizontalExtent()), hint.height());
    }

private:
    COutputList* m_list;
};

} // namespace

COutputList::COutputList(QWidget* parent) : QListWidget(parent)
{
    setObjectName(QStringLiteral("outputList"));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setItemDelegate(new ExtentDelegate(this));
    // Every entry has the same shape (a stamp line and a message line), so the list need not
    // measure each item: with measured items every new line laid the whole list out again, and
    // a long shift's log made each report cost more than the last.
    setUniformItemSizes(true);
}

void COutputList::AddLine(const QString& line)
{
    if (count() >= kMaxLines + kTrimLines)
        model()->removeRows(0, kTrimLines);
    addItem(line);
    // Measured as one run of text, as the list draws its widest line; the extent never shrinks so
    // the view does not jump sideways as entries come and go.
    const int width = fontMetrics().horizontalAdvance(line);
    if (width > m_nMaxWidth) {
        m_nMaxWidth = width;
        // The uniform item size is measured once; a wider line must be measured again.
        setUniformItemSizes(false);
        setUniformItemSizes(true);
    }
    if (!m_bShowNewestPending) {
        m_bShowNewestPending = true;
        QMetaObject::invokeMethod(this, &COutputList::ShowNewestLine, Qt::QueuedConnection);
    }
}

void COutputList::ShowNewestLine()
{
    m_bShowNewestPending = false;
    if (count() == 0)
        return;
    setCurrentRow(count() - 1);
    scrollToItem(item(count() - 1));
}

QMenu* COutputList::CreateContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("outputContextMenu"));
    QAction* clear = menu->addAction(QStringLiteral("&Clear"), this, &COutputList::OnEditClear);
    clear->setObjectName(QStringLiteral("clearAction"));
    QAction* save = menu->addAction(QStringLiteral("Save to File"), this, &COutputList::OnSaveToFile);
    save->setObjectName(QStringLiteral("saveToFileAction"));
    return menu;
}

void COutputList::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = CreateContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    setFocus(Qt::OtherFocusReason);
}

void COutputList::OnEditClear()
{
    clear();
}

void COutputList::OnSaveToFile()
{
    const QString path = FileDialogService::askSaveAs(this, QStringLiteral("Save Output"),
                                                      QStringLiteral("Text Files (*.txt)"), QStringLiteral("txt"));
    if (path.isEmpty())
        return;

    // Opened without truncating and locked before the old content goes, so a file that another
    // writer holds (the live log among them) is refused instead of being emptied. A file whose
    // owner may not write it is read-only here, whoever runs the program.
    QFile file(path);
    const bool readOnly = file.exists() && !file.permissions().testFlag(QFileDevice::WriteOwner);
    if (readOnly || !file.open(QIODevice::WriteOnly | QIODevice::Append) || !FileLock::tryLockExclusive(file) ||
        !file.resize(0)) {
        MessageService::tell(this, OperatorMessages::message(MessageId::SaveOutputFailed));
        return;
    }
    for (int row = 0; row < count(); ++row) {
        QString text = item(row)->text();
        qsizetype end = text.size();
        while (end > 0 && text.at(end - 1).isSpace())
            --end;
        text.truncate(end);
        text.append(u'\n');
        // Write errors go unreported, as with the log.
        file.write(TextMode::encode(text));
    }
    file.close();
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
