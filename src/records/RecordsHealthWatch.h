#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class Recorder;

// Tells whoever runs the station when the records stop or start again being written: follows
// the recorder's health on the GUI thread, logs each change once and hands its line on (the
// window's status bar, standard error without a window). Owned by the main frame or the run
// without a window, beside the Station whose recorder it follows.
class RecordsHealthWatch : public QObject {
    Q_OBJECT
public:
    explicit RecordsHealthWatch(Recorder& recorder, QObject* parent = nullptr);

    // The status bar's text now: empty while the records are written.
    QString statusText() const;
    // Takes the changes the writer noted since the last call; the timer calls it too.
    void poll();
    // After the recorder closed: logs (and hands on) what it left unwritten, if anything.
    void closed();

signals:
    // A line for the log's reader: the records stopped being written (and why), or started again.
    void changed(const QString& line, bool writing);

private:
    void tell(const QString& line, bool writing);

    Recorder& m_recorder;
    QTimer m_timer;
    qint64 m_nDroppedTold = 0;
};
