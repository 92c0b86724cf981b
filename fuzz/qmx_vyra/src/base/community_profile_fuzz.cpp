// An arbitrary public profile of a community read and rewritten by the contact book: the input is
// the profile record of a community the user owns (byte 0 picks the data key asked for); its flags
// and every named value are read, one bit of the flags and one value are written, and what was
// written reads back as written.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/base/community_data_keys.h"
#include "qmx_vyra/src/base/contacts.h"
#include "tests/qmx_vyra/support/fake_social_node.h"

namespace
{
using vyra_testing::FakeSocialNode;

struct World
{
    FakeSocialNode node;
    osn::Contacts book{node};
    osn_contact community;
    jxq::PublicKey data_key;
    osn::ContactAddress address;

    World()
    {
        (void)book.Init(true, 0);
        community = book.CreateCommunity("fuzz", 0x02);
        const auto* record = static_cast<const osn::Contact*>(book.GetContact(community));
        std::memcpy(data_key.Bytes, record->DataKey, 32);
        address = record->GetAddress();
    }
};

const osn_community_data_key KEYS[] = {4097, 4098, 4099, 4100, 4101, 4102, 4103, 4104, 4105, 8193, 8194};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if(size < 1)
        return 0;
    world.node.records->Publish(1, world.data_key, world.address.Bytes,
                                std::string(reinterpret_cast<const char*>(data + 1), size - 1), 1);
    (void)world.book.GetCommunityFlag(world.community, osn::COMMUNITY_FLAG_ALL);
    std::string out;
    for(osn_community_data_key key : KEYS)
        (void)world.book.GetCommunityData(world.community, key, out, nullptr);

    const osn_community_data_key key = KEYS[data[0] % std::size(KEYS)];
    const std::string value = "v\"\\" + std::to_string(data[0]);
    const int64_t number = int64_t(data[0]) - 128;
    const bool text = osn::_details::_IsStringDataType(key);
    if(world.book.SetCommunityData(world.community, key,
                                   text ? value.data() : reinterpret_cast<const char*>(&number),
                                   text ? uint32_t(value.size()) : 8) &&
       world.book.GetCommunityData(world.community, key, out, nullptr))
        fuzz::Check(text ? out == value : out == std::string(reinterpret_cast<const char*>(&number), 8));
    const osn_community_flag bit = osn_community_flag(1u << (data[0] % 16));
    const osn_community_flag flags = world.book.SetCommunityFlag(world.community, bit, data[0] & 0x80);
    fuzz::Check(!flags || world.book.GetCommunityFlag(world.community, osn::COMMUNITY_FLAG_ALL) == flags);
    return 0;
}
