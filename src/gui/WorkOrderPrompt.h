#pragma once

#include "gui/WorkOrderRequest.h"

#include <optional>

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
