// A complex message: a JSON text with an optional tiny blob, its attachments following in the
// envelope's offload list in order, where receivers match them by position.
#include "qmx_vyra/src/base/smart_content.h"
#include "qmx_vyra/src/nodes/message_send_parts.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace osn::_details
{
namespace
{
// A single bit of the item's flags; IsFile tests this bit alone, so other bits may be set without
// changing how the attachment is read.
constexpr uint8_t ATTACHMENT_IS_FILE = 0x01;

bool IsFile(const osn_media_params_binary& item) { return item.flags & ATTACHMENT_IS_FILE; }

// For a file attachment the data bytes spell the path, not the contents. The result borrows them,
// so it is good only as long as the item.
osn_cstr PathOf(const osn_media_params_binary& item)
{
    return {item.data.length, reinterpret_cast<const char*>(item.data.data)};
}

// The bytes the attachments take, a file attachment its file's size.
uint64_t AttachmentBytes(const osn_media_params_complex& params)
{
    uint64_t total = 0;
    for(uint16_t i = 0; i < params.count; i++)
    {
        const osn_media_params_binary& item = params.items[i];
        struct stat st;
        // stat needs a terminated string and the item's bytes carry only a length, hence the copy.
        const std::string path(reinterpret_cast<const char*>(item.data.data), item.data.length);
        // A file that cannot be examined counts as 0 here. A 4000-byte body with a 200-byte file
        // gives 4200, enough for the progress to be reported.
        total += !IsFile(item) ? item.data.length : ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    }
    return total;
}
} // namespace

bool IS_VALID(const osn_media_params_complex& params)
{
    // A count of 0 may come with null items, since the loop then reads nothing.
    if(!Present(params.json) || (params.count && !params.items))
        return false;
    for(uint16_t i = 0; i < params.count; i++)
    {
        const osn_media_params_binary& item = params.items[i];
        if(!Present(item.data) || (IsFile(item) && !FileExists(PathOf(item))))
            return false;
    }
    return true;
}

int32_t send_complex(QuorvelFullNode& node, const SendRequest& request, const osn_variant& variant, void*)
{
    const osn_media_params_complex& params = variant.complex;
    if(!IS_VALID(params) || request.count == 0 || request.count > FETCHED_RECIPIENTS_MAX)
        return SEND_FIELDS_MISSING;
    MessagingNode* messaging = node.GetMessagingNode();
    if(!messaging)
        return 0;
    MediaPreparation preparation(request, params.count, should_silent(AttachmentBytes(params)));
    const osn_cdata tiny = Present(params.tiny_blob) ? params.tiny_blob : osn_cdata{0, nullptr};
    const SmartContent content(params.json, tiny);
    // Slot i belongs to attachment i, which keeps the caller's order through to the offload list.
    std::vector<jxq::MrcMediaOffloadItem> stored(params.count);
    for(uint16_t i = 0; i < params.count; i++)
    {
        const osn_media_params_binary& item = params.items[i];
        // The body may point into this buffer, so it has to be stored before the iteration ends.
        std::string bytes;
        osn_cdata body = item.data;
        if(IsFile(item))
        {
            // Also catches a file that vanished after IS_VALID; attachments before it are already
            // stored by then.
            if(!ReadWholeFile(PathOf(item), bytes) || bytes.empty())
                return SEND_ATTACHMENT_NOT_READ;
            body = {uint32_t(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data())};
        }
        if(!preparation.Store(node, request, i, osne_mime_binary, body, stored[i]))
            return SEND_NOT_STORED;
    }
    MessageAssembler writer(*messaging);
    // The returned index is dropped, as nothing in the content refers to it.
    for(const jxq::MrcMediaOffloadItem& item : stored)
        (void)writer.AddMediaOffloaded(item.offload, item.data_hash);
    preparation.Built();
    const SmartContent wrapped(content.Get(), variant.countdown, variant.quote);
    preparation.Complete();
    return SealAndSend(node, request, writer, &wrapped.Get());
}
} // namespace osn::_details
