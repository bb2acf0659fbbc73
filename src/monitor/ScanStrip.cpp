/*
 * Shows the state of a serial queue in one row of widgets and passes scanned or typed text to it.
 * Scans enter through submit and typed text through submitTyped, which calls submit too, so both
 * get the same answer, beep and signal. The queue holds the serials and the strip keeps no copy:
 * each change or new configuration makes refresh rebuild the texts from it. The last answer is
 * kept apart from that and outlives a refresh while scanning is on.
 */
#include "monitor/ScanStrip.h"

#include "core/SystemLanguage.h"
#include "gui/ElidedLabel.h"
#include "records/SerialQueue.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace {

// The strip's own words, in the system's language at each use.
QString pick(bool chinese, const char16_t* english, const char16_t* inChinese)
{
    return QString::fromUtf16(chinese ? inChinese : english);
}

// Room for a serial of the usual length; a longer one scrolls in the field.
constexpr int kEntryCharacters = 22;

} // namespace

ScanStrip::ScanStrip(SerialQueue& serials, QWidget* parent) : QFrame(parent), m_serials(serials)
{
    setObjectName(QStringLiteral("scanStrip"));
    setFrameShape(QFrame::StyledPanel);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(8);
    m_pTitle = new QLabel(this);
    m_pTitle->setObjectName(QStringLiteral("scanTitleLabel"));
    m_pTitle->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; }"));
    layout->addWidget(m_pTitle);
    // Both texts can be long (64 serials, a refused 10,000-character scan): they end in "…" and
    // never widen the window.
    m_pWaiting = new ElidedLabel(this);
    m_pWaiting->setObjectName(QStringLiteral("scanWaitingLabel"));
    // Spare width is shared 3 : 2 : 1 between the waiting serials, the answer and the entry field,
    // which also has a maximum width.
    layout->addWidget(m_pWaiting, 3);
    m_pMessage = new ElidedLabel(this);
    m_pMessage->setObjectName(QStringLiteral("scanMessageLabel"));
    layout->addWidget(m_pMessage, 2);
    m_pEntry = new QLineEdit(this);
    m_pEntry->setObjectName(QStringLiteral("scanEntryLineEdit"));
    m_pEntry->setMaximumWidth(m_pEntry->fontMetrics().averageCharWidth() * kEntryCharacters);
    layout->addWidget(m_pEntry, 1);
    m_pAddButton = new QPushButton(this);
    m_pAddButton->setObjectName(QStringLiteral("scanAddButton"));
    m_pAddButton->setAutoDefault(false);
    layout->addWidget(m_pAddButton);

    connect(m_pEntry, &QLineEdit::returnPressed, this, &ScanStrip::submitTyped);
    connect(m_pAddButton, &QPushButton::clicked, this, &ScanStrip::submitTyped);
    connect(&m_serials, &SerialQueue::changed, this, &ScanStrip::refresh);
    connect(&m_serials, &SerialQueue::configured, this, &ScanStrip::refresh);
    // The signals tell only of later changes, so the first texts, and whether the strip shows at
    // all, are set here.
    refresh();
}

bool ScanStrip::submit(const QString& text)
{
    const SerialQueue::Outcome outcome = m_serials.submit(text);
    // Spaces alone are no scan: nothing to answer.
    if (outcome.message.isEmpty())
        return outcome.taken;
    // The answer is shown before the signal goes out, so a slot connected to refused already finds
    // it in messageText().
    showMessage(outcome.message, !outcome.taken);
    if (!outcome.taken) {
        QApplication::beep();
        emit refused(outcome.message);
    }
    return outcome.taken;
}

// A text that was taken makes room for the next one. One that was not stays, selected, so it can
// be corrected or simply typed over.
void ScanStrip::submitTyped()
{
    if (submit(m_pEntry->text()))
        m_pEntry->clear();
    else
        m_pEntry->selectAll();
}

void ScanStrip::clearAll()
{
    // Clearing the queue does not blank the answer while scanning is on, because refresh leaves
    // the message alone then. It is blanked separately below.
    m_serials.clear();
    m_pEntry->clear();
    showMessage(QString(), false);
}

void ScanStrip::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        clearAll();
        // An accepted key goes no further up, so the parent widget does not act on the same Esc.
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

void ScanStrip::showMessage(const QString& text, bool refusal)
{
    // The style is set anew with each message: an empty sheet takes the red of an earlier refusal
    // away.
    m_pMessage->setStyleSheet(refusal ? QStringLiteral("QLabel { color: #c00000; font-weight: bold; }") : QString());
    m_pMessage->setFullText(text);
}

QString ScanStrip::waitingText() const
{
    return m_pWaiting->fullText();
}

QString ScanStrip::messageText() const
{
    return m_pMessage->fullText();
}

void ScanStrip::refresh()
{
    const SerialQueue::Mode mode = m_serials.mode();
    if (mode == SerialQueue::Mode::Off) {
        // The answer goes too, so an old refusal does not reappear when scanning is turned on
        // again.
        showMessage(QString(), false);
        hide();
        return;
    }
    const bool chinese = SystemLanguage::isChinese();
    m_pTitle->setText(pick(chinese, u"Serials", u"序列号"));
    m_pAddButton->setText(pick(chinese, u"Add", u"添加"));

    QString waiting;
    if (mode == SerialQueue::Mode::ScanThenPlug) {
        m_pEntry->setPlaceholderText(pick(chinese, u"Type a serial", u"输入序列号"));
        const QStringList& queued = m_serials.queued();
        // Both values go into one arg call, which fills the places in a single pass: a serial that
        // itself contains "%1" stays as it is. Serials A1 and A2 give "2 waiting: A1, A2".
        if (!queued.isEmpty())
            waiting = pick(chinese, u"%1 waiting: %2", u"%1 个等待：%2")
                          .arg(QString::number(queued.size()), queued.join(QStringLiteral(", ")));
    } else {
        m_pEntry->setPlaceholderText(pick(chinese, u"Type a slot label or a serial", u"输入插槽标签或序列号"));
        // By slot, as the fixture holds them, whatever order they were scanned in.
        QList<SerialQueue::Bound> bound = m_serials.bound();
        // Sorts the local list only; the queue keeps its own order.
        std::sort(bound.begin(), bound.end(),
                  [](const SerialQueue::Bound& a, const SerialQueue::Bound& b) { return a.slot < b.slot; });
        const QString slotText = pick(chinese, u"Slot %1: %2", u"插槽 %1：%2");
        QStringList parts;
        for (const SerialQueue::Bound& each : bound)
            parts.append(slotText.arg(QString::number(each.slot), each.serial));
        // Slot 0 means none chosen. The chosen slot comes last, outside the sorting: with slots 3
        // and 1 bound and 2 chosen, the order shown is 1, 3, 2.
        if (m_serials.chosenSlot() != 0)
            parts.append(slotText.arg(QString::number(m_serials.chosenSlot()), QStringLiteral("…")));
        waiting = parts.join(QStringLiteral(", "));
    }
    if (waiting.isEmpty())
        waiting = pick(chinese, u"No serial waits.", u"没有等待的序列号。");
    m_pWaiting->setFullText(waiting);
    show();
}
