#include "qmx_vyra/src/nodes/message_send.h"

#include "qmx_net/src/mrc/mrc_prep_progress.h"
#include "qmx_vyra/src/base/message_assembler.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "qmx_vyra/src/nodes/media_composer.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <cstring>

namespace osn
{
namespace _details
{
namespace
{
constexpr int32_t SEND_NOT_COMPOSED = -3, SEND_FIELDS_MISSING = -2, SEND_NOT_STORED = -4;
constexpr uint64_t SILENT_BELOW = 4097;
constexpr uint8_t MIME_WEBP = 7;
constexpr uint32_t FILE_FIXED = 14, PREVIEW_BLOCK = 6;
constexpr int64_t STEP_START = 1, STEP_MEDIA = 100, STEP_BUILT = 900, STEP_DONE = 1000;

bool Present(const osn_cdata& data) { return data.length && data.data; }

void Step(jxq::MessagePrepProgressWithMeida& progress, int64_t now, int64_t to)
{
    jxq::MessagePrepProgress& message = progress.Get();
    message.active = true, message.now = now, message.to = to;
    message.Report();
}

// Seals the content with the bodies already added to the writer, and hands it to the relay.
int32_t SealAndSend(QuorvelFullNode& node, const SendRequest& request, MessageAssembler& writer,
                    const osn_content* content)
{
    const jxq::MrcEnvelope* envelope =
        writer.Compose(request.recipients, request.count, request.scenario, request.action, 0, content, 0);
    if(!envelope)
        return SEND_NOT_COMPOSED;
    // A community cast travels in the main swarm, whatever swarm the community has.
    const bool main_swarm = envelope->GetType() == jxq::MRC_ENVELOPE_BROADCAST;
    return node.MessageSendEnvelopeInSwarm(*envelope, request.ttl, true, request.swarm, main_swarm) ? 1 : 0;
}
} // namespace

bool should_silent(uint64_t bytes) { return bytes < SILENT_BELOW; }

int32_t send_content(QuorvelFullNode& node, const SendRequest& request, const osn_content* content)
{
    MessagingNode* messaging = node.GetMessagingNode();
    if(!messaging)
        return 0;
    MessageAssembler writer(*messaging);
    return SealAndSend(node, request, writer, content);
}

int32_t send_hvs_blob(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant)
{
    const osn_media_params_blob& params = variant.blob;
    const osn_cstr& description = params.description;
    if(!Present(params.blob) || !description.length || !description.text)
        return SEND_FIELDS_MISSING;
    MessagingNode* messaging = node.GetMessagingNode();
    if(!messaging)
        return 0;
    const bool preview = params.preview_width && params.preview_height && Present(params.preview);
    const uint64_t media_bytes = uint64_t(params.blob.length) + (preview ? params.preview.length : 0);
    jxq::MessagePrepProgressWithMeida progress(preview ? 2 : 1, request.count ? request.recipients[0] : -1,
                                               should_silent(media_bytes));
    Step(progress, STEP_START, STEP_START);
    Step(progress, STEP_START, STEP_MEDIA);
    MediaComposer composer;
    uint8_t* file = composer._AppendContent(osne_mime_file,
                                            FILE_FIXED + description.length + (preview ? PREVIEW_BLOCK : 0));
    const uint64_t size = params.blob.length;
    std::memcpy(file + 1, &size, sizeof(size));
    std::memcpy(file + 10, &description.length, sizeof(description.length));
    std::memcpy(file + FILE_FIXED, description.text, description.length);
    jxq::MrcMediaOffloadItem body, picture;
    (void)progress.Get().SaveMediaItem(0);
    if(!node.MediaOffloadedSave(osne_mime_binary, params.blob, request.recipients, request.count, body))
        return SEND_NOT_STORED;
    if(preview)
    {
        (void)progress.Get().SaveMediaItem(1);
        if(!node.MediaOffloadedSave(MIME_WEBP, params.preview, request.recipients, request.count, picture))
            return SEND_NOT_STORED;
        uint8_t* block = file + FILE_FIXED + description.length;
        file[0] = 1;
        block[0] = MIME_WEBP;
        std::memcpy(block + 1, &params.preview_width, 2);
        std::memcpy(block + 3, &params.preview_height, 2);
    }
    MessageAssembler writer(*messaging);
    file[9] = writer.AddMediaOffloaded(body.offload, body.data_hash);
    if(preview)
        file[FILE_FIXED + description.length + 5] =
            writer.AddMediaOffloaded(picture.offload, picture.data_hash);
    Step(progress, STEP_MEDIA, STEP_BUILT);
    const SmartContent wrapped(*composer.Get(), variant.countdown, variant.quote);
    Step(progress, STEP_BUILT, STEP_DONE);
    return SealAndSend(node, request, writer, &wrapped.Get());
}

int32_t send_content(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant)
{
    const osn_content* content = variant.content;
    if(!content || content->length == 0 || content->kind < osne_mime_binary ||
       content->kind >= osne_mime_kinds)
        return SEND_FIELDS_MISSING;
    const SmartContent wrapped(*content, variant.countdown, variant.quote);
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
    case osne_variant_blob: return send_hvs_blob(node, request, variant);
    case osne_variant_link: return send_link(node, request, variant);
    default: return 0;
    }
}
} // namespace _details
} // namespace osn
