// Pictures, voice clips and places: each body in the relay's media store, referred to by index.
#include "qmx_vyra/src/base/smart_content.h"
#include "qmx_vyra/src/nodes/lib_api_media.h"
#include "qmx_vyra/src/nodes/media_composer.h"
#include "qmx_vyra/src/nodes/message_send_parts.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <cstring>
#include <memory>
#include <vector>

namespace osn::_details
{
namespace
{
constexpr uint32_t THUMBNAIL_MAX = 0xFFFF; // its length travels in 16 bits
// A picture entry is a type byte, a 16-bit width and a 16-bit height; the fixed image part is a
// flag byte and the 16-bit thumbnail length.
constexpr uint32_t PICTURE_ENTRY = 5, IMAGE_FIXED = 3, PICTURES = 3;
// Three 8-byte numbers fill 0 to 23, then come width, height, the preview's index and the 4-byte
// description length, which ends at 32. A 12-byte description thus makes a record of 45 bytes.
constexpr uint32_t LOCATION_FIXED = 33;
constexpr uint32_t LOCATION_PREVIEW_WIDTH = 24, LOCATION_PREVIEW_HEIGHT = 26, LOCATION_INDEX = 28,
                   LOCATION_DESCRIPTION_LENGTH = 29;

// Frees the compound with osn_free on every way out of SendCompound.
struct ContentFree
{
    void operator()(osn_content* content) const { osn_free(content); }
};

// The two parts as one compound, wrapped as the variant asks, sealed and sent; 0 when the
// compound cannot be built.
int32_t SendCompound(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant,
                     MessageAssembler& writer, MediaPreparation& preparation,
                     const osn_media_part (&parts)[2])
{
    // The parts already carry the offload indices, so the caller must have added its bodies to the
    // writer before this call.
    const std::unique_ptr<osn_content, ContentFree> compound(osn_media_create_compound(parts, 2));
    if(!compound)
        return 0;
    preparation.Built();
    const SmartContent wrapped(*compound, variant.countdown, variant.quote);
    preparation.Complete();
    return SealAndSend(node, request, writer, &wrapped.Get());
}
} // namespace

int32_t send_photo(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant)
{
    const osn_media_params_photo& params = variant.photo;
    // The position in this array decides a picture's flag bit and type, so reordering it would
    // change what the message says.
    const osn_media_picture* const pictures[PICTURES] = {&params.raw, &params.hd, &params.preview};
    std::vector<uint32_t> present;
    uint64_t media_bytes = 0;
    for(uint32_t i = 0; i < PICTURES; i++)
        if(Present(*pictures[i]))
            present.push_back(i), media_bytes += pictures[i]->size;
    // The type is required even when the raw picture is absent, and one present picture of the
    // three is enough.
    if(!Present(params.thumbnail) || params.thumbnail.length > THUMBNAIL_MAX || present.empty() ||
       !params.mime)
        return SEND_FIELDS_MISSING;
    MessagingNode* messaging = node.GetMessagingNode();
    if(!messaging)
        return 0;
    MediaPreparation preparation(request, uint32_t(present.size()), should_silent(media_bytes));
    // Loses nothing, as longer thumbnails were refused above.
    const uint16_t thumbnail = uint16_t(params.thumbnail.length);
    // A 1000-byte thumbnail and two pictures need 3 + 1000 + 10 = 1013 bytes here and 3 bytes of
    // indices.
    std::vector<uint8_t> metadata(IMAGE_FIXED + thumbnail + PICTURE_ENTRY * present.size());
    std::vector<uint8_t> indices(1 + present.size());
    metadata[0] = params.flags;
    std::memcpy(&metadata[1], &thumbnail, sizeof(thumbnail));
    std::memcpy(&metadata[IMAGE_FIXED], params.thumbnail.data, thumbnail);
    indices[0] = uint8_t(present.size());
    std::vector<jxq::MrcMediaOffloadItem> stored(present.size());
    // At least one entry follows the thumbnail, since a photo without pictures was refused; the
    // address is therefore inside the buffer.
    uint8_t* entry = &metadata[IMAGE_FIXED + thumbnail];
    for(size_t n = 0; n < present.size(); n++, entry += PICTURE_ENTRY)
    {
        const uint32_t i = present[n];
        const osn_media_picture& picture = *pictures[i];
        // The caller's type describes the raw picture only; the other two are declared WebP.
        const uint8_t mime = i == 0 ? params.mime : MIME_WEBP;
        if(!preparation.Store(node, request, uint32_t(n), mime, {picture.size, picture.data}, stored[n]))
            return SEND_NOT_STORED;
        // Raw sets 2, hd 4 and preview 8. With raw and preview present the loop adds 10, and the
        // preview is the second entry although its i is 2, because entries are packed without
        // gaps.
        metadata[0] |= uint8_t(2u << i);
        entry[0] = mime;
        std::memcpy(entry + 1, &picture.width, 2);
        std::memcpy(entry + 3, &picture.height, 2);
    }
    MessageAssembler writer(*messaging);
    // Runs in the order of the entries, so index n belongs to picture entry n.
    for(size_t n = 0; n < present.size(); n++)
        indices[1 + n] = writer.AddMediaOffloaded(stored[n].offload, stored[n].data_hash);
    const osn_media_part parts[2] = {{osne_mime_image_metadata, {uint32_t(metadata.size()), metadata.data()}},
                                     {osne_mime_hash_index_list, {uint32_t(indices.size()), indices.data()}}};
    return SendCompound(node, request, variant, writer, preparation, parts);
}

int32_t send_audio(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant)
{
    const osn_media_params_audio& params = variant.audio;
    // A duration of 0 counts as missing, just like a type of 0.
    if(!params.metadata.mime || !params.metadata.duration || !Present(params.audio))
        return SEND_FIELDS_MISSING;
    MessagingNode* messaging = node.GetMessagingNode();
    if(!messaging)
        return 0;
    MediaPreparation preparation(request, 1, should_silent(params.audio.length));
    jxq::MrcMediaOffloadItem clip;
    // Stored as plain binary; the clip's real type travels in the metadata part.
    if(!preparation.Store(node, request, 0, osne_mime_binary, params.audio, clip))
        return SEND_NOT_STORED;
    MessageAssembler writer(*messaging);
    // The same form as a photo's list, a count followed by the indices, here with one clip.
    const uint8_t indices[2] = {1, writer.AddMediaOffloaded(clip.offload, clip.data_hash)};
    // The metadata goes out byte for byte as the struct lies in memory, so a change to its layout
    // changes the message.
    const osn_media_part parts[2] = {
        {osne_mime_audio_metadata,
         {uint32_t(sizeof(params.metadata)), reinterpret_cast<const uint8_t*>(&params.metadata)}},
        {osne_mime_hash_index_list, {uint32_t(sizeof(indices)), indices}}};
    return SendCompound(node, request, variant, writer, preparation, parts);
}

int32_t send_location(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant)
{
    const osn_media_params_location& params = variant.location;
    // Unlike in the file sends, the preview is required here.
    if(!Present(params.description) ||
       !PreviewPresent(params.preview_width, params.preview_height, params.preview))
        return SEND_FIELDS_MISSING;
    MessagingNode* messaging = node.GetMessagingNode();
    if(!messaging)
        return 0;
    MediaPreparation preparation(request, 1, should_silent(params.preview.length));
    MediaComposer composer;
    uint8_t* record = composer._AppendContent(osne_mime_location, LOCATION_FIXED + params.description.length);
    std::memcpy(record, &params.latitude, 8);
    std::memcpy(record + 8, &params.longitude, 8);
    std::memcpy(record + 16, &params.altitude, 8);
    std::memcpy(record + LOCATION_PREVIEW_WIDTH, &params.preview_width, 2);
    std::memcpy(record + LOCATION_PREVIEW_HEIGHT, &params.preview_height, 2);
    std::memcpy(record + LOCATION_DESCRIPTION_LENGTH, &params.description.length, 4);
    std::memcpy(record + LOCATION_FIXED, params.description.text, params.description.length);
    jxq::MrcMediaOffloadItem preview;
    if(!preparation.Store(node, request, 0, MIME_WEBP, params.preview, preview))
        return SEND_NOT_STORED;
    MessageAssembler writer(*messaging);
    // Written after the store and before the wrapping, as the index is not known earlier.
    record[LOCATION_INDEX] = writer.AddMediaOffloaded(preview.offload, preview.data_hash);
    preparation.Built();
    const SmartContent wrapped(*composer.Get(), variant.countdown, variant.quote);
    preparation.Complete();
    return SealAndSend(node, request, writer, &wrapped.Get());
}
} // namespace osn::_details
