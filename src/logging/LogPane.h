#pragma once

#include <QString>

// What the log needs of the pane it mirrors to. The output pane implements it; keeping it
// abstract lets the log live in the core library, which knows no widgets. A pane is also a
// QObject, through which the log watches it: a pane the log cannot watch is not mirrored to.
class LogPane {
public:
    virtual ~LogPane() = default;
    // The pane exists and the operator has not closed it.
    virtual bool isPaneReady() const = 0;
    virtual void AddLine(const QString& line) = 0;
};
