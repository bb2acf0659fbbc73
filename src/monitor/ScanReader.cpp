#include "monitor/ScanReader.h"

#include "records/SerialQueue.h"

#include <QApplication>
#include <QDockWidget>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace {

// Shift for a capital, Ctrl for a control character: a scanner presses them within its burst
// as a person does, and they type nothing by themselves.
bool isModifierOnly(const QKeyEvent& event)
{
    switch (event.key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

// Return, the keypad's Enter, or a line feed for a scanner set to end its scans with one.
bool isEnter(const QKeyEvent& event)
{
    if ((event.modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) != Qt::NoModifier)
        return false;
    return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter || event.text() == QStringLiteral("\r") ||
           event.text() == QStringLiteral("\n");
}

// A key that may begin a burst: it types printable characters, with no modifier but Shift.
bool beginsBurst(const QKeyEvent& event)
{
    if (event.isAutoRepeat() || event.text().isEmpty())
        return false;
    if ((event.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) != Qt::NoModifier)
        return false;
    const QString text = event.text();
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isPrint(); });
}

// Inside a burst any key that types a character joins it, control characters too: a scan that
// carries one is refused whole, rather than half of it typed into the focused field. The keys a
// person edits or moves with stay the person's.
bool joinsBurst(const QKeyEvent& event)
{
    if (event.isAutoRepeat() || event.text().isEmpty())
        return false;
    switch (event.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Escape:
        return false;
    default:
        return !isEnter(event) && (event.modifiers() & (Qt::AltModifier | Qt::MetaModifier)) == Qt::NoModifier;
    }
}

} // namespace

ScanReader::ScanReader(QWidget* window, SerialQueue& serials, QObject* parent)
    : QObject(parent), m_pWindow(window), m_serials(serials)
{
    setObjectName(QStringLiteral("scanReader"));
    m_steady.start();
    m_gapTimer.setSingleShot(true);
    connect(&m_gapTimer, &QTimer::timeout, this, &ScanReader::flush);
    // The focused widget gets its keys before the window does: only the application sees them all.
    qApp->installEventFilter(this);
}

int ScanReader::gapMs() const
{
    return m_serials.settings().scanGapMs;
}

bool ScanReader::inWindow(const QWidget* widget) const
{
    const QWidget* top = widget->window();
    if (top == m_pWindow)
        return true;
    // A pane the operator undocked is still part of the main window.
    return top->parentWidget() == m_pWindow && qobject_cast<const QDockWidget*>(top) != nullptr;
}

bool ScanReader::eventFilter(QObject* watched, QEvent* event)
{
    if (m_bReplaying)
        return false;
    // A click (Add, another field) comes after what was typed before it.
    if (event->type() == QEvent::MouseButtonPress && !m_held.isEmpty()) {
        flush();
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    if (m_serials.mode() == SerialQueue::Mode::Off) {
        // Scanning turned off while keys were held: they go on at once.
        if (!m_held.isEmpty())
            flush();
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || !inWindow(widget))
        return false;
    return onKeyPress(widget, *static_cast<QKeyEvent*>(event));
}

bool ScanReader::onKeyPress(QWidget* target, const QKeyEvent& event)
{
    if (isModifierOnly(event))
        return false;
    const qint64 now = m_clock ? m_clock() : m_steady.elapsed();
    // The timer may not have run yet (a busy event loop): the clock decides.
    if (!m_held.isEmpty() && now - m_lastKeyMs > gapMs())
        flush();

    if (isEnter(event) && !m_held.isEmpty()) {
        if (m_held.size() < kMinimumScanLength) {
            flush();
            return false;
        }
        QString text;
        for (const HeldKey& key : std::as_const(m_held))
            text += key.text;
        m_held.clear();
        m_gapTimer.stop();
        emit scanned(text);
        return true;
    }

    if (m_held.isEmpty() ? beginsBurst(event) : joinsBurst(event)) {
        m_held.append({target, event.key(), event.modifiers(), event.nativeScanCode(), event.nativeVirtualKey(),
                       event.nativeModifiers(), event.text()});
        m_lastKeyMs = now;
        m_gapTimer.start(gapMs());
        return true;
    }

    // Any other key comes after what was typed before it.
    flush();
    if (event.key() == Qt::Key_Escape && event.modifiers() == Qt::NoModifier &&
        (m_serials.waitingCount() > 0 || m_serials.chosenSlot() != 0)) {
        emit clearRequested();
        return true;
    }
    return false;
}

void ScanReader::flush()
{
    m_gapTimer.stop();
    const QList<HeldKey> held = std::exchange(m_held, {});
    const QScopedValueRollback replaying(m_bReplaying, true);
    for (const HeldKey& key : held) {
        // A widget closed meanwhile takes no keys.
        if (key.target.isNull())
            continue;
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent copy(type, key.key, key.modifiers, key.nativeScanCode, key.nativeVirtualKey, key.nativeModifiers,
                           key.text);
            QCoreApplication::sendEvent(key.target.data(), &copy);
            if (key.target.isNull())
                break;
        }
    }
}
