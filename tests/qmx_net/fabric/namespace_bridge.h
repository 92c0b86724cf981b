#pragma once
// fabric::NamespaceBridge: namespaces of their own (each a NamespaceThread) on one LAN: a bridge
// in a hub namespace and, for namespace i, a veth pair ("veth<i>" at the hub, "peer<i>" in the
// namespace) with 10.77.0.<i + 1>/24 and its broadcast address. No default route: nothing
// leaves the LAN. Needs root and iproute2.
//
// Threads: as NamespaceThread's; the namespaces vanish with the object.
// On failure: Why() says what could not be set up; it is empty when every namespace is on the LAN.
#include "tests/qmx_net/fabric/namespace_thread.h"

#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fabric
{
class NamespaceBridge
{
public:
    explicit NamespaceBridge(size_t count)
    {
        if(geteuid() != 0)
        {
            _why = "network namespaces need root";
            return;
        }
        if(!_hub.Unshared())
        {
            _why = "unshare(CLONE_NEWNET) refused: no network namespaces here";
            return;
        }
        if(!_hub.Sh("ip link add br0 type bridge") || !_hub.Sh("ip link set br0 up"))
        {
            _why = "iproute2 cannot make a bridge here";
            return;
        }
        for(size_t i = 0; i < count && _why.empty(); i++)
            _Join(i);
    }

    const std::string& Why() const { return _why; }
    NamespaceThread& operator[](size_t i) { return *_namespaces[i]; }
    static std::string V4(size_t i) { return "10.77.0." + std::to_string(i + 1); }

private:
    NamespaceThread _hub;
    std::vector<std::unique_ptr<NamespaceThread>> _namespaces;
    std::string _why;

    void _Join(size_t i)
    {
        auto ns = std::make_unique<NamespaceThread>();
        const std::string veth = "veth" + std::to_string(i), peer = "peer" + std::to_string(i);
        if(!ns->Unshared() ||
           !_hub.Sh("ip link add " + veth + " type veth peer name " + peer + " netns " +
                    std::to_string(ns->Tid())) ||
           !_hub.Sh("ip link set " + veth + " master br0 up") || !ns->Sh("ip link set " + peer + " up") ||
           !ns->Sh("ip addr add " + V4(i) + "/24 brd + dev " + peer))
            _why = "namespace " + std::to_string(i) + " could not join the bridge";
        _namespaces.push_back(std::move(ns));
    }
};
} // namespace fabric
