#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QKeyEvent;
class QWidget;
class SerialQueue;

// Tells a barcode scanner from a person at the keyboard anywhere in the main window. A scanner
// types like a keyboard, but fast: a burst of characters, each within the scan gap of the last,
// ending in Enter. So while scanning is on, printable keys are held back for at most the gap: the
// next key within the gap joins them, an Enter within the gap after enough of them makes them a
// scan (taken away from the focused widget), and a gap that passes, or any other key, hands them
// on to the widget that had the focus, in order, so typing loses nothing. With Scan_Mode 0 no key
// is held and the window behaves as if the reader were not there.
// Watches the application's key events (installed by itself); owned by the main frame. GUI thread.
class ScanReader : public QObject {
    Q_OBJECT
public:
    // Milliseconds on any monotonic scale: only differences are used.
    using Clock = std::function<qint64()>;

    // Fewer characters before Enter are typing, however fast.
    static constexpr qsizetype kMinimumScanLength = 4;

    ScanReader(QWidget* window, SerialQueue& serials, QObject* parent = nullptr);

    // Replaces the steady clock, so that a test can set the pace of keys without waiting.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // Keys held back now, waiting for the gap or the next key.
    qsizetype heldCount() const { return m_held.size(); }
    // Hands every held key on at once; the gap's timer does it by itself.
    void flush();

signals:
    // A burst ending in Enter: the characters without the Enter.
    void scanned(const QString& text);
    // Esc while serials wait or a slot is chosen.
    void clearRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct HeldKey {
        QPointer<QWidget> target;
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        quint32 nativeScanCode = 0;
        quint32 nativeVirtualKey = 0;
        quint32 nativeModifiers = 0;
        QString text;
    };

    bool inWindow(const QWidget* widget) const;
    // True when the key press was taken (held, or the Enter of a scan, or Esc that cleared).
    bool onKeyPress(QWidget* target, const QKeyEvent& event);
    int gapMs() const;

    QWidget* m_pWindow;
    SerialQueue& m_serials;
    Clock m_clock;
    QElapsedTimer m_steady;
    QTimer m_gapTimer;
    QList<HeldKey> m_held;
    qint64 m_lastKeyMs = 0;
    // Handing keys on sends them again: they must pass, not be held once more.
    bool m_bReplaying = false;
};
