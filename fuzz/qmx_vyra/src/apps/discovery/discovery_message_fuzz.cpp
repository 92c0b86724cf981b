// Arbitrary announcements heard by the discovery app, which keeps what it heard across inputs.
// Input: byte 0 the action (an announcement or another), byte 1 the kind (text and link, or any),
// bytes 2 and 3 the time; the rest is the content's payload, whose length fields are the input's
// own, so a link may be cut, overlong or wrapped in any text. Afterwards the listing is one JSON
// array of texts, or empty.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/apps/discovery/discovery_app.h"
#include "tests/qmx_vyra/src/apps/chats/chats_fixture.h"

#include <nlohmann/json.hpp>

namespace
{
using namespace chats_testing;

struct World
{
    FakeAppNode node;
    osn::DiscoveryApp app{node, node.social};
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if(size < 4)
        return 0;
    MessageSpec spec;
    spec.app = 2;
    spec.action = data[0] & 1 ? osn::DiscoveryApp::ANNOUNCE_ACTION : 4097;
    spec.kind = data[1] & 1 ? uint8_t(osne_mime_text_and_link) : data[1];
    spec.timestamp = int64_t(data[2]) << 8 | data[3];
    spec.payload.assign(reinterpret_cast<const char*>(data + 4), size - 4);
    spec.greeting = GreetingFrom(9);
    fuzz::Check(!world.app.OnMessage(osn::CONTACT_SYSTEM_COMMUNITY, Build(spec)));
    const std::string listed = world.app.Populate(false, true);
    if(!listed.empty())
    {
        const nlohmann::json list = nlohmann::json::parse(listed, nullptr, false);
        fuzz::Check(list.is_array());
        for(const auto& link : list)
            fuzz::Check(link.is_string());
    }
    return 0;
}
