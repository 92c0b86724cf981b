// The contacts side's part in every unsealed message: tiny groups, the sender's contact and the
// media the message refers to.
#include "qmx_net/src/mrc/mrc_contacts_control.h"
#include "qmx_net/src/mrc/mrc_tiny_group_control.h"

#include <cstring>

namespace jxq
{
namespace
{
using Greeting = MrcAttachmentGreeting;

// A contact the user added who writes back, outside a tiny group's traffic, becomes mutual.
uint32_t _MarkWrittenBack(MrcContactsRepository& repository, uint64_t peer, bool group_message)
{
    uint32_t relationship = repository.GetRelationship(peer);
    if((relationship & MRC_RELATION_ADDED) && !(relationship & MRC_RELATION_MUTUAL) && !group_message)
    {
        relationship |= MRC_RELATION_MUTUAL;
        repository.SetRelationship(peer, relationship);
    }
    return relationship;
}

// The sender's profile from a greeting newer than it: gender and geolocation are copied, a data
// key that differs is stored; a different name counts as a change, but the stored name stays.
void _RefreshProfile(MrcContactsRepository& repository, const MrcMessageDisassembler& message,
                     uint32_t relationship)
{
    const Greeting* greeting = message.GetGreeting();
    if(!greeting || !(relationship & MRC_RELATION_USER_BITS))
        return;
    if(!(relationship & MRC_RELATION_MUTUAL) && message.GetEnvelopeType() == MRC_ENVELOPE_BROADCAST)
        return;
    const uint64_t peer = message.GetPeer();
    const NetTimestamp time = message.GetEnvelope()->Time;
    MrcContactProfile profile;
    if(repository.GetType(peer) != MRC_CONTACT_USER || !repository.GetProfile(peer, profile) ||
       !profile.Key || std::memcmp(profile.Key->Bytes, greeting->PublicKey, PublicKey::LEN) != 0 ||
       repository.GetLastModified(peer) >= time.GetMs())
        return;
    // A "PublicData" key ends in a zero byte; anything else was not derived as one.
    if(greeting->DataKey[PublicKey::LEN - 1] != 0)
        return;
    bool changed = false;
    if(greeting->Size >= Greeting::NAMED_SIZE)
    {
        const uint16_t geolocation = greeting->Geolocation;
        changed = greeting->Gender != profile.Gender || geolocation != profile.Geolocation ||
                  rt::String_Ref(greeting->Name, greeting->GetNameLength()) != profile.GetName();
        profile.Gender = greeting->Gender, profile.Geolocation = geolocation;
    }
    PublicKey announced, stored = profile.DataKey ? *profile.DataKey : PublicKey{};
    std::memcpy(announced.Bytes, greeting->DataKey, announced.LEN);
    const bool key_changed = announced != stored;
    if(!changed && !key_changed)
        return;
    profile.Name = nullptr, profile.NameLength = 0;
    profile.DataKey = &announced;
    repository.SetProfile(peer, profile, time);
}

// Every offload of the message goes to the media store, with its key when the attachments list
// one hash per offload.
void _DiscoverMedia(MrcMediaDiscovery& media, const MrcMessageDisassembler& message, const DhtAddress* swarm)
{
    uint32_t count = 0;
    const MrcMediaOffload* offloads = message.GetMediaOffloads(count);
    const MrcCipherPayload* record = message.GetPayload(MrcCipherPayload::MEDIA_OFFLOADS);
    if(!offloads || !count || record->GetDataLength() != 1 + sizeof(MrcMediaOffload) * count)
        return;
    const uint8_t* hashes = message.GetMediaHashList();
    const bool keyed = hashes && hashes[0] == count;
    for(uint32_t i = 0; i < count; i++)
    {
        HashValue key;
        if(keyed)
            std::memcpy(key.Bytes, hashes + 1 + MRC_MEDIA_HASH_SIZE * i, key.LEN);
        media.MediaOffloadDiscovered(offloads[i], keyed ? &key : nullptr, swarm);
    }
}
} // namespace

bool MrcContactsControl::HandleControlMessage(MrcMessageDisassembler& message, MrcRecvContext& context)
{
    MrcContactsRepository* repository = GetRepository();
    if(!repository || !message.IsUnsealed())
        return false;
    const MrcEnvelope* envelope = message.GetEnvelope();
    const bool group_message =
        message.GetTinyGroupInfo() && message.GetEnvelopeType() == MRC_ENVELOPE_RECIPIENT_LIST;
    MrcTinyGroupControl group(*repository, message, context);
    if(group_message)
    {
        if(envelope->App != MRC_GROUP_APP || !group.UpdateFromMessage())
            return false;
    }
    else if(message.IsSentByMyself() && envelope->App == MRC_GROUP_APP &&
            envelope->Action == MRC_GROUP_CREATED && !group.OnCreatedElsewhere())
        return false;
    if(message.IsSentByOtherUser())
        _RefreshProfile(*repository, message,
                        _MarkWrittenBack(*repository, message.GetPeer(), group_message));
    if(MrcMediaDiscovery* media = GetMediaStore())
        _DiscoverMedia(*media, message, context.Swarm);
    return true;
}
} // namespace jxq
