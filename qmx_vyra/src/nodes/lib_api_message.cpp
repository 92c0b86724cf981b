/*
 * Carries two calls to the node through CountedCall: saving a media body for a list of recipients,
 * and sending a variant to one.
 */
#include "qmx_vyra/src/nodes/lib_api_message.h"

#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <cstring>

extern "C"
{
    void* osn_media_offloaded_save(uint8_t mime, const osn_cdata* body, const osn_contact_list* recipients)
    {
        return osn::CountedCall(
            static_cast<void*>(nullptr),
            [&](osn::QuorvelFullNode& node) -> void*
            {
                jxq::MrcMediaOffloadItem item;
                // A list without items counts as 0 recipients, whatever its count says.
                const uint32_t count = recipients && recipients->items ? recipients->count : 0;
                if(!body ||
                   !node.MediaOffloadedSave(mime, *body, count ? recipients->items : nullptr, count, item))
                    return nullptr;
                // `item` is local, so it is copied out. A failed allocation also answers null,
                // although the body is already saved by then.
                void* block = osn_alloc(sizeof(item));
                if(block)
                    std::memcpy(block, &item, sizeof(item));
                return block;
            });
    }

    int32_t osn_message_send_variant(const osn_contact_list* recipients, osn_scenario scenario,
                                     uint32_t action, int32_t ttl, const osn_variant* variant, void* context)
    {
        return osn::CountedCall(
            int32_t(0),
            [&](osn::QuorvelFullNode& node)
            {
                // Tells a null variant (-1) from a node that cannot serve the call (0).
                if(!variant)
                    return int32_t(-1);
                const uint32_t count = recipients && recipients->items ? recipients->count : 0;
                // Only the low 16 bits of the action are sent: 0x10002 goes out as 2.
                return node.MessageSendVariant(count ? recipients->items : nullptr, count, scenario,
                                               uint16_t(action), ttl, *variant, context);
            });
    }
}
