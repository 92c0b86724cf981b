/*
 * Finds, reads and writes the two masked keys behind a group's members or a community's fields.
 * Place gives their start; the seed's holder comes first and the private key's follows directly, a
 * layout the Reveal functions and HideSeed share. A null from Place can go straight into either
 * Reveal function, which then answers false.
 */
#include "qmx_vyra/src/base/contact_keys.h"

#include "qmx_net/src/mrc/hidden_bytes.h"

namespace osn::ContactKeys
{
namespace
{
using HiddenSeed = jxq::HiddenBytes<jxq::MrcRootSecretSeed>;
using HiddenKey = jxq::HiddenBytes<jxq::ED_PrivateKey>;
// The holders are copied as raw bytes, so their sizes are the stored layout; a change in either
// stops the build here.
static_assert(sizeof(HiddenSeed) + sizeof(HiddenKey) == GROUP_KEYS_SIZE);
static_assert(GROUP_KEYS_SIZE == COMMUNITY_KEYS_SIZE);
} // namespace

const uint8_t* Place(const ContactGroup& group)
{
    if(!(group.GroupFlags & GROUP_FLAG_KEYS))
        return nullptr;
    // The keys start where the member array ends, so MemberCount must be final before they are
    // written: a later change moves the place.
    return reinterpret_cast<const uint8_t*>(group.GetMembers() + group.MemberCount);
}

const uint8_t* Place(const ContactCommunity& community)
{
    return community.Owned ? reinterpret_cast<const uint8_t*>(&community + 1) : nullptr;
}

uint8_t* Place(ContactGroup& group)
{
    return const_cast<uint8_t*>(Place(static_cast<const ContactGroup&>(group)));
}

uint8_t* Place(ContactCommunity& community)
{
    return const_cast<uint8_t*>(Place(static_cast<const ContactCommunity&>(community)));
}

bool RevealSeed(const uint8_t* place, jxq::MrcRootSecretSeed& out)
{
    if(!place)
        return false;
    HiddenSeed holder;
    std::memcpy(static_cast<void*>(&holder), place, sizeof(holder));
    return holder.Reveal(out);
}

bool RevealPrivateKey(const uint8_t* place, jxq::ED_PrivateKey& out)
{
    if(!place)
        return false;
    HiddenKey holder;
    std::memcpy(static_cast<void*>(&holder), place + sizeof(HiddenSeed), sizeof(holder));
    return holder.Reveal(out);
}

bool HideSeed(uint8_t* place, const jxq::MrcRootSecretSeed& seed)
{
    // The pair is derived before anything is copied, so a failure cannot leave a new seed beside
    // an old private key. The place itself is not checked for null.
    jxq::MrcKeyPair pair;
    if(!seed.DeriveSocialIdKeypair(pair))
        return false;
    HiddenSeed hidden_seed;
    HiddenKey hidden_key;
    hidden_seed.Hide(seed);
    hidden_key.Hide(pair);
    std::memcpy(place, static_cast<const void*>(&hidden_seed), sizeof(hidden_seed));
    std::memcpy(place + sizeof(hidden_seed), static_cast<const void*>(&hidden_key), sizeof(hidden_key));
    return true;
}
} // namespace osn::ContactKeys
