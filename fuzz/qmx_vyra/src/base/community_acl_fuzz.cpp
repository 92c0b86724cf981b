// A community's access lists as others publish them: the input cut at each "\x00\xff" into the
// creator's profile, the community's banned list and the device's blob (Base64-encoded here
// unless its first byte is '!', then the rest, made ASCII, is the blob's text itself). Whatever they hold,
// the answer is a JSON object saying whether the user is barred, and a refresh with the blob it hands back
// answers the same and hands back nothing more.
#include "Nubo/core/os/codec/encoding.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_vyra/src/base/input_parts.h"
#include "qmx_vyra/src/base/community_acl.h"
#include "tests/qmx_vyra/src/base/fake_community_acl_host.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using vyra_testing::FakeCommunityAclHost;

constexpr osn_contact COMMUNITY = 7;

osn::ContactAddress Address(uint8_t n)
{
    osn::ContactAddress a;
    std::memset(a.Bytes, n, 32);
    return a;
}

std::string B64(const std::string& bytes)
{
    rt::String out;
    fuzz::Check(os::Base64Encode(rt::String_Ref(bytes), out));
    return std::string(out.Begin(), out.GetLength());
}

nlohmann::json Refresh(const FakeCommunityAclHost& host, const nlohmann::json& request)
{
    const nlohmann::json answer =
        nlohmann::json::parse(osn::RefreshCommunityACL(host, rt::String_Ref(request.dump())));
    fuzz::Check(answer.is_object() && answer.contains("data") && answer["data"]["is_banned"].is_boolean());
    return answer["data"];
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> parts = fuzz::InputParts(data, size, 3);
    parts.resize(3);

    FakeCommunityAclHost host;
    const osn::ContactAddress community = Address(0xC0), creator = Address(0xC1);
    host.me = Address(0x33);
    host.contacts[COMMUNITY] = {osn::CONTACT_COMMUNITY, community,
                                FakeCommunityAclHost::DataKeyOf(community)};
    std::string greeting(reinterpret_cast<const char*>(creator.Bytes), 32);
    greeting += char(70);
    const osn::ContactAddress key = FakeCommunityAclHost::DataKeyOf(creator);
    greeting.append(reinterpret_cast<const char*>(key.Bytes), 32);
    greeting.resize(70, 'p');
    host.community_profiles[COMMUNITY] = nlohmann::json{{"owner_greeting", B64(greeting)}}.dump();
    host.profiles[creator] = parts[0];
    host.banned_lists[COMMUNITY] = parts[1];

    nlohmann::json request = {{"id", COMMUNITY}};
    if(!parts[2].empty() && parts[2][0] == '!')
    {
        std::string text = parts[2].substr(1);
        for(char& c : text)
            if(static_cast<unsigned char>(c) >= 0x80)
                c = '?';
        request["aclblob"] = text;
    }
    else if(!parts[2].empty())
        request["aclblob"] = B64(parts[2]);
    const nlohmann::json first = Refresh(host, request);
    if(!first.contains("updated_aclblob"))
        return 0;
    request["aclblob"] = first["updated_aclblob"];
    const nlohmann::json second = Refresh(host, request);
    fuzz::Check(second["is_banned"] == first["is_banned"]);
    fuzz::Check(!second.contains("updated_aclblob"));
    return 0;
}
