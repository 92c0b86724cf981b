#pragma once
// The node's built-in values, decoded once: the default global swarm, the public keys of the two
// built-in accounts whose records every node keeps alive (the dev team's and the system alerts'),
// the system-alert account's address, and the cloud client's profile. The profile names no host:
// a node built from this tree talks to no cloud until a build sets its hosts.
//
// Threads: read from any thread; nothing changes after static initialisation.
// On failure: a setting text that does not decode stops the build's tests (the values are fixed).
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_vyra/src/base/contact_base.h"

#include <string>

namespace osn::settings
{
const jxq::DhtAddress& DefaultGlobalSwarm();
const jxq::PublicKey& DevTeamPublicDataKey();
const jxq::PublicKey& SystemAlertPublicDataKey();
const ContactAddress& SystemAlertAddress();
// The cloud client's profile: "HttpVersion", "Protocol", "SvcHost" (the two hosts), "SvcPort",
// "HvPath" and "KvPath".
std::string CloudClientProfile();
} // namespace osn::settings
