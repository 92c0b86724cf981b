// Store keys keep the owner's first 31 bytes and the slot's low byte, give the owner back, order
// as eight little-endian words, and refuse the two owner keys that own nothing.
#include "qmx_vyra/src/replica/dkvs/dkvs_key.h"

#include "tests/qmx_vyra/src/replica/dkvs/dkvs_test_keys.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using osn::DkvsKey;

TEST(DkvsKey, SlotInByte31AndTheOwnerBack)
{
    const jxq::MrcKeyPair pair = dkvs_test::OwnerKeyPair(1);
    const jxq::MrcDataKey owner = dkvs_test::OwnerOf(pair);
    ASSERT_EQ(owner.Bytes[31], 0);
    for(int slot : {1, 2, 103, 255, 256 + 2, -1})
    {
        const DkvsKey key = DkvsKey::FromOwner(owner, slot);
        EXPECT_EQ(0, std::memcmp(key.Bytes, owner.Bytes, 31)) << slot;
        EXPECT_EQ(key.GetSlot(), uint8_t(slot & 0xFF)) << slot;
        EXPECT_EQ(key.GetOwner(), owner) << slot;
        EXPECT_EQ(DkvsKey::FromPrivateKey(pair, slot), key) << slot;
    }
    EXPECT_EQ(DkvsKey::FromOwner(owner, 2), DkvsKey::FromOwner(owner, 258));
}

TEST(DkvsKey, OrderedAsLittleEndianWords)
{
    DkvsKey a{}, b{};
    a.Bytes[0] = 2; // word 0 is 2
    b.Bytes[3] = 1; // word 0 is 0x01000000: greater, though its first byte is smaller
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    DkvsKey c = a;
    c.Bytes[31] = 1; // a later word decides only when the earlier are equal
    EXPECT_TRUE(a < c);
    EXPECT_FALSE(a < a);
    EXPECT_EQ(a.Compare(a), 0);
}

TEST(DkvsKey, AllZeroAndAllOnesOwnNothing)
{
    jxq::MrcDataKey owner;
    std::memset(owner.Bytes, 0, 32);
    EXPECT_FALSE(DkvsKey::IsOwnerKey(owner));
    std::memset(owner.Bytes, 0xFF, 32);
    EXPECT_FALSE(DkvsKey::IsOwnerKey(owner));
    owner.Bytes[31] = 0;
    EXPECT_TRUE(DkvsKey::IsOwnerKey(owner));
    EXPECT_TRUE(DkvsKey::IsOwnerKey(dkvs_test::OwnerOf(dkvs_test::OwnerKeyPair(2))));
}
} // namespace
