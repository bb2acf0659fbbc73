#pragma once

#include <QObject>

// The document: it holds no data. New and Open only make the views run their initial update
// again; Save writes a document file without content.
class CTessellwrightDoc : public QObject {
    Q_OBJECT
public:
    explicit CTessellwrightDoc(QObject* parent = nullptr) : QObject(parent) {}
};
