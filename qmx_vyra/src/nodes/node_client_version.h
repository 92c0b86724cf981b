#pragma once
// The version of the application that drives the node, as osn_set_client_version gave it (0.0.0
// until then); the update check judges manifests against it.
//
// Threads: read and set from any thread (under a lock).
#include "qmx_vyra/src/nodes/update_manifest.h"

namespace osn
{
VersionNumbers GetClientVersion();
void SetClientVersion(const VersionNumbers& version);
} // namespace osn
