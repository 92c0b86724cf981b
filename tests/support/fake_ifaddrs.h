#pragma once
// A hand-made interface list in the system's ifaddrs form, for the listing and classification
// tests: one entry per link or address, linked in the order they were added.
#include <arpa/inet.h>
#include <cstring>
#include <deque>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>

namespace testing_support
{
class FakeIfaddrs
{
    struct Entry
    {
        ifaddrs e;
        std::string name;
        sockaddr_in6 addr, mask, peer;
    };
    std::deque<Entry> _entries;

    Entry& Append(const char* name, unsigned flags)
    {
        Entry& x = _entries.emplace_back();
        std::memset(&x.e, 0, sizeof(x.e));
        x.name = name;
        x.e.ifa_name = x.name.data();
        x.e.ifa_flags = flags;
        if(_entries.size() > 1)
            _entries[_entries.size() - 2].e.ifa_next = &x.e;
        return x;
    }

    static sockaddr* V4(sockaddr_in6& storage, const char* text)
    {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        std::memset(&storage, 0, sizeof(storage));
        a->sin_family = AF_INET;
        inet_pton(AF_INET, text, &a->sin_addr);
        return reinterpret_cast<sockaddr*>(a);
    }

public:
    static constexpr unsigned UP = IFF_UP | IFF_MULTICAST;

    // The link entry, which carries no IP address.
    FakeIfaddrs& Link(const char* name, unsigned flags = UP)
    {
        Append(name, flags);
        return *this;
    }
    FakeIfaddrs& V4(const char* name, const char* ip, const char* mask = nullptr,
                    const char* broadcast = nullptr, unsigned flags = UP)
    {
        Entry& x = Append(name, flags);
        x.e.ifa_addr = V4(x.addr, ip);
        if(mask)
            x.e.ifa_netmask = V4(x.mask, mask);
        if(broadcast)
            x.e.ifa_ifu.ifu_broadaddr = V4(x.peer, broadcast);
        return *this;
    }
    FakeIfaddrs& V6(const char* name, const char* ip, unsigned flags = UP)
    {
        Entry& x = Append(name, flags);
        std::memset(&x.addr, 0, sizeof(x.addr));
        x.addr.sin6_family = AF_INET6;
        x.addr.sin6_port = htons(1234); // the listing hands out port 0 whatever the system says
        inet_pton(AF_INET6, ip, &x.addr.sin6_addr);
        x.e.ifa_addr = reinterpret_cast<sockaddr*>(&x.addr);
        return *this;
    }
    const ifaddrs* List() const { return _entries.empty() ? nullptr : &_entries.front().e; }
};
} // namespace testing_support
