// A large file stays on disk: the node's file service offers it to the recipients, who fetch it
// from the device the content names over tunnels.
#include "Nubo/core/os/codec/encoding.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/media_prepare.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "qmx_vyra/src/nodes/media_composer.h"
#include "qmx_vyra/src/nodes/media_description.h"
#include "qmx_vyra/src/nodes/message_send_parts.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <algorithm>
#include <cstring>

namespace osn::_details
{
namespace
{
// The offsets below grow with METADATA_SIZE while this is a plain number, so 1 + METADATA_SIZE +
// 20 + 4 must not exceed 73, or the description would overwrite its own length.
constexpr uint32_t LARGE_FILE_FIXED = 73;
constexpr uint32_t METADATA_AT = 1, DEVICE_AT = METADATA_AT + NodeLargeFiles::METADATA_SIZE,
                   DESCRIPTION_LENGTH_AT = DEVICE_AT + 20;
constexpr uint32_t PREVIEW_RECORD_BYTES = 32; // of the stored preview's record, in the service's text
constexpr uint32_t PAYLOAD_OPTION_LARGE_FILE = 4;

// Offers the file at the path to every recipient; false when the service refuses the first.
bool OfferToAll(NodeLargeFiles& files, const char* path, const uint8_t hash[NodeLargeFiles::HASH_SIZE],
                const std::string& hint, uint8_t* metadata, const osn_contact* recipients, uint32_t count)
{
    // The first recipient registers the file and has the metadata filled in; the others are only
    // admitted by hash, and a refusal of one of them is ignored. Three recipients make one
    // AddFileSource and two AddFileSourceAllowedPeer calls.
    if(!count || !files.AddFileSource(path, hash, hint, metadata, recipients[0]))
        return false;
    for(uint32_t i = 1; i < count; i++)
        (void)files.AddFileSourceAllowedPeer(hash, recipients[i]);
    return true;
}
} // namespace

int32_t send_mlt_file(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant,
                      void* context)
{
    const osn_media_params_largefile& params = variant.largefile;
    const osn_cstr& description = params.description;
    if(!Present(params.path) || !Present(description) || request.count == 0 ||
       request.count > FETCHED_RECIPIENTS_MAX)
        return SEND_FIELDS_MISSING;
    MessagingNode* messaging = node.GetMessagingNode();
    if(!messaging)
        return 0;
    // Travels with the hashing: the context goes as the message number, and the contacts are cut
    // to what the task's array can hold.
    osn_media_prepare_task task{};
    task.scenario = request.scenario;
    task.message = reinterpret_cast<uint64_t>(context);
    task.count = std::min<uint32_t>(request.count, MEDIA_PREPARE_MAX_CONTACTS);
    std::copy_n(request.recipients, task.count, task.contacts);

    const bool preview = PreviewPresent(params.preview_width, params.preview_height, params.preview);
    MediaComposer composer;
    uint8_t* record = composer._AppendContent(osne_mime_largefile, LARGE_FILE_FIXED + description.length +
                                                                       (preview ? PREVIEW_BLOCK : 0));
    // Clears the fixed part only, so the preview flag stays 0 without a preview; the description
    // and the preview block are written separately.
    std::memset(record, 0, LARGE_FILE_FIXED);
    const uint8_t no_device[20] = {};
    // Twenty zero bytes mean that the caller named no device, and this node's own id is used.
    if(std::memcmp(params.device, no_device, sizeof(no_device)) == 0)
        std::memcpy(record + DEVICE_AT, node.QuorvelCore::GetNetworkCore().GetNodeId().Bytes, 20);
    else
        std::memcpy(record + DEVICE_AT, params.device, 20);
    std::memcpy(record + DESCRIPTION_LENGTH_AT, &description.length, 4);
    std::memcpy(record + LARGE_FILE_FIXED, description.text, description.length);

    nlohmann::json text = LargeFileServiceText(description);
    MessageAssembler writer(*messaging);
    uint8_t* block = record + LARGE_FILE_FIXED + description.length;
    jxq::MrcMediaOffloadItem picture;
    if(preview)
    {
        record[0] = 1;
        // Saved straight through the node, as this send has no MediaPreparation.
        if(!node.MediaOffloadedSave(MIME_WEBP, params.preview, request.recipients, request.count, picture))
            return SEND_NOT_STORED;
        rt::String offloaded;
        // The preview is described twice: its stored record goes into the service's text as
        // Base64, and its index goes into the message's preview block.
        if(!os::Base64Encode(rt::String_Ref(reinterpret_cast<const char*>(&picture), PREVIEW_RECORD_BYTES),
                             offloaded))
            return SEND_NOT_STORED;
        block[0] = MIME_WEBP;
        std::memcpy(block + 1, &params.preview_width, 2);
        std::memcpy(block + 3, &params.preview_height, 2);
        text["preview"] = {{"height", uint16_t(params.preview_height)},
                           {"width", uint16_t(params.preview_width)},
                           {"offloaded", std::string(offloaded.Begin(), offloaded.GetLength())}};
    }
    NodeLargeFiles* files = node.GetLargeFiles();
    const std::string path(params.path.text, params.path.length);
    uint8_t hash[NodeLargeFiles::HASH_SIZE];
    // A hash handed in spares reading the file. With no file service the answer is then -4 from
    // the offer below, while without a given hash it is -5 here.
    if(params.hash_in)
        std::memcpy(hash, params.hash_in->bytes, sizeof(hash));
    else if(!files || !files->ComputeFileHash(path.c_str(), hash, task))
        return SEND_NO_HASH;
    // Handed out before the offer, so the caller has the hash even when the service refuses the
    // file.
    if(params.hash_out)
        std::memcpy(params.hash_out->bytes, hash, sizeof(hash));
    // The text is dumped here, so the preview must already be in it. The service writes the
    // metadata straight into the record, which therefore has to happen before the content is
    // wrapped.
    if(!files || !OfferToAll(*files, path.c_str(), hash, text.dump(), record + METADATA_AT,
                             request.recipients, request.count))
        return SEND_NOT_STORED;
    if(preview)
        block[5] = writer.AddMediaOffloaded(picture.offload, picture.data_hash);
    const SmartContent wrapped(*composer.Get(), variant.countdown, variant.quote);
    return SealAndSend(node, request, writer, &wrapped.Get(), PAYLOAD_OPTION_LARGE_FILE);
}

// Changes the content in place, so it has to run before that content is sealed for the new
// recipients.
bool OfferForwardedLargeFile(QuorvelFullNode& node, osn_content& body, const osn_contact* recipients,
                             uint32_t count)
{
    NodeLargeFiles* files = node.GetLargeFiles();
    // The length check keeps the metadata and device offsets inside the payload.
    if(!files || body.kind != osne_mime_largefile || body.length < LARGE_FILE_FIXED)
        return false;
    uint8_t* record = body.Payload();
    const uint8_t* hash = record + METADATA_AT;
    std::string path;
    if(!files->GetFileFullPath(hash, path) || path.empty())
        return false;
    // The hash lies in the metadata that the offer rewrites. Without this copy the later
    // recipients could be admitted under changed bytes.
    uint8_t copy[NodeLargeFiles::HASH_SIZE];
    std::memcpy(copy, hash, sizeof(copy));
    if(!OfferToAll(*files, path.c_str(), copy, files->GetFileHint(copy), record + METADATA_AT, recipients,
                   count))
        return false;
    // Done last, so a refused offer leaves the content naming its earlier device.
    std::memcpy(record + DEVICE_AT, node.QuorvelCore::GetNetworkCore().GetNodeId().Bytes, 20);
    return true;
}
} // namespace osn::_details
