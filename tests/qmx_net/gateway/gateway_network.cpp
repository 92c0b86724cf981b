/*
 * Builds a small LAN out of network namespaces and runs a gateway on it, either the real miniupnpd
 * or the fake. The constructor makes the bridge first and then joins each client to it, stopping
 * at the first step that fails. Failures are told through _why, which also decides Ready() and is
 * not cleared again. Commands and sockets for the gateway go through _gateway, whose thread lives
 * in the gateway's namespace. The temporary directory holds what miniupnpd reads and writes.
 */
#include "tests/qmx_net/gateway/gateway_network.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char** environ;

namespace fakegw
{
namespace
{
constexpr auto MINIUPNPD_START = std::chrono::seconds(10);
constexpr auto LOG_LOOK = std::chrono::milliseconds(20);
// The kernel prints the address as a number in host byte order: on a little-endian machine the
// bytes EF FF FF FA come out reversed.
constexpr const char* SSDP_GROUP = "FAFFFFEF"; // 239.255.255.250 as the kernel lists it

// The base chains only jump to the miniupnpd chains, which start empty for the daemon to fill. The
// accept policies let through whatever its rules do not touch.
const char* const FIREWALL_CHAINS = R"(table inet filter {
    chain forward {
        type filter hook forward priority 0; policy accept;
        jump miniupnpd
    }
    chain miniupnpd {
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        jump prerouting_miniupnpd
    }
    chain prerouting_miniupnpd {
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        jump postrouting_miniupnpd
    }
    chain postrouting_miniupnpd {
    }
}
)";

// The flush brings out write errors while they can still be reported; a file that did not open
// gives false too.
bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    return bool(out.flush());
}

// A file that cannot be opened reads as "", so StartMiniupnpd can poll a log that does not exist
// yet.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

GatewayNetwork::GatewayNetwork(int clients)
{
    if(geteuid() != 0)
    {
        _why = "network namespaces need root";
        return;
    }
    if(!_gateway.Unshared())
    {
        _why = "unshare(CLONE_NEWNET) refused: no network namespaces here";
        return;
    }
    fabric::NamespaceThread& g = _gateway;
    if(!g.Sh("ip link add br0 type bridge mcast_snooping 0") || !g.Sh("ip link set br0 up") ||
       !g.Sh(std::string("ip addr add ") + GATEWAY_V4 + "/24 dev br0") ||
       !g.Sh(std::string("ip -6 addr add ") + GATEWAY_V6 + "/64 dev br0 nodad") ||
       !g.Sh("ip route add 239.0.0.0/8 dev br0") || !g.Sh("ip link add wan0 type veth peer name wanp") ||
       !g.Sh("ip link set wan0 up") || !g.Sh("ip link set wanp up"))
    {
        _why = "iproute2 cannot make a bridge and veth pairs here";
        return;
    }
    for(int n = 0; n < clients; n++)
    {
        // The unique_ptr keeps the reference c and those given out by Client() valid when the
        // vector grows.
        auto& c = *_clients.emplace_back(std::make_unique<fabric::NamespaceThread>());
        std::string veth = "veth" + std::to_string(n);
        if(!c.Unshared() ||
           !g.Sh("ip link add " + veth + " type veth peer name lan0 netns " + std::to_string(c.Tid())) ||
           !g.Sh("ip link set " + veth + " master br0 up") ||
           !c.Sh("ip addr add " + ClientV4(n) + "/24 brd + dev lan0") ||
           !c.Sh("ip -6 addr add " + ClientV6(n) + "/64 dev lan0 nodad") || !c.Sh("ip link set lan0 up") ||
           !c.Sh("ip link set lo up") || !c.Sh("ip route add 239.0.0.0/8 dev lan0"))
        {
            _why = "cannot join a client namespace to the bridge";
            return;
        }
    }
    char directory[] = "/tmp/quorvel-gateway-XXXXXX";
    if(!mkdtemp(directory))
        _why = "no temporary directory";
    _directory = directory;
}

GatewayNetwork::~GatewayNetwork()
{
    // The daemon goes first, since its log and pid file are in the directory removed next.
    StopMiniupnpd();
    if(!_directory.empty())
        std::system(("rm -rf " + _directory).c_str());
}

