#pragma once
// osn::ContactKeys: the keys that a group or community record holds behind its fields when this
// device owns them: the root seed and the social-id private key derived from it, each masked
// (jxq::HiddenBytes). The place is unaligned inside a packed record, so the holders are copied out
// and in as bytes.
// Threads: as the record; a record's keys are written before it is listed.
// On failure: RevealSeed answers false for a record without keys; HideSeed false when the seed
// derives no key pair, leaving the place as it was.
#include "qmx_net/src/mrc/mrc_root_seed.h"
#include "qmx_vyra/src/base/contact_community.h"
#include "qmx_vyra/src/base/contact_group.h"

namespace osn::ContactKeys
{
// Where the keys lie, or null when the record holds none.
const uint8_t* Place(const ContactGroup& group);
const uint8_t* Place(const ContactCommunity& community);
uint8_t* Place(ContactGroup& group);
uint8_t* Place(ContactCommunity& community);

bool RevealSeed(const uint8_t* place, jxq::MrcRootSecretSeed& out);
bool RevealPrivateKey(const uint8_t* place, jxq::ED_PrivateKey& out);
// Masks the seed and the social-id private key derived from it into the place.
bool HideSeed(uint8_t* place, const jxq::MrcRootSecretSeed& seed);
} // namespace osn::ContactKeys
