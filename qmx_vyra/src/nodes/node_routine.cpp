#include "qmx_vyra/src/nodes/node_routine.h"

#include "qmx_vyra/src/nodes/node_user_modules.h"

namespace osn
{
void NodeRoutine::OnSecond(uint32_t) { _AccountMigrationSecond(); }

void NodeRoutine::_AccountMigrationSecond() { _modules.GetAccountMigration().OnSecond(); }
} // namespace osn
