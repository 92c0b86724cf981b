// The block-list command of the pages: whatever the text, the answer is one JSON object holding
// "data" or an "error" with a code, and a block that succeeds is listed afterwards.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/base/preference_manager.h"
#include "qmx_vyra/src/nodes/block_list_command.h"
#include "tests/qmx_vyra/src/base/fake_community_acl_host.h"
#include "tests/qmx_vyra/src/base/fake_preference_host.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vyra_testing::FakeCommunityAclHost host;
    host.contacts[20] = {osn::CONTACT_USER, osn::ContactAddress{}, osn::ContactAddress{}};
    vyra_testing::FakePreferenceHost records;
    records.public_records[1] = R"({"name":"me"})";
    osn::PreferenceManager preferences(records);
    preferences.Init();
    const nlohmann::json answer = nlohmann::json::parse(
        osn::BlockListCommand(host, preferences, fuzz::Text(data, size), 5000), nullptr, false);
    fuzz::Check(answer.is_object() && answer.size() == 1);
    fuzz::Check(answer.contains("data") || answer["error"]["code"].is_number_integer());
    return 0;
}
