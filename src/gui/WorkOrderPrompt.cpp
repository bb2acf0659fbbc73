/*
 * Asks for the work order through a modal dialog, or through whatever prompt is installed in its
 * place.
 */
#include "gui/WorkOrderPrompt.h"

#include "gui/WorkOrderDialog.h"

namespace {

class DialogWorkOrderPrompt : public WorkOrderPrompt {
public:
    std::optional<WorkOrderAnswer> ask(const WorkOrderRequest& request) override
    {
        WorkOrderDialog dialog(request);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        // Read after exec has returned but while the dialog lives, as the values sit in its
        // fields.
        return dialog.answer();
    }
};

WorkOrderPrompt*& installed()
{
    static WorkOrderPrompt* prompt = nullptr;
    return prompt;
}

} // namespace

WorkOrderPrompt& WorkOrderPrompt::instance()
{
    static DialogWorkOrderPrompt real;
    return installed() != nullptr ? *installed() : real;
}

void WorkOrderPrompt::install(WorkOrderPrompt* prompt)
{
    installed() = prompt;
}
