/*
 * Tells how long the record at the front of an image is, so that a reader can step to the next.
 * Fixed-size kinds answer from the kind byte alone; a group's size also depends on its flags and
 * member count.
 */
#include "qmx_vyra/src/base/contact_in_store.h"

#include "qmx_vyra/src/base/contact_base.h"
#include "qmx_vyra/src/base/contact_group.h"

namespace osn::ContactInStore
{
namespace
{
// Offsets within a stored group after its kind byte.
constexpr uint32_t GROUP_FLAGS_AT = 481;
constexpr uint32_t GROUP_MEMBER_COUNT_AT = 529;
constexpr uint32_t GROUP_FIXED_SIZE = 530;
constexpr uint32_t MEMBER_SIZE = 38;
} // namespace

uint32_t ContactGroup::GetSize(const uint8_t* group, uint64_t available)
{
    if(available <= GROUP_MEMBER_COUNT_AT || !(group[GROUP_FLAGS_AT] & GROUP_FLAG_TINY))
        return UNKNOWN_SIZE;
    return GROUP_FIXED_SIZE + MEMBER_SIZE * group[GROUP_MEMBER_COUNT_AT];
}

uint32_t GetSize(const uint8_t* record, uint64_t available)
{
    if(!available)
        return UNKNOWN_SIZE;
    switch(record[0])
    {
    case CONTACT_GREETING_ANCHOR: return 53;
    case CONTACT_DELETED: return 42;
    case CONTACT_USER: return 514;
    case CONTACT_GROUP:
        if(available <= 1 + GROUP_MEMBER_COUNT_AT)
            return UNKNOWN_SIZE;
        if(!(record[1 + GROUP_FLAGS_AT] & GROUP_FLAG_TINY))
            return 0;
        // At least 531 bytes are present and the tiny bit is set, so the inner call cannot answer
        // UNKNOWN_SIZE, which plus 1 would wrap to 0. Three members give 1 + 530 + 3 * 38 = 645.
        return 1 + ContactGroup::GetSize(record + 1, available - 1);
    case CONTACT_COMMUNITY: return 543;
    default: return UNKNOWN_SIZE;
    }
}
} // namespace osn::ContactInStore
