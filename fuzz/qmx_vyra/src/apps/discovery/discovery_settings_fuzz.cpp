// Arbitrary remote settings of the system-alert account read by the discovery app: the input cut
// at "\x00\xff" into the order lists' JSON (packed as the account packs it; with byte 0 odd the
// part is stored unpacked, as any bytes), the legacy exclusion list and the recommended list.
// Afterwards every setting reads back as compact JSON or empty.
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_vyra/src/base/input_parts.h"
#include "qmx_vyra/src/apps/discovery/discovery_app.h"
#include "qmx_vyra/src/base/contact_settings.h"
#include "qmx_vyra/src/base/lzma.h"
#include "tests/qmx_vyra/src/apps/chats/chats_fixture.h"

#include <nlohmann/json.hpp>

namespace
{
using namespace chats_testing;

struct World
{
    FakeAppNode node;
    osn::DiscoveryApp app{node, node.social};

    void Setting(uint32_t slot, const std::string& value)
    {
        node.social.records->Publish(slot, osn::contact_settings::SystemAlertDataKey(),
                                     osn::contact_settings::SystemAlertAddress().Bytes, value, 1);
    }
};

void CheckJson(const std::string& text)
{
    fuzz::Check(text.empty() || !nlohmann::json::parse(text, nullptr, false).is_discarded());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if(size < 1)
        return 0;
    const std::vector<std::string> parts = fuzz::InputParts(data + 1, size - 1, 3);
    std::string order = parts[0];
    if(!(data[0] & 1))
        (void)osn::lzma::encode_with_length(parts[0].data(), parts[0].size(), order);
    world.Setting(103, order);
    world.Setting(102, parts.size() > 1 ? parts[1] : std::string());
    world.Setting(101, parts.size() > 2 ? parts[2] : std::string());
    (void)world.app.Init();
    CheckJson(world.app.ListWebrtcServer());
    CheckJson(world.app.PlatformParam("name"));
    CheckJson(world.app.CloudConfig());
    (void)world.app.Recommend();
    fuzz::Check(world.app.Populate(false, false).empty());
    return 0;
}
