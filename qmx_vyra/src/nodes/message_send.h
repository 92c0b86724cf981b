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

// The media sends store each body in the relay's media store and refer to it by its offload index
// in the envelope (an identical body shares one); -2 when a field they need is missing, -4 when
// memory or the store fails them. Each reports its preparation progress, silently when its bodies
// total less than 4097 bytes.
//
// A compound of the picture metadata (kind 18) and the offload indices of the present pictures
// (kind 22); 0 when the compound cannot be built.
int32_t send_photo(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant);
// A compound of the audio metadata (kind 17) and the clip's offload index (kind 22).
int32_t send_audio(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant);
// A location content (kind 23) with its preview picture.
int32_t send_location(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant);
// An in-memory body as a file content (kind 24), with its preview when present; silent too when
// the description is a JSON object with a "text_preview" key.
int32_t send_hvs_blob(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant);
// A local file read whole, as send_hvs_blob; silent too when the description's "text_preview" is a
// non-empty text.
int32_t send_hvs_file(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant);
// A large file (kind 26) that stays on disk: the node's file service offers it to each of the 1 to
// 9 recipients (-2 otherwise) from the device the content names; -5 when its hash cannot be had,
// -4 when the service refuses it. The context rides in the hashing task.
int32_t send_mlt_file(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant,
                      void* context);
// A complex content (kind 30) whose attachments follow in the envelope's offload list, in order;
// -2 for 0 or more than 9 recipients or when IS_VALID fails, -6 when a file attachment cannot be
// read.
int32_t send_complex(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant,
                     void* context);
// A non-empty text, and every attachment's bytes, or its file when flagged so, present.
bool IS_VALID(const osn_media_params_complex& params);
bool should_silent(uint64_t bytes);
// A large-file content passed on to these recipients: this device offers the file it holds (served
// or downloaded) to each of them with the text its records keep, the service rewrites the
// content's metadata and the content names this device; false when the file is not here or the
// service refuses it.
bool OfferForwardedLargeFile(QuorvelFullNode& node, osn_content& body, const osn_contact* recipients,
                             uint32_t count);
// The variant's text and link as one kind-29 content, then as send_content.
int32_t send_link(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant);
// Selects the send of the variant's type; 0 for a type outside 1 to 10.
int32_t send_by_type(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant,
                     void* context);
} // namespace _details

namespace osn_msg
{
// A kind-13 text of the text, wrapped as asked; true when at least one message was sent.
bool send_text(QuorvelFullNode& node, const osn_contact* recipients, uint32_t count, osn_scenario scenario,
               uint16_t action, int32_t ttl, const osn_cstr& text, int32_t countdown,
               const osn_media_quote* quote);
} // namespace osn_msg
} // namespace osn
