// Files as one file content (kind 24): an in-memory body or a local file read whole, each with an
// optional preview picture.
#include "qmx_vyra/src/base/smart_content.h"
#include "qmx_vyra/src/nodes/media_composer.h"
#include "qmx_vyra/src/nodes/media_description.h"
#include "qmx_vyra/src/nodes/message_send_parts.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <cstring>

namespace osn::_details
{
namespace
{
// The record holds the preview flag at 0, the body size at 1 to 8, the body's index at 9, the
// description length at 10 to 13 and the description from 14. With a preview and a 20-byte
// description it takes 14 + 20 + 6 = 40 bytes, the preview block starting at 34.
constexpr uint32_t FILE_FIXED = 14;
constexpr uint32_t FILE_BODY_INDEX = 9, FILE_DESCRIPTION_LENGTH = 10;

// Only borrows: the body's bytes, the description and the preview must outlive the send.
struct FileBody
{
    osn_cdata body;
    const osn_cstr& description;
    uint16_t preview_width, preview_height;
    const osn_cdata& preview;
};

// Works in a fixed order: size and fill the record, store the bodies, add them to the assembler,
// write the indices it returns into the record, then wrap and seal.
int32_t SendFileContent(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant,
                        const FileBody& file, bool described_silent)
{
    MessagingNode* messaging = node.GetMessagingNode();
    if(!messaging)
        return 0;
    const osn_cstr& description = file.description;
    const bool preview = PreviewPresent(file.preview_width, file.preview_height, file.preview);
    const uint64_t media_bytes = uint64_t(file.body.length) + (preview ? file.preview.length : 0);
    MediaPreparation preparation(request, preview ? 2 : 1, described_silent || should_silent(media_bytes));
    MediaComposer composer;
    uint8_t* record = composer._AppendContent(osne_mime_file, FILE_FIXED + description.length +
                                                                  (preview ? PREVIEW_BLOCK : 0));
    // Widened to 64 bits because the record keeps eight bytes for the size.
    const uint64_t size = file.body.length;
    std::memcpy(record + 1, &size, sizeof(size));
    std::memcpy(record + FILE_DESCRIPTION_LENGTH, &description.length, sizeof(description.length));
    std::memcpy(record + FILE_FIXED, description.text, description.length);
    jxq::MrcMediaOffloadItem body, picture;
    if(!preparation.Store(node, request, 0, osne_mime_binary, file.body, body))
        return SEND_NOT_STORED;
    uint8_t* block = record + FILE_FIXED + description.length;
    if(preview)
    {
        // Body number 1 of the two announced to the preparation; the file itself is number 0.
        if(!preparation.Store(node, request, 1, MIME_WEBP, file.preview, picture))
            return SEND_NOT_STORED;
        record[0] = 1;
        block[0] = MIME_WEBP;
        std::memcpy(block + 1, &file.preview_width, 2);
        std::memcpy(block + 3, &file.preview_height, 2);
    }
    MessageAssembler writer(*messaging);
    // The index exists only once the assembler has taken the body, and it must be in the record
    // before the wrapping below starts from it.
    record[FILE_BODY_INDEX] = writer.AddMediaOffloaded(body.offload, body.data_hash);
    if(preview)
        block[5] = writer.AddMediaOffloaded(picture.offload, picture.data_hash);
    preparation.Built();
    const SmartContent wrapped(*composer.Get(), variant.countdown, variant.quote);
    preparation.Complete();
    return SealAndSend(node, request, writer, &wrapped.Get());
}
} // namespace

int32_t send_hvs_blob(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant)
{
    const osn_media_params_blob& params = variant.blob;
    if(!Present(params.blob) || !Present(params.description))
        return SEND_FIELDS_MISSING;
    const FileBody file{params.blob, params.description, params.preview_width, params.preview_height,
                        params.preview};
    // With true, a "text_preview" key is enough to silence the progress, whatever its value.
    return SendFileContent(node, request, variant, file, HasTextPreview(params.description, true));
}

int32_t send_hvs_file(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant)
{
    const osn_media_params_file& params = variant.file;
    if(!Present(params.path) || !Present(params.description))
        return SEND_FIELDS_MISSING;
    std::string bytes;
    // An unreadable or empty file answers -4, not -2, because the caller did name a path.
    if(!ReadWholeFile(params.path, bytes) || bytes.empty())
        return SEND_NOT_STORED;
    // Points into the local bytes, which stay alive until the send returns.
    const FileBody file{{uint32_t(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data())},
                        params.description,
                        params.preview_width,
                        params.preview_height,
                        params.preview};
    return SendFileContent(node, request, variant, file, HasTextPreview(params.description, false));
}
} // namespace osn::_details
