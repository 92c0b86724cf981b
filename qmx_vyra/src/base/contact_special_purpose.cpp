/*
 * Builds one zeroed anchor record, still without a handle and with its modified time set to the
 * creation time, and answers it complete with its secret or not at all.
 */
#include "qmx_vyra/src/base/contact_special_purpose.h"

#include "Nubo/core/rt/mem_alloc.h"
#include "qmx_net/src/mrc/mrc_random.h"

namespace osn
{
ContactSpecialPurpose* ContactSpecialPurpose::Allocate(SpecialPurpose purpose, int64_t created,
                                                       int64_t expiry, const uint8_t* secret)
{
    auto* anchor =
        static_cast<ContactSpecialPurpose*>(rt::_details::Malloc32AL(sizeof(ContactSpecialPurpose)));
    if(!anchor)
        return nullptr;
    std::memset(static_cast<void*>(anchor), 0, sizeof(*anchor));
    anchor->_kind = CONTACT_GREETING_ANCHOR;
    anchor->Handle = CONTACT_UNASSIGNED;
    anchor->_modified = created;
    anchor->Purpose = purpose;
    anchor->Expiry = expiry;
    // A given secret is copied whatever the purpose; without one only a connect link draws random
    // bytes, and another purpose keeps the zeros.
    if(secret)
        std::memcpy(anchor->Secret, secret, sizeof(anchor->Secret));
    else if(purpose == SPECIAL_PURPOSE_CONNECT_LINK &&
            !jxq::MrcRandomBytes(anchor->Secret, sizeof(anchor->Secret)))
    {
        rt::_details::Free32AL(anchor);
        return nullptr;
    }
    return anchor;
}
} // namespace osn
