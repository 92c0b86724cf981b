#pragma once
// Where the node looks for updates and whom it believes: the update server's host and the keys
// that may sign its manifests. Both are deployment settings: the host is "name" or "name:port"
// (the build's value, empty in this tree: no update check until a build or a test sets one), and
// the signers are the push service's keys, which the node's push-service settings answer for.
// Until that lookup is given no key is trusted and no manifest is used.
//
// Threads: read and set from any thread (under a lock); a change applies to the next check.
// On failure: nothing fails; an empty host makes the check do nothing.
#include "qmx_vyra/src/nodes/update_manifest.h"

#include <string>

namespace osn::settings
{
std::string UpdateServerHost();
void SetUpdateServerHost(const std::string& host);
// True when the key may sign update manifests.
bool IsManifestSigner(const uint8_t public_key[32]);
void SetManifestSignerLookup(TrustedSignerLookup lookup);
} // namespace osn::settings
