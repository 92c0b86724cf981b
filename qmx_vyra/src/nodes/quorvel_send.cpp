// The node's outgoing road: the dispatch of a send by recipient (communities in their own swarm,
// everyone else together), and the hand-over of a sealed envelope to the relay.
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/contact_community.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "qmx_vyra/src/nodes/media_swarms.h"
#include "qmx_vyra/src/nodes/message_send.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <vector>

namespace osn
{
namespace
{
constexpr osn_scenario APP_CHATS = 1, APP_DISCOVERY = 2, APP_FEED = 3;
constexpr uint16_t ACTION_CHAT = 4098;
constexpr uint8_t VARIANT_FIRST = 1, VARIANT_LAST = 10;

// A chat or feed message to one contact: a feed's goes to the feed application, but a new post,
// not a comment, only to a feed the user owns; everything else is a chat.
osn_scenario ScenarioOfOne(const Contacts& book, osn_contact recipient, const osn_variant& variant,
                           bool& refused)
{
    refused = false;
    const ContactBase* record = book.GetContact(recipient);
    // IsContact has to come before the cast, since Info belongs to Contact and not to its base. An
    // unknown recipient ends as a chat.
    if(!record || !record->IsContact() ||
       static_cast<const Contact*>(record)->Info.gender != FEED_COMMUNITY_GENDER)
        return APP_CHATS;
    // Without a quote the message is a new post. A post to a feed the user does not own is
    // refused; a comment on the same feed, with its quote set, goes through.
    refused = !variant.quote && !(record->GetKind() == CONTACT_COMMUNITY &&
                                  static_cast<const ContactCommunity*>(record)->Owned);
    return APP_FEED;
}

// The node's communities, as the choice of a media body's swarms asks about them.
class NodeSwarmQueries final : public MediaSwarmQueries
{
public:
    // Keeps only a reference, so the node must outlive the object; MediaOffloadedSave uses it as a
    // temporary for a single call.
    explicit NodeSwarmQueries(const QuorvelFullNode& node) : _node(node) {}
    bool SwarmOf(osn_contact recipient, jxq::DhtAddress& out) const override
    {
        return _node.ContactSwarm(recipient, out) != nullptr;
    }
    bool IsSilent(osn_contact community) const override { return _node.IsCommunitySilent(community); }
    bool IsMature(const jxq::DhtAddress& swarm) const override { return _node.IsCommunitySwarmMature(swarm); }

private:
    const QuorvelFullNode& _node;
};
} // namespace

// Returns -1 for a variant type outside 1 to 10, 0 when the message is refused, and otherwise the
// sum of what the separate sends return.
int32_t QuorvelFullNode::MessageSendVariant(const osn_contact* recipients, uint32_t count,
                                            osn_scenario scenario, uint16_t action, int32_t ttl,
                                            const osn_variant& variant, void* context)
{
    if(variant.type < VARIANT_FIRST || variant.type > VARIANT_LAST)
        return -1;
    // With a single recipient the record decides between chat and feed, whichever of the two the
    // caller asked for. Lists and other scenarios keep the caller's choice.
    if((scenario == APP_CHATS || scenario == APP_FEED) && count == 1)
    {
        bool refused = false;
        scenario = ScenarioOfOne(_modules.GetContacts(), recipients[0], variant, refused);
        if(refused)
            return 0;
    }
    int32_t sum = 0;
    std::vector<osn_contact> residual;
    for(uint32_t i = 0; i < count; i++)
    {
        const osn_contact handle = recipients[i];
        // The system community takes discovery messages only; any other scenario ends the call
        // here.
        if(handle == CONTACT_SYSTEM_COMMUNITY && scenario != APP_DISCOVERY)
            return 0;
        const ContactBase* record = _modules.GetContacts().GetContact(handle);
        if(!record || record->GetKind() != CONTACT_COMMUNITY)
        {
            // Handles with no record land here too, and are sent with the users after the loop.
            residual.push_back(handle);
            continue;
        }
        // The relay takes a recipient list only when it starts with a user: the community's
        // message carries the community alone.
        const jxq::DhtAddress swarm = static_cast<const ContactCommunity*>(record)->GetSwarmAddress();
        sum += _details::send_by_type(*this, {&handle, 1, scenario, action, ttl, &swarm}, variant, context);
        NodeDiscovery* discovery = GetDiscovery();
        // A feed action above 4098 is not announced: 4099 in the feed scenario is left out, while
        // 4098 there, or 4099 in a chat, is announced. The result of the send plays no part.
        if(discovery && !(scenario == APP_FEED && action > ACTION_CHAT) && handle != CONTACT_SYSTEM_COMMUNITY)
            discovery->AnnounceCommunity(handle);
    }
    // One send serves all the others, without a swarm. A list of one community and two users
    // therefore makes two sends: one for the community, one for the pair.
    if(!residual.empty())
        sum += _details::send_by_type(
            *this, {residual.data(), uint32_t(residual.size()), scenario, action, ttl, nullptr}, variant,
            context);
    return sum;
}

int QuorvelFullNode::osn_message_send_variant(const osn_contact* recipients, uint32_t count,
                                              osn_scenario scenario, uint16_t action, uint32_t ttl,
                                              const osn_variant& variant, const void* context)
{
    return MessageSendVariant(recipients, count, scenario, action, int32_t(ttl), variant,
                              const_cast<void*>(context));
}

// The swarm is joined before the broadcast, and the join's result is not looked at. With
// main_swarm set the relay gets null in place of the swarm, though a swarm that was given is still
// joined.
bool QuorvelFullNode::MessageSendEnvelopeInSwarm(const jxq::MrcEnvelope& envelope, int64_t ttl, bool local,
                                                 const jxq::DhtAddress* swarm, bool main_swarm)
{
    jxq::MessageRelayCore* relay = QuorvelCore::GetNetworkCore().GetMessageRelay();
    if(!relay)
        return false;
    if(swarm)
        (void)relay->Join(*swarm);
    return relay->BroadcastEnvelope(&envelope, ttl, local, main_swarm ? nullptr : swarm) != 0;
}

bool QuorvelFullNode::MediaOffloadedSave(uint8_t mime, const osn_cdata& body, const osn_contact* recipients,
                                         uint32_t count, jxq::MrcMediaOffloadItem& out)
{
    jxq::MessageRelayCore* relay = QuorvelCore::GetNetworkCore().GetMessageRelay();
    // An empty body is refused before any swarm is chosen.
    if(!relay || !body.data || !body.length)
        return false;
    const std::vector<jxq::DhtAddress> swarms = ChooseMediaSwarms(recipients, count, NodeSwarmQueries(*this));
    jxq::GdpData data;
    // GdpData holds a non-const pointer, hence the cast. The bytes are not copied here and remain
    // the caller's.
    data.Length = body.length, data.Data = const_cast<uint8_t*>(body.data);
    // The relay gets a bare pointer and a count, so the vector has to live through this call.
    return relay->SaveMedia(mime, data, out, swarms.data(), uint32_t(swarms.size()));
}

bool QuorvelFullNode::__MessageSendEnvelope(const jxq::MrcEnvelope& envelope, int64_t ttl, bool local)
{
    // Null with main_swarm set means that no swarm is joined and the broadcast names none.
    return MessageSendEnvelopeInSwarm(envelope, ttl, local, nullptr, true);
}
namespace osn_msg
{
bool send_text(QuorvelFullNode& node, const osn_contact* recipients, uint32_t count, osn_scenario scenario,
               uint16_t action, int32_t ttl, const osn_cstr& text, int32_t countdown,
               const osn_media_quote* quote)
{
    // The variant below only points into this object, so it must stay alive until
    // MessageSendVariant returns.
    const SmartContent content{rt::String_Ref(text.text, text.length)};
    osn_variant variant = {};
    variant.type = osne_variant_content;
    variant.countdown = countdown;
    // Besides travelling with the message, the quote decides whether a text to a feed counts as a
    // comment or as a new post.
    variant.quote = quote;
    variant.content = &content.Get();
    // 0 means nothing was sent.
    return node.MessageSendVariant(recipients, count, scenario, action, ttl, variant) > 0;
}
} // namespace osn_msg
} // namespace osn
