#pragma once

#include <QString>

#include <functional>

class QWidget;

// What the work-order question starts from, and how the values typed are checked.
struct WorkOrderRequest {
    QWidget* owner = nullptr;
    // What the fields start with: the values the station holds now.
    QString workOrder;
    QString batch;
    // Why the values typed cannot be taken (empty when they can); the dialog says it and stays.
    std::function<QString(const QString& workOrder, const QString& batch)> check;
};

struct WorkOrderAnswer {
    QString workOrder;
    QString batch;
};
