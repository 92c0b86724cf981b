// Re-posting a feed post into another feed with a comment: the post's JSON becomes the source or
// grows the path of hops (repost_json.h), its media bodies are retained again and referred to by
// the new message.
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/compound_helper.h"
#include "qmx_vyra/src/base/contact_community.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/message_assembler.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "qmx_vyra/src/nodes/repost_json.h"

#include <cstring>
#include <vector>

namespace osn
{
namespace
{
constexpr uint32_t RETAIN_DAYS = 2;
constexpr int64_t REPOST_TTL_SECONDS = 172'800;
} // namespace

bool QuorvelFullNode::_SenderAddress(const osn_message& message, ContactAddress& out) const
{
    if(message.greeting)
    {
        std::memcpy(out.Bytes, message.greeting, sizeof(out.Bytes));
        return true;
    }
    if(message.sender == CONTACT_MYSELF)
    {
        out = GetMyAddress();
        return true;
    }
    const ContactBase* record = _modules.GetContacts().GetContact(message.sender);
    if(!record || !record->IsContact())
        return false;
    out = static_cast<const Contact*>(record)->GetAddress();
    return true;
}

int32_t QuorvelFullNode::FeedForward(osn_contact feed, int64_t timestamp, uint32_t checksum,
                                     osn_contact target, const osn_cstr* comment)
{
    NodeFeeds* feeds = GetFeeds();
    MessagingNode* messaging = GetMessagingNode();
    std::string stored;
    if(!feeds || !messaging || !feeds->SearchMessage(feed, timestamp, checksum, stored) ||
       stored.size() < sizeof(osn_message))
        return 0;
    const auto& post = *reinterpret_cast<const osn_message*>(stored.data()); // packed: any address

    if(sizeof(osn_message) + uint64_t(post.content.length) > stored.size())
        return 0;
    osn_cstr json{};
    osn_cdata tiny_blob{};
    osn_hashes hashes{};
    const osn_media_quote* inner_quote = nullptr;
    if(!compound_helper::parse_complex_message(post, json, tiny_blob, hashes, inner_quote))
        return 0;
    osn_media_quote quote{};
    if(!_SenderAddress(post, *reinterpret_cast<ContactAddress*>(quote.sender)))
        return 0;
    quote.timestamp = timestamp, quote.msg_crc = checksum;
    std::string text;
    const std::string_view said =
        comment && comment->text ? std::string_view(comment->text, comment->length) : "";
    if(!MakeRepostJson(std::string_view(json.text, json.length), said, feeds->CreateCommunityEntryLink(feed),
                       quote, text))
        return 0;
    jxq::MessageRelayCore& relay = messaging->GetMessageRelay();
    MessageAssembler writer(*messaging);
    std::vector<jxq::MrcMediaOffloadItem> retained(hashes.count);
    for(uint32_t i = 0; i < hashes.count; i++)
    {
        jxq::HashValue hash;
        std::memcpy(&hash, hashes.hashes[i].bytes, sizeof(hash));
        if(!relay.RetainMedia(hash, RETAIN_DAYS, retained[i]))
            return 0;
        (void)writer.AddMediaOffloaded(retained[i].offload, retained[i].data_hash);
    }
    const SmartContent content(osn_cstr{uint32_t(text.size()), text.data()},
                               tiny_blob.data ? tiny_blob : osn_cdata{0, nullptr});
    const jxq::MrcEnvelope* envelope = writer.Compose(target, post.app, post.action, 0, &content.Get(), 0);
    if(!envelope)
        return 0;
    jxq::DhtAddress swarm;
    const jxq::DhtAddress* in_swarm = ContactSwarm(target, swarm);
    const bool main_swarm = envelope->GetType() == jxq::MRC_ENVELOPE_BROADCAST;
    return MessageSendEnvelopeInSwarm(*envelope, REPOST_TTL_SECONDS, true, in_swarm, main_swarm) ? 1 : 0;
}
} // namespace osn
