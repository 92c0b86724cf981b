#pragma once
// DHT nodes on fabric cores (one host and one core each, started with the DHT only), and a probe:
// a bare socket on a host of its own that sends hand-made datagrams and keeps what comes back.
#include "Nubo/core/os/file.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dht_test
{
constexpr uint16_t DHT_PORT = 6881; // IPv6 on the next one

struct FabricNode
{
    fabric::Host* host;
    jxq::NetworkServiceCore* core;
    jxq::NetworkAddress v4, v6;
    jxq::MainlineDHT& Dht() const { return *core->GetDHT(); }
};

class DhtFabric
{
public:
    fabric::Fabric net;
    std::vector<FabricNode> nodes;

    DhtFabric(uint64_t seed, const std::string& name)
        : net(seed), _dir(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(_dir);
        std::filesystem::create_directories(_dir);
        jxq::MainlineDHT::SetBootstrapSettings({}, {});
    }
    ~DhtFabric()
    {
        for(FabricNode& n : nodes)
            n.core->Stop();
        std::filesystem::remove_all(_dir);
    }

    // Node i on 10.<i/250>.<i%250+1>.1/8 and fd00::<i+1>, with its own cache folder; the DHT and
    // any other modules given.
    FabricNode& Add(const jxq::DhtAddress& id, const std::string& bootstrap_file = "", uint32_t modules = 0)
    {
        const uint32_t i = uint32_t(nodes.size());
        char v4[32], v6[48];
        std::snprintf(v4, sizeof(v4), "10.%u.%u.1", i / 250, i % 250 + 1);
        std::snprintf(v6, sizeof(v6), "fd00::%x", i + 1);
        fabric::Host& host = net.AddHost({std::string(v4) + "/8", v6});
        jxq::NetworkServiceCore& core = net.AddCore(host);
        core.SetCachePath((_dir / std::to_string(i)).c_str());
        core.Start("dht", DHT_PORT, id, jxq::NETSVC_DHT | modules, {},
                   bootstrap_file.empty() ? nullptr : bootstrap_file.c_str());
        nodes.push_back({&host, &core, fabric::Endpoint(v4, DHT_PORT), fabric::Endpoint(v6, DHT_PORT + 1)});
        return nodes.back();
    }
    // A file of the folder, written with the text.
    std::string File(const std::string& name, const std::string& text)
    {
        auto path = _dir / name;
        os::File::SaveText(path.c_str(), rt::String_Ref(text));
        return path.string();
    }
    std::filesystem::path CacheOf(uint32_t i) const { return _dir / std::to_string(i); }

private:
    std::filesystem::path _dir;
};

inline std::string Line(const jxq::NetworkAddress& a)
{
    jxq::tos t(a);
    return std::string(t.Begin(), t.GetLength()) + "\r\n";
}

// Node-file lines naming the first n nodes where DhtFabric::Add puts them: IPv4, and IPv6 too.
inline std::string SeedLines(uint32_t n, bool ipv6)
{
    std::string lines;
    for(uint32_t i = 0; i < n; i++)
    {
        char v4[32], v6[48];
        std::snprintf(v4, sizeof(v4), "10.%u.%u.1", i / 250, i % 250 + 1);
        std::snprintf(v6, sizeof(v6), "fd00::%x", i + 1);
        lines +=
            Line(fabric::Endpoint(v4, DHT_PORT)) + (ipv6 ? Line(fabric::Endpoint(v6, DHT_PORT + 1)) : "");
    }
    return lines;
}

// A bare socket pair (IPv4 and IPv6) on a host of its own.
class Probe
{
public:
    fabric::Host& host;
    fabric::RawSocket v4, v6;
    jxq::NetworkAddress at4, at6;

    Probe(fabric::Fabric& net, const std::string& ip4, const std::string& ip6, uint16_t port)
        : host(net.AddHost({ip4 + "/8", ip6})), v4(*host.Seam().transport), v6(*host.Seam().transport),
          at4(fabric::Endpoint(ip4, port)), at6(fabric::Endpoint(ip6, port))
    {
        v4.Open(AF_INET, port);
        v6.Open(AF_INET6, port);
    }
    void Send(const std::string& bytes, const jxq::NetworkAddress& to)
    {
        (to.IsIPv6() ? v6 : v4).SendTo(bytes, to);
    }
};
} // namespace dht_test
