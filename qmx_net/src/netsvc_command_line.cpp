// The core started from a command line: the start flags and parameters from its options.
#include "Nubo/core/os/sysinfo.h"
#include "Nubo/core/os/tos_time.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"

namespace jxq
{
namespace
{
// A drawn port lies between 2048 and 2048 + 29999 = 32047, which leaves room for the IPv6 socket
// on the port after it.
constexpr uint32_t RANDOM_PORT_FIRST = 2048, RANDOM_PORT_COUNT = 30000;

struct FlagOption
{
    const char* name;
    uint32_t flags;
};
// An option may raise several bits: "con" brings NETSVC_API with it, because the console flag is
// read only where the local API is initialised.
const FlagOption FLAG_OPTIONS[] = {
    {"genesis", NETSVC_GENESIS},
    {"dht", NETSVC_DHT},
    {"gnt", NETSVC_GNT},
    {"nat", NETSVC_NAT},
    {"lsm", NETSVC_LSM},
    {"smb", NETSVC_SMB},
    {"gdp", NETSVC_GDP},
    {"api", NETSVC_API},
    {"pbc", NETSVC_PBC},
    {"hob", NETSVC_HOB},
    {"mlt", NETSVC_MLT},
    {"mrc", NETSVC_MRC},
    {"con", NETSVC_CON | NETSVC_API},
};

// An absent or empty option gives the fallback; other text is parsed over a starting value of 0.
int NumberOption(const os::CommandLine& options, const char* name, int fallback)
{
    rt::String_Ref text = options.GetOption(name);
    int value = 0;
    return text.IsEmpty() ? fallback : (text.ToNumber(value), value);
}
} // namespace

bool NetworkServiceCore::Start(const os::CommandLine& options, int default_port)
{
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_NORMAL,
            rt::String_Ref("[NET]: QMX/Network startup: ") +
                rt::tos::Timestamp<true, true, '/', ':'>(_seam.clock->WallMs(), true));
    uint32_t mask = 0;
    for(const FlagOption& option : FLAG_OPTIONS)
        if(options.HasOption(option.name))
            mask |= option.flags;
    rt::String_Ref api_argument = options.GetOption("api");

    bool started;
    // Without a network flag no pump, socket or node ID is needed, so just the local services
    // start.
    if(mask & NETSVC_NETWORK_FLAGS)
    {
        rt::String name = options.GetOption("name");
        if(name.IsEmpty())
            os::GetHostName(name);
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_VERBOSE, rt::String_Ref("[NET]: Service Node Name: ") + name);
        DhtAddress node_id;
        // The "dht" option does two jobs: its presence sets the flag above, and its argument, if
        // it parses, becomes the node ID. Otherwise the ID is random, with Fill used when FillKey
        // fails.
        if(!node_id.FromString(options.GetOption("dht")) &&
           !_seam.random->FillKey(node_id.Bytes, DhtAddress::LEN))
            _seam.random->Fill(node_id.Bytes, DhtAddress::LEN);
        int port =
            default_port ? default_port : int(RANDOM_PORT_FIRST + _seam.random->Next() % RANDOM_PORT_COUNT);
        // The port chosen above is a fallback here, so an explicit "port" option wins over both
        // the default and the random one.
        started = Start(name, NumberOption(options, "port", port), node_id, mask, api_argument, nullptr,
                        NumberOption(options, "udp_rcvbuf_size", 0));
    }
    else
        started = StartOnlyLocalServices(mask, api_argument);
    if(!started)
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_ERROR,
                rt::String_Ref("Failed to start network service core"));
    return started;
}
} // namespace jxq
