#include "qmx_vyra/src/nodes/message_send.h"

#include "qmx_vyra/src/base/message_assembler.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "qmx_vyra/src/nodes/quorvel.h"

namespace osn
{
namespace _details
{
namespace
{
constexpr int32_t SEND_NOT_COMPOSED = -3, SEND_FIELDS_MISSING = -2;
} // namespace

int32_t send_content(QuorvelFullNode& node, const SendRequest& request, const osn_content* content)
{
    MessagingNode* messaging = node.GetMessagingNode();
    if(!messaging)
        return 0;
    MessageAssembler writer(*messaging);
    const jxq::MrcEnvelope* envelope =
        writer.Compose(request.recipients, request.count, request.scenario, request.action, 0, content, 0);
    if(!envelope)
        return SEND_NOT_COMPOSED;
    // A community cast travels in the main swarm, whatever swarm the community has.
    const bool main_swarm = envelope->GetType() == jxq::MRC_ENVELOPE_BROADCAST;
    return node.MessageSendEnvelopeInSwarm(*envelope, request.ttl, true, request.swarm, main_swarm) ? 1 : 0;
}

int32_t send_content(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant)
{
    if(!variant.content)
        return SEND_FIELDS_MISSING;
    const SmartContent wrapped(*variant.content, variant.countdown, variant.quote);
    return send_content(node, request, &wrapped.Get());
}

int32_t send_empty(QuorvelFullNode& node, const SendRequest& request, const osn_variant&)
{
    return send_content(node, request, static_cast<const osn_content*>(nullptr));
}

int32_t send_link(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant)
{
    const osn_cstr& text = variant.link.text;
    const osn_cstr& link = variant.link.link;
    const SmartContent content{rt::String_Ref(text.text, text.length),
                               rt::String_Ref(link.text, link.length)};
    osn_variant as_content = variant;
    as_content.type = osne_variant_content;
    as_content.content = &content.Get();
    return send_content(node, request, as_content);
}

int32_t send_by_type(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant)
{
    switch(variant.type)
    {
    case osne_variant_empty: return send_empty(node, request, variant);
    case osne_variant_content: return send_content(node, request, variant);
    case osne_variant_link: return send_link(node, request, variant);
    default: return 0;
    }
}
} // namespace _details
} // namespace osn
