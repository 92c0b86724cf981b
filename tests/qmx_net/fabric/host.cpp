/*
 * Builds a simulated host from address texts and hands its cores a clock, random source, interface
 * list and transport. Add fills the v4 and v6 tables that the interface source copies out and the
 * transport routes by. Changed stamps the fabric's time, which later polls of the change state
 * turn into a settling period and one report.
 */
#include "tests/qmx_net/fabric/host_transport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <stdexcept>

namespace fabric
{
// A host's listings and change state, as its cores see them.
class HostInterfaces : public jxq::InterfaceSource
{
public:
    explicit HostInterfaces(Host& host) : _host(host) {}

    uint32_t ListIPv4(jxq::InterfaceAddress* out, uint32_t max) override
    {
        uint32_t n = 0;
        for(const Interface4& i : _host.v4)
        {
            if(n == max)
                break;
            jxq::InterfaceAddress& a = out[n++];
            a = {i.address, i.broadcast, i.netmask, {}};
            // The assignment above zeroed the name, so copying at most its size minus one leaves
            // it terminated; longer names are cut.
            i.name.copy(a.name, sizeof(a.name) - 1);
        }
        return n;
    }
    uint32_t ListIPv6(jxq::IPv6InterfaceAddress* out, uint32_t max) override
    {
        uint32_t n = uint32_t(std::min<size_t>(max, _host.v6.size()));
        std::copy(_host.v6.begin(), _host.v6.begin() + n, out);
        return n;
    }
    int GetChangeState() override
    {
        if(_host._last_change < 0)
            return 0;
        // Answers 1 up to and including SETTLE_MS, and another Changed meanwhile restarts the
        // wait. The first poll after that clears the stamp and answers 2, so the next one gives 0.
        if(_host._fabric.Clock().Elapsed() - _host._last_change <= inet::NetworkInterfaces::SETTLE_MS)
            return 1;
        _host._last_change = -1;
        return 2;
    }

private:
    Host& _host;
};

// The odd multiplier gives each host number its own seed, and the same fabric seed repeats them
// all.
Host::Host(Fabric& fabric, uint32_t number, std::initializer_list<std::string> addresses)
    : _fabric(fabric), _number(number), _random(fabric.Seed() ^ (0x9E3779B97F4A7C15ull * (number + 1))),
      _transport(std::make_unique<HostTransport>(fabric, *this)),
      _interfaces(std::make_unique<HostInterfaces>(*this))
{
    for(const std::string& a : addresses)
        Add(a);
}

// Defined here because HostInterfaces is a complete type only in this file.
Host::~Host() = default;

jxq::NetworkSeam Host::Seam()
{
    return {&_fabric.Clock(), &_random, _interfaces.get(), _transport.get(), true};
}

void Host::Add(const std::string& address, const std::string& name)
{
    size_t slash = address.find('/');
    std::string ip = address.substr(0, slash);
    if(ip.find(':') != std::string::npos)
    {
        jxq::IPv6InterfaceAddress a;
        if(inet_pton(AF_INET6, ip.c_str(), a.address) != 1)
            throw std::invalid_argument("not an IPv6 address: " + address);
        v6.push_back(a);
        return;
    }
    Interface4 i;
    if(inet_pton(AF_INET, ip.c_str(), &i.address) != 1)
        throw std::invalid_argument("not an IPv4 address: " + address);
    int prefix = slash == std::string::npos ? 24 : std::stoi(address.substr(slash + 1));
    i.netmask = prefix == 0 ? 0 : htonl(~uint32_t(0) << (32 - prefix));
    i.broadcast = i.address | ~i.netmask;
    i.name = name.empty() ? "eth" + std::to_string(v4.size()) : name;
    v4.push_back(i);
}

void Host::Changed() { _last_change = _fabric.Clock().Elapsed(); }

std::string Host::Address4() const
{
    char text[INET_ADDRSTRLEN] = "";
    if(!v4.empty())
        inet_ntop(AF_INET, &v4[0].address, text, sizeof(text));
    return text;
}

std::string Host::Address6() const
{
    char text[INET6_ADDRSTRLEN] = "";
    if(!v6.empty())
        inet_ntop(AF_INET6, v6[0].address, text, sizeof(text));
    return text;
}

uint64_t Host::Unroutable() const
{
    std::lock_guard<std::mutex> hold(_fabric._lock);
    return _unroutable;
}

void Host::Reserve(int family, uint16_t port)
{
    std::lock_guard<std::mutex> hold(_fabric._lock);
    _reserved.emplace_back(family, port);
}

void Host::Release(int family, uint16_t port)
{
    std::lock_guard<std::mutex> hold(_fabric._lock);
    // Drops every equal entry, so one Release undoes repeated Reserves of that port.
    std::erase(_reserved, std::make_pair(family, port));
}
} // namespace fabric
