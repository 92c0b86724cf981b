/*
 * Holds one process-wide version behind a mutex; a reader gets a copy made under the lock, never a
 * half-written value.
 */
#include "qmx_vyra/src/nodes/node_client_version.h"

#include <mutex>

namespace osn
{
namespace
{
std::mutex g_ClientVersionLock;
VersionNumbers g_ClientVersion;
} // namespace

VersionNumbers GetClientVersion()
{
    std::lock_guard<std::mutex> hold(g_ClientVersionLock);
    return g_ClientVersion;
}

void SetClientVersion(const VersionNumbers& version)
{
    std::lock_guard<std::mutex> hold(g_ClientVersionLock);
    g_ClientVersion = version;
}
} // namespace osn
