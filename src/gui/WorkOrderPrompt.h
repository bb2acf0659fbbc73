#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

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

// Every question for a work order goes through here, so tests answer without a modal loop, as
// they do for message boxes and file dialogs. No answer means the operator cancelled.
class WorkOrderPrompt {
public:
    virtual ~WorkOrderPrompt() = default;
    virtual std::optional<WorkOrderAnswer> ask(const WorkOrderRequest& request) = 0;

    static WorkOrderPrompt& instance();
    // nullptr puts the real dialog back.
    static void install(WorkOrderPrompt* prompt);
};
