#include "qmx_vyra/src/nodes/lib_api_message.h"

#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"

extern "C"
{
    int32_t osn_message_send_variant(const osn_contact_list* recipients, osn_scenario scenario,
                                     uint32_t action, int32_t ttl, const osn_variant* variant, void*)
    {
        return osn::CountedCall(int32_t(0),
                                [&](osn::QuorvelFullNode& node)
                                {
                                    if(!variant)
                                        return int32_t(-1);
                                    const uint32_t count =
                                        recipients && recipients->items ? recipients->count : 0;
                                    return node.MessageSendVariant(count ? recipients->items : nullptr, count,
                                                                   scenario, uint16_t(action), ttl, *variant);
                                });
    }
}
