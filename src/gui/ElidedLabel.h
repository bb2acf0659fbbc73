#pragma once

#include <QLabel>

// A one-line label that never asks its layout for the width of its whole text: where the text
// does not fit it ends in "…" and the whole text is its tooltip. For texts of any length in a
// status bar or a pane's header, which must not widen the window. Owned by its parent widget.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // The whole text; text() is what is shown.
    void setFullText(const QString& text);
    QString fullText() const { return m_strFull; }
    bool isElided() const { return text() != m_strFull; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showFitting();

    QString m_strFull;
};
