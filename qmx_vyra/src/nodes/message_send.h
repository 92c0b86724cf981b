#pragma once
// The node's sends by content type, the parts of QuorvelFullNode::MessageSendVariant: each seals
// one content for a recipient list (through the message assembler) and hands the envelope to the
// node's relay, in the community's swarm when one is given; 1 when the relay took it, 0 when not,
// -3 when nothing could be sealed for the recipients. The content is wrapped in a quote and a
// countdown header as the variant asks.
//
// Threads: any sending thread; the node's relay and book serialise what they must.
// On failure: as the answers say.
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_vyra/src/base/message_records.h"

#include <cstdint>

namespace osn
{
class QuorvelFullNode;

// One send of a dispatch: its recipients, application, action, time to live (seconds, -1 the
// relay's default) and swarm (null: the node's main swarm).
struct SendRequest
{
    const osn_contact* recipients;
    uint32_t count;
    osn_scenario scenario;
    uint16_t action;
    int32_t ttl;
    const jxq::DhtAddress* swarm;
};

namespace _details
{
int32_t send_empty(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant);
// The variant's content, wrapped as it asks.
int32_t send_content(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant);
// The content as it is.
int32_t send_content(QuorvelFullNode& node, const SendRequest& request, const osn_content* content);
// An in-memory body as a file content (kind 24): the body, and a present preview, stored in the
// relay's media store and referred to by their offload indices; -2 without the body or the
// description, -4 when the store refuses one. Progress is reported unless the bodies total less
// than 4097 bytes.
int32_t send_hvs_blob(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant);
bool should_silent(uint64_t bytes);
// The variant's text and link as one kind-29 content, then as send_content.
int32_t send_link(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant);
// Selects the send of the variant's type; 0 for a type this node does not send yet.
int32_t send_by_type(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant);
} // namespace _details

namespace osn_msg
{
// A kind-13 text of the text, wrapped as asked; true when at least one message was sent.
bool send_text(QuorvelFullNode& node, const osn_contact* recipients, uint32_t count, osn_scenario scenario,
               uint16_t action, int32_t ttl, const osn_cstr& text, int32_t countdown,
               const osn_media_quote* quote);
} // namespace osn_msg
} // namespace osn
