#pragma once
// The console's test keys: any text made into an owner key pair the way data key pairs are made
// (Ed25519 seed = SHA-256 of the text; while the public key's last byte is not 0, the seed's first
// little-endian 32-bit word is raised by one), so a text names the same store key on every node.
//
// Threads: a pure function.
// On failure: nothing fails.
#include "Nubo/core/rt/string_ref.h"
#include "qmx_net/src/mrc/mrc_keys.h"

namespace osn
{
jxq::MrcKeyPair DkvsTestKeyPair(const rt::String_Ref& text);
jxq::MrcDataKey DkvsOwnerOf(const jxq::ED_PrivateKey& key);
} // namespace osn
