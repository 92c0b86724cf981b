/*
 * Appends a step to the list; its position becomes the number that StartStep and StopStep take.
 */
#include "qmx_vyra/src/nodes/user_modules.h"

namespace osn
{
void UserModuleList::Add(std::string name, StepCheck check,
                         std::function<bool(const UserStartContext&)> start, std::function<void()> stop)
{
    _steps.push_back(Step{std::move(name), check, std::move(start), std::move(stop)});
}
} // namespace osn
