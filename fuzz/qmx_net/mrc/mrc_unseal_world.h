#pragma once
// The users the unsealing fuzz target opens envelopes for: the sealing tests' A, B and C, with B
// following A and both in one community, made once per process on the datagram fabric. The seed
// corpus was sealed in this same world, so its contact points resolve here.
#include "tests/qmx_net/src/mrc/relay_users.h"

namespace fuzz
{
struct UnsealWorld
{
    mrc_test::RelayUsers users;
    uint64_t community_in_a = 0, community_in_b = 0;

    UnsealWorld()
    {
        jxq::PublicKey key = {};
        key.Bytes[0] = 0xC0;
        uint8_t secret[32];
        for(uint32_t i = 0; i < 32; i++)
            secret[i] = uint8_t(0x80 + i);
        community_in_a = users.a->book->AddEntry(jxq::MRC_CONTACT_COMMUNITY, key, secret, "club");
        community_in_b = users.b->book->AddEntry(jxq::MRC_CONTACT_COMMUNITY, key, secret, "club");
        jxq::MrcContactProfile p = users.a->Profile();
        p.SocialPreference = 1;
        users.b->Repo().SetProfile(users.a_in_b, p, jxq::NetTimestamp{});
        users.a->relay.UpdateContactPoints(true);
        users.b->relay.UpdateContactPoints(true);
    }

    static UnsealWorld& Get()
    {
        static UnsealWorld world;
        return world;
    }
};
} // namespace fuzz
