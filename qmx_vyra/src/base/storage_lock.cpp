/*
 * Defines the store lock, constant-initialised so that static initialisers can already take it.
 */
#include "qmx_vyra/src/base/storage_lock.h"

namespace osn
{
constinit os::CriticalSection g_LockCS;
} // namespace osn
