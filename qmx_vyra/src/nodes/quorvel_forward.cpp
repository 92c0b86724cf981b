// Forwarding: a stored chat message passed on to other recipients without its quote or countdown
// header, and a feed post re-posted into another feed with a comment, its JSON becoming the source
// or growing the path of hops (repost_json.h). Media bodies are never read again: they are retained
// again in the relay's media store and referred to by the new message.
#include "Nubo/core/os/log.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/compound_helper.h"
#include "qmx_vyra/src/base/contact_community.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/message_assembler.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "qmx_vyra/src/nodes/message_send.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "qmx_vyra/src/nodes/repost_json.h"

#include <cstring>
#include <memory>
#include <string>

namespace osn
{
namespace
{
constexpr uint32_t RETAIN_DAYS = 2;
// Two days (2 × 86,400 s), the same span as RETAIN_DAYS, so a re-post and the bodies it refers to
// are kept for equal times.
constexpr int64_t REPOST_TTL_SECONDS = 172'800;
constexpr osn_contact ANY_SENDER = -1;

// Lets unique_ptr release the message FindMessage returns with osn_free instead of delete.
struct BlockFree
{
    void operator()(osn_message* message) const { osn_free(message); }
};

void LogForwardError(const char* line)
{
    os::LogWrite(line, __FILE__, __LINE__, __func__, os::LOG_FILE | os::LOG_WARNING);
}
} // namespace

// Retains each body in the relay and adds its offload to the writer in the order of the hashes. A
// count of 0 succeeds even without a relay. On a failure midway the earlier bodies have already
// been added, so the caller must give up the writer, as both callers do.
bool QuorvelFullNode::_RetainBodies(const osn_hash* hashes, uint32_t count, MessageAssembler& writer)
{
    jxq::MessageRelayCore* relay = QuorvelCore::GetNetworkCore().GetMessageRelay();
    for(uint32_t i = 0; i < count; i++)
    {
        jxq::HashValue hash;
        jxq::MrcMediaOffloadItem item;
        std::memcpy(&hash, hashes[i].bytes, sizeof(hash));
        if(!relay || !relay->RetainMedia(hash, RETAIN_DAYS, item))
            return false;
        (void)writer.AddMediaOffloaded(item.offload, item.data_hash);
    }
    return true;
}

// Answers 1 when the message was sent and 0 otherwise. A countdown is accepted for a single
// recipient only. A message without offloaded bodies goes out again through MessageSendVariant;
// one with them is composed anew around the retained bodies. Both ways keep the stored app and
// action.
int32_t QuorvelFullNode::MessageForward(osn_contact chat, int64_t timestamp, uint32_t checksum,
                                        const osn_contact* recipients, uint32_t count, int32_t countdown)
{
    MessagingNode* messaging = GetMessagingNode();
    if(count == 0 || (countdown != 0 && count != 1) || !messaging ||
       !_modules.GetChatModules().chats.IsInitialised())
        return 0;
    std::unique_ptr<osn_message, BlockFree> found(
        _modules.GetChatModules().chats.FindMessage(chat, timestamp, ANY_SENDER, checksum));
    compound_helper::message_info info{};
    if(!found || found->content.kind >= osne_mime_kinds ||
       !compound_helper::detect_content_info(found->content, info) || !info.body)
        return 0;
    // A large file is served by the device a message names: passing it on offers it from here,
    // on a copy of the stored content that names this device.
    std::string large_file;
    if(info.body->kind == osne_mime_largefile)
    {
        // Copies the content's header and its payload. The string is declared outside this block
        // because info.body points into it until the message is sent.
        large_file.assign(reinterpret_cast<const char*>(info.body), sizeof(osn_content) + info.body->length);
        osn_content& copy = *reinterpret_cast<osn_content*>(large_file.data());
        if(!_details::OfferForwardedLargeFile(*this, copy, recipients, count))
            return 0;
        info.body = &copy;
    }
    // Points to data of the found message, which therefore has to stay alive until the bodies are
    // retained.
    const osn_message_offloads* offloads = found->offloads;
    if(!offloads || offloads->total == 0)
    {
        osn_variant variant = {};
        variant.type = osne_variant_content;
        variant.countdown = countdown;
        variant.content = info.body;
        // 0 means nothing was sent.
        return MessageSendVariant(recipients, count, found->app, found->action, -1, variant) > 0 ? 1 : 0;
    }
    MessageAssembler writer(*messaging);
    if(!_RetainBodies(offloads->Hashes(), offloads->total, writer))
        return 0;
    const SmartContent wrapped(*info.body, countdown, nullptr);
    const jxq::MrcEnvelope* envelope =
        writer.Compose(recipients, count, found->app, found->action, 0, &wrapped.Get(), 0);
    if(!envelope)
    {
        LogForwardError("MessageForward error @ msg.Compose");
        return 0;
    }
    jxq::DhtAddress swarm;
    // A single community recipient gets its own swarm; several recipients, or one that isn't a
    // community, give null. ContactSwarm returns the address of its second argument, so swarm must
    // live until the send.
    const jxq::DhtAddress* in_swarm = count == 1 ? ContactSwarm(recipients[0], swarm) : nullptr;
    if(!MessageSendEnvelopeInSwarm(*envelope, 0, true, in_swarm,
                                   envelope->GetType() == jxq::MRC_ENVELOPE_BROADCAST))
    {
        LogForwardError("MessageForward error @ MessageSendEnvelope");
        return 0;
    }
    return 1;
}

// Finds the author's address from the greeting first, then from the user's own address, then from
// the contact book. Any record that passes IsContact will do here, whereas _OnMessageRecv accepts
// only CONTACT_USER. On false, out is left unchanged.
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

// Re-posts a feed entry: load and check the stored bytes, parse them, name the author in a quote,
// build the new JSON, retain the media, then compose and send. A failure at any step answers 0.
// The media is retained only after the JSON is made, so a post that can't be re-posted retains
// nothing.
int32_t QuorvelFullNode::FeedForward(osn_contact feed, int64_t timestamp, uint32_t checksum,
                                     osn_contact target, const osn_cstr* comment)
{
    NodeFeeds* feeds = GetFeeds();
    MessagingNode* messaging = GetMessagingNode();
    std::string stored;
    if(!feeds || !messaging || !feeds->SearchMessage(feed, timestamp, checksum, stored) ||
       stored.size() < sizeof(osn_message))
        return 0;
    // Refers into stored, which must stay unchanged while post is in use. The size test above
    // makes the header readable; the payload's length is known only from that header, hence the
    // second test.
    const auto& post = *reinterpret_cast<const osn_message*>(stored.data()); // packed: any address

    // Added in 64 bits, so a length near 4,294,967,295 can't wrap round to a small sum and pass.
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
    // With the sender's address, these identify the post being passed on, by the same timestamp
    // and checksum that found it.
    quote.timestamp = timestamp, quote.msg_crc = checksum;
    std::string text;
    const std::string_view said =
        comment && comment->text ? std::string_view(comment->text, comment->length) : "";
    if(!MakeRepostJson(std::string_view(json.text, json.length), said, feeds->CreateCommunityEntryLink(feed),
                       quote, text))
        return 0;
    MessageAssembler writer(*messaging);
    if(!_RetainBodies(hashes.hashes, hashes.count, writer))
        return 0;
    // The content is given a pointer to text, so text must not change or go away before Compose
    // has run.
    const SmartContent content(osn_cstr{uint32_t(text.size()), text.data()},
                               tiny_blob.data ? tiny_blob : osn_cdata{0, nullptr});
    const jxq::MrcEnvelope* envelope = writer.Compose(target, post.app, post.action, 0, &content.Get(), 0);
    if(!envelope)
        return 0;
    jxq::DhtAddress swarm;
    // Null when the target isn't a community.
    const jxq::DhtAddress* in_swarm = ContactSwarm(target, swarm);
    const bool main_swarm = envelope->GetType() == jxq::MRC_ENVELOPE_BROADCAST;
    return MessageSendEnvelopeInSwarm(*envelope, REPOST_TTL_SECONDS, true, in_swarm, main_swarm) ? 1 : 0;
}
} // namespace osn
