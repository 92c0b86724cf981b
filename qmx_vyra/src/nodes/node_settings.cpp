#include "qmx_vyra/src/nodes/node_settings.h"

#include <cstdlib>

namespace osn::settings
{
namespace
{
// The build's values. The addresses and keys name records of the network, not secrets.
constexpr const char* DEFAULT_GLOBAL_SWARM = "46e88a668f6d2a71dfe64c3d4e0816931edeadbe";
constexpr const char* DEV_TEAM_PUBLIC_DATA_KEY = "S60WJW7YWB2R3BETK63QS1W2FPT55TT2CAHNSMH70C3NTCMZWW10";
constexpr const char* SYSTEM_ALERT_PUBLIC_DATA_KEY = "KC0X7YARWFFFGA4ZX2XS3PSSGFDBNP3YBMT0GNT1788X8EQ3WB6G";
constexpr const char* SYSTEM_ALERT_ADDRESS = "JQMTVBNZM12GERMJW0NGJGQY1GY779C0SY51DFWNYV6RDBVST0TG";
// The cloud service's two hosts; empty: no cloud.
constexpr const char* CLOUD_HOSTS[2] = {"", ""};

template <typename Block> Block Decoded(const char* text)
{
    Block block;
    if(!block.FromString(rt::String_Ref(text)))
        std::abort(); // a build with a broken setting must not run
    return block;
}
} // namespace

const jxq::DhtAddress& DefaultGlobalSwarm()
{
    static const jxq::DhtAddress address = Decoded<jxq::DhtAddress>(DEFAULT_GLOBAL_SWARM);
    return address;
}

const jxq::PublicKey& DevTeamPublicDataKey()
{
    static const jxq::PublicKey key = Decoded<jxq::PublicKey>(DEV_TEAM_PUBLIC_DATA_KEY);
    return key;
}

const jxq::PublicKey& SystemAlertPublicDataKey()
{
    static const jxq::PublicKey key = Decoded<jxq::PublicKey>(SYSTEM_ALERT_PUBLIC_DATA_KEY);
    return key;
}

const ContactAddress& SystemAlertAddress()
{
    static const ContactAddress address = Decoded<ContactAddress>(SYSTEM_ALERT_ADDRESS);
    return address;
}

std::string CloudClientProfile()
{
    return std::string(R"({"HttpVersion":11,"Protocol":"https","SvcHost":[")") + CLOUD_HOSTS[0] + "\",\"" +
           CLOUD_HOSTS[1] + R"("],"SvcPort":443,"HvPath":"/hv","KvPath":"/kv"})";
}
} // namespace osn::settings
