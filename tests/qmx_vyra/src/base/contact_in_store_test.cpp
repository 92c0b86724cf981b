/*
 * Checks how many bytes a stored contact record takes up, read from its leading kind byte and, for
 * a group, from its flags and member count as well.
 */
#include "qmx_vyra/src/base/contact_in_store.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ContactInStore, SizeOfEachKind)
{
    // A stored group carries its flags at byte 482 and its member count at byte 530.
    auto group = [](uint8_t flags, uint8_t members)
    {
        std::vector<uint8_t> bytes(531, 0);
        bytes[0] = 3;
        bytes[482] = flags;
        bytes[530] = members;
        return bytes;
    };
    struct Case
    {
        std::vector<uint8_t> record;
        uint32_t size;
    } cases[] = {
        {{0}, 53},
        {{1}, 42},
        {{2}, 514},
        {{4}, 543},
        {group(0x01, 0), 531},
        {group(0x03, 10), 531 + 380},
        {group(0x02, 4), 0}, // no tiny-group bit: damage
        {{5}, 0xFFFFFFFF},
        {{200}, 0xFFFFFFFF},
        {{}, 0xFFFFFFFF},
        {{3, 0, 0}, 0xFFFFFFFF}, // too short to tell
    };
    for(const Case& c : cases)
        EXPECT_EQ(osn::ContactInStore::GetSize(c.record.data(), c.record.size()), c.size)
            << (c.record.empty() ? -1 : c.record[0]);

    // The group's own GetSize starts after the kind byte, so it counts 530 fixed bytes plus 2 * 38
    // for the members, one less than the outer GetSize. Without the tiny-group bit it answers
    // 0xFFFFFFFF, where the outer one answers 0.
    std::vector<uint8_t> tiny = group(0x01, 2);
    EXPECT_EQ(osn::ContactInStore::ContactGroup::GetSize(tiny.data() + 1, tiny.size() - 1), 530u + 76);
    std::vector<uint8_t> plain = group(0x00, 2);
    EXPECT_EQ(osn::ContactInStore::ContactGroup::GetSize(plain.data() + 1, plain.size() - 1), 0xFFFFFFFFu);
}
