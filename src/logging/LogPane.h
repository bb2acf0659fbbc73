#pragma once

#include <QString>

// What the log needs of the pane it mirrors to. The output pane implements it; keeping it
// abstract lets the log live in the core library, which knows no widgets.
class LogPane {
public:
    // Tells the log that this pane is gone.
    virtual ~LogPane();
    // The pane exists and the operator has not closed it.
    virtual bool isPaneReady() const = 0;
    virtual void AddLine(const QString& line) = 0;
};
