// Bootstrapping the DHT node: the remembered "bootstrap.nodes", the file given at start, the
// built-in endpoints and, for IPv6, the router hosts resolved on a thread of their own.
#include "Nubo/core/os/file.h"
#include "Nubo/core/os/log.h"
#include "Nubo/core/os/thread.h"
#include "qmx_net/src/address_table_file.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/dht/mainline_dht.h"

#include <algorithm>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unordered_set>

namespace jxq
{
namespace
{
// Two lists shared by the whole process, guarded by `lock`. Readers copy what they need while
// holding it and let go before they send or resolve, so a slow lookup never blocks
// SetBootstrapSettings.
struct BootstrapSettings
{
    std::mutex lock;
    std::vector<NetworkAddress> builtin_ipv4;
    std::vector<std::string> router_hosts_ipv6;
};
BootstrapSettings& Settings()
{
    static BootstrapSettings settings;
    return settings;
}

// The one process-wide IPv6 bootstrap thread, and the node it works for. Never destroyed, so a
// resolution still running at exit finds its thread object.
struct IPv6Bootstrap
{
    os::Thread* thread = new os::Thread;
    std::mutex lock; // guards starting it and `node`
    MainlineDHT* node = nullptr;
};
IPv6Bootstrap& TheIPv6Bootstrap()
{
    static IPv6Bootstrap* b = new IPv6Bootstrap;
    return *b;
}

// Tells whether a resolved endpoint is worth a query. An IPv4-mapped address is refused because it
// is an IPv4 host in IPv6 form, and a zero port because nothing could be sent to it.
bool IsValidIPv6Destination(const sockaddr_in6& a)
{
    const in6_addr& ip = a.sin6_addr;
    static const uint8_t ones[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return a.sin6_port && !IN6_IS_ADDR_UNSPECIFIED(&ip) && !IN6_IS_ADDR_LOOPBACK(&ip) &&
           !IN6_IS_ADDR_V4MAPPED(&ip) && std::memcmp(ip.s6_addr, ones, 16) != 0;
}

// "host:port" to its IPv6 endpoints.
std::vector<NetworkAddress> ResolveIPv6(const std::string& host_port)
{
    std::vector<NetworkAddress> found;
    // The split is at the last colon, so colons within the host part stay there: "router:6881"
    // gives host "router" and service "6881". Text without a colon yields no endpoints.
    size_t colon = host_port.rfind(':');
    if(colon == std::string::npos)
        return found;
    addrinfo hints{}, *list = nullptr;
    hints.ai_family = AF_INET6;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type, which
    // would send duplicate queries.
    hints.ai_socktype = SOCK_DGRAM;
    if(getaddrinfo(host_port.substr(0, colon).c_str(), host_port.c_str() + colon + 1, &hints, &list) != 0)
        return found;
    for(addrinfo* i = list; i; i = i->ai_next)
    {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ai_addr);
        if(i->ai_addrlen < sizeof(sockaddr_in6) || !IsValidIPv6Destination(*a))
            continue;
        IPv6 e;
        std::memcpy(e.IP, a->sin6_addr.s6_addr, 16);
        // sin6_port is already in network byte order, the order IPv6::Port keeps, so it is copied
        // without conversion.
        e.Port = a->sin6_port;
        NetworkAddress n;
        n.SetIPv6(e);
        found.push_back(n);
    }
    freeaddrinfo(list);
    return found;
}

bool IsBuiltInSkipped(const NetworkAddress& a)
{
    const uint32_t ip = a.v4.IP;
    return !a.IsIPv4() || ip == 0 || ip == 0xFFFFFFFFu || ip == htonl(INADDR_LOOPBACK);
}
} // namespace

// Replaces both lists whole. Bootstraps that start later see the new lists, while a resolution
// that has already copied its hosts goes on with the old ones.
void MainlineDHT::SetBootstrapSettings(const std::vector<NetworkAddress>& builtin_ipv4,
                                       const std::vector<std::string>& router_hosts_ipv6)
{
    BootstrapSettings& s = Settings();
    std::lock_guard<std::mutex> hold(s.lock);
    s.builtin_ipv4 = builtin_ipv4;
    s.router_hosts_ipv6 = router_hosts_ipv6;
}

MainlineDHT::~MainlineDHT()
{
    _core->SetPacketOnRecvCallBack('d', nullptr, {});
    IPv6Bootstrap& b = TheIPv6Bootstrap();
    bool mine;
    {
        // The lock covers only the comparison. The thread's last step in _ResolveRouterHosts takes
        // the same lock to clear `node`, so waiting for the thread while holding it would
        // deadlock.
        std::lock_guard<std::mutex> hold(b.lock);
        mine = b.node == this;
    }
    // It sends through this node until its resolution ends.
    if(mine)
        b.thread->WaitForEnding();
}

// Joins the cache directory and the file name with exactly one slash added when it is missing. An
// empty cache path gives the bare file name, which is relative to the working directory.
std::string MainlineDHT::_CachedFile() const
{
    const rt::String& dir = _core->GetCachePath();
    std::string path(dir.Begin(), dir.GetLength());
    if(!path.empty() && path.back() != '/')
        path += '/';
    return path + BOOTSTRAP_FILE_NAME;
}

// Queries each address loaded from the file and tells whether that was enough to stop looking
// further. Ten addresses are still too few and eleven suffice; the ten have been queried all the
// same.
bool MainlineDHT::_SendFindSelfFromFile(const char* path, NETADDR_TYPE family)
{
    std::vector<NetworkAddress> list;
    _details::LoadNetworkAddressTable(path, list, family);
    for(const NetworkAddress& a : list)
        _SendFindSelf(a);
    return list.size() > 10;
}

// Tries the sources in order until one of them yields more than ten addresses. The sources add up:
// nodes from a file that proved too short have already been queried when the next source is used.
void MainlineDHT::_Bootstrap()
{
    if(_SendFindSelfFromFile(_CachedFile().c_str(), NADDRT_IPV4))
        return;
    if(bootstrap_file.NotEmpty())
    {
        std::string given(bootstrap_file.Begin(), bootstrap_file.GetLength());
        if(_SendFindSelfFromFile(given.c_str(), NADDRT_NULL))
            return;
    }
    _SendFindSelfFromBulitInList();
}

void MainlineDHT::_SendFindSelfFromBulitInList()
{
    std::vector<NetworkAddress> list;
    {
        BootstrapSettings& s = Settings();
        std::lock_guard<std::mutex> hold(s.lock);
        list = s.builtin_ipv4;
    }
    uint32_t sent = 0;
    for(const NetworkAddress& a : list)
        if(!IsBuiltInSkipped(a))
            _SendFindSelf(a), sent++;
    // Only an empty list goes unlogged. A list whose entries were all skipped still logs a count
    // of 0.
    if(list.empty())
        return;
    std::string line = "[NET]: Ping " + std::to_string(sent) + " nodes from built-in bootstrap list";
    os::LogWrite(line.c_str(), __FILE__, __LINE__, __func__, os::LOG_CONSOLE | os::LOG_NORMAL);
}

void MainlineDHT::_BootstrapIPv6()
{
    if(_SendFindSelfFromFile(_CachedFile().c_str(), NADDRT_IPV6))
        return;
    if(!_core->IsIPv6Open())
        return;
    // Lock order is this lock first, then the settings lock. _ResolveRouterHosts releases the
    // settings lock before it takes this one, so the two cannot deadlock.
    IPv6Bootstrap& b = TheIPv6Bootstrap();
    std::lock_guard<std::mutex> hold(b.lock);
    // One resolution runs at a time for the whole process. A node that arrives while another's is
    // running returns without resolving the router hosts.
    if(b.thread->IsRunning())
        return;
    {
        BootstrapSettings& s = Settings();
        std::lock_guard<std::mutex> settings(s.lock);
        if(s.router_hosts_ipv6.empty())
            return;
    }
    b.node = this;
    b.thread->Create([this] { _ResolveRouterHosts(); });
    // The new thread cannot finish before this check, because its last step needs the lock held
    // here. Not running therefore means it never started, and `node` is cleared so that the
    // destructor does not wait for it.
    if(!b.thread->IsRunning())
        b.node = nullptr;
}

// Runs on the bootstrap thread because getaddrinfo can block for long. Once `node` is cleared the
// destructor no longer waits, so nothing after that point may touch this object.
void MainlineDHT::_ResolveRouterHosts()
{
    std::vector<std::string> hosts;
    {
        BootstrapSettings& s = Settings();
        std::lock_guard<std::mutex> hold(s.lock);
        hosts = s.router_hosts_ipv6;
    }
    for(const std::string& host : hosts)
        for(const NetworkAddress& a : ResolveIPv6(host))
            _SendFindSelf(a);
    IPv6Bootstrap& b = TheIPv6Bootstrap();
    std::lock_guard<std::mutex> hold(b.lock);
    b.node = nullptr;
}

// Rewrites the remembered file from the current tables and returns true only if a new file was
// saved. A family with no candidates of its own keeps its old lines, provided the other family has
// some; with no candidates at all the file is left untouched.
bool MainlineDHT::UpdateBootstrapList()
{
    const std::string path = _CachedFile();
    std::unordered_set<std::string> old_v4, old_v6;
    std::vector<std::string> lines_v4, lines_v6; // in the file's order
    rt::String text;
    if(os::File::LoadText(path.c_str(), text))
    {
        std::string all(text.Begin(), text.GetLength());
        for(size_t at = 0; at < all.size();)
        {
            // A last line without a line ending stops at the end of the text. The "\r\n" pair
            // yields an empty line between its two characters, which is skipped below.
            size_t end = std::min(all.find_first_of("\r\n", at), all.size());
            std::string line = all.substr(at, end - at);
            at = end + 1;
            if(line.empty())
                continue;
            // Addresses are written as "[v6]:port" or "a.b.c.d:port", so the opening bracket alone
            // tells the family.
            bool v6 = line[0] == '[';
            // The set drops repeated lines, and the vector keeps the first appearance of each in
            // file order for writing back.
            if((v6 ? old_v6 : old_v4).insert(line).second)
                (v6 ? lines_v6 : lines_v4).push_back(line);
        }
    }
    std::vector<dht_bootstrap_ip> candidates_v4, candidates_v6;
    const uint32_t tick = GetTick();
    for(auto [space, old, out] :
        {std::tuple{&_space_v4, &old_v4, &candidates_v4}, std::tuple{&_space_v6, &old_v6, &candidates_v6}})
    {
        os::ThreadSafeMutable<DhtSpace>::Snapshot table(*space);
        if(table->GetSize() && table->IsMature(tick))
            table->UpdateBootstrapList(*old, tick, *out);
    }
    std::string file;
    auto write = [&](std::vector<dht_bootstrap_ip>& candidates, const std::vector<dht_bootstrap_ip>& other,
                     const std::vector<std::string>& old_lines)
    {
        if(!candidates.empty())
        {
            // The lowest score comes first, so the cut at BOOTSTRAP_FILE_LINES drops the highest
            // ones. The stable sort leaves equal scores in the order the table gave them.
            std::stable_sort(candidates.begin(), candidates.end(),
                             [](const dht_bootstrap_ip& a, const dht_bootstrap_ip& b)
                             { return a.score < b.score; });
            for(size_t i = 0; i < candidates.size() && i < BOOTSTRAP_FILE_LINES; i++)
            {
                tos t(candidates[i].address);
                file += std::string(t.Begin(), t.GetLength()) + "\r\n";
            }
        }
        else if(!other.empty())
            for(const std::string& line : old_lines)
                file += line + "\r\n";
    };
    write(candidates_v4, candidates_v6, lines_v4);
    write(candidates_v6, candidates_v4, lines_v6);
    return !file.empty() && os::File::SaveText(path.c_str(), rt::String_Ref(file));
}
} // namespace jxq
