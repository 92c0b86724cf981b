// A relay profile as a peer's envelope hands it over, set on a person of the book: the first byte
// holds the flags (bit 0: a name is given, bit 1: a data key is given), then the preference, the
// gender, two bytes of location, 32 bytes of data key and the name. The record afterwards reads
// back what was given, the name cut to 64 bytes, and keeps the high byte of its social flag.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/base/contacts_repository.h"
#include "tests/qmx_vyra/support/fake_social_node.h"
#include "tests/qmx_vyra/support/synthetic_persons.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
struct Repository
{
    vyra_testing::FakeSocialNode node;
    osn::Contacts book{node};
    osn::ContactsRepository repository{book, node};
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t FIXED = 1 + 1 + 1 + 2 + 32;
    if(size < FIXED)
        return 0;
    static Repository* r = new Repository;
    static osn::ContactUser* person = vyra_testing::SyntheticPerson(1);
    person->SetName("before");
    person->SetSocialFlag(0xAB00);
    std::memset(person->DataKey, 0, sizeof(person->DataKey));

    jxq::PublicKey data_key;
    std::memcpy(data_key.Bytes, data + 5, 32);
    jxq::MrcContactProfile profile;
    const std::string name(reinterpret_cast<const char*>(data + FIXED), size - FIXED);
    if(data[0] & 1)
    {
        profile.Name = name.data();
        profile.NameLength = uint32_t(name.size());
    }
    if(data[0] & 2)
        profile.DataKey = &data_key;
    profile.SocialPreference = data[1];
    profile.Gender = data[2];
    profile.Geolocation = uint16_t(data[3] | data[4] << 8);
    const uint64_t id = osn::ContactsRepository::IdOf(person);
    fuzz::Check(r->repository.SetProfile(id, profile, {}) == id);

    jxq::MrcContactProfile out;
    fuzz::Check(r->repository.GetProfile(id, out));
    const std::string expected = (data[0] & 1) ? name.substr(0, 64) : std::string("before");
    fuzz::Check(std::string(out.Name, out.NameLength) == expected);
    uint8_t zero[32] = {};
    fuzz::Check(std::memcmp(person->DataKey, (data[0] & 2) ? data + 5 : zero, 32) == 0);
    fuzz::Check(person->GetSocialFlag() == (0xAB00 | data[1]));
    fuzz::Check(out.Gender == data[2] && out.Geolocation == profile.Geolocation);
    return 0;
}