bool GatewayNetwork::StartMiniupnpd(bool firewall_chains)
{
    std::string config = _directory + "/miniupnpd.conf", rules = _directory + "/chains.nft",
                log = _directory + "/miniupnpd.log";
    // With port=0 the daemon picks its own HTTP port. The permission lines are tried in order, so
    // the LAN's allow must stand before the deny that matches everything.
    bool written = WriteFile(config, std::string("ext_ifname=wan0\next_ip=") + EXTERNAL_IP +
                                         "\nlistening_ip=br0\nport=0\nenable_natpmp=no\nenable_upnp=yes\n"
                                         "secure_mode=yes\nsystem_uptime=no\n"
                                         "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                                         "allow 1024-65535 10.88.0.0/24 1024-65535\n"
                                         "deny 0-65535 0.0.0.0/0 0-65535\n") &&
                   WriteFile(rules, FIREWALL_CHAINS);
    // The chains are loaded before the daemon starts, so they are there when it first wants to add
    // a rule.
    if(!written || (firewall_chains && !_gateway.Sh("nft -f " + rules)))
    {
        _why = "nft cannot load miniupnpd's chains here";
        return false;
    }
    std::string pid_file = _directory + "/miniupnpd.pid";
    // Spawned from the gateway's thread because a child inherits the network namespace of the
    // thread that creates it.
    int spawned = _gateway.Run(
        [&]
        {
            posix_spawn_file_actions_t files;
            posix_spawn_file_actions_init(&files);
            posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Descriptor 1 must be the log already when it is copied to 2, so that errors land
            // there too.
            posix_spawn_file_actions_adddup2(&files, 1, 2);
            // With -d the daemon stays in the foreground, so the spawned pid is the daemon's own
            // and can be signalled and waited for.
            const char* argv[] = {"miniupnpd", "-d", "-f", config.c_str(), "-P", pid_file.c_str(), nullptr};
            int r =
                posix_spawnp(&_miniupnpd, "miniupnpd", &files, nullptr, const_cast<char**>(argv), environ);
            posix_spawn_file_actions_destroy(&files);
            return r;
        });
    if(spawned != 0)
    {
        // After a failed spawn the pid is unspecified; 0 keeps StopMiniupnpd from signalling some
        // other process.
        _miniupnpd = 0;
        _why = "miniupnpd is not installed";
        return false;
    }
    // An outside program: it answers searches once its SSDP socket has joined the group, which
    // its log says nothing of (it logs its HTTP port before it opens that socket); the kernel's
    // list of its namespace's multicast groups does.
    const std::string groups = "/proc/" + std::to_string(_miniupnpd) + "/net/igmp";
    for(auto until = std::chrono::steady_clock::now() + MINIUPNPD_START;
        std::chrono::steady_clock::now() < until;)
    {
        // Both signs are needed: the log line comes before the search socket opens, and a search
        // sent in between would be lost.
        if(ReadFile(log).find("HTTP listening on port") != std::string::npos &&
           ReadFile(groups).find(SSDP_GROUP) != std::string::npos)
            return true;
        if(waitpid(_miniupnpd, nullptr, WNOHANG) == _miniupnpd)
            break;
        std::this_thread::sleep_for(LOG_LOOK);
    }
    _why = "miniupnpd did not come up: " + ReadFile(log);
    return false;
}

void GatewayNetwork::StopMiniupnpd()
{
    if(!_miniupnpd)
        return;
    kill(_miniupnpd, SIGTERM);
    // Waits until the daemon is gone, so it cannot add rules after the flush below, which leaves
    // the gateway without chains for the next start.
    waitpid(_miniupnpd, nullptr, 0);
    _miniupnpd = 0;
    _gateway.Sh("nft flush ruleset");
}

// Made and started on the gateway's thread, since sockets belong to the namespace of the thread
// that opens them and keep it when used from another. Null when Start fails.
std::unique_ptr<FakeUPnpGateway> GatewayNetwork::StartFake(bool ipv6)
{
    return _gateway.Run(
        [&]
        {
            auto fake = std::make_unique<FakeUPnpGateway>(ipv6 ? GATEWAY_V6 : GATEWAY_V4, "br0");
            return fake->Start() ? std::move(fake) : nullptr;
        });
}
} // namespace fakegw
