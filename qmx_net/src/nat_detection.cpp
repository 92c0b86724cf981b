// The NAT detection runs that an interface change starts: two threads per run, one per family,
// kept in the working set from before they start until they end, so that a stop waits for them.
// Their thread objects are freed by the next run's start, or by the stop.
#include "Nubo/core/os/sleep.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"

#include <arpa/inet.h>
#include <string>

#include <algorithm>

namespace jxq
{
namespace
{
constexpr uint32_t ENDING_POLL_MS = 10;
}

void NetworkServiceCore::_StartDetection()
{
    _FreeEndedDetectionThreads();
    using Run = uint32_t (NetworkServiceCore::*)(void*);
    for(Run run :
        {&NetworkServiceCore::_DetermineConnectionState, &NetworkServiceCore::_DetermineConnectionStateV6})
    {
        os::Thread* thread = nullptr;
        {
            os::CriticalSection::Holder hold(_core_lock);
            thread = _detection_threads.emplace_back(std::make_unique<os::Thread>()).get();
            _detection_running.insert(thread);
        }
        // A run that cannot start leaves the working set, or a stop would wait for it for ever.
        if(!thread->Create(this, run, thread))
            _EndDetection(thread);
    }
}

namespace
{
constexpr uint32_t DISCOVER_ATTEMPTS = 10;
constexpr uint32_t DISCOVER_PAUSE_MS = 1000, BEFORE_SEARCH_MS = 100;
constexpr uint16_t EXTERNAL_PORT_FLOOR = 0x400; // a random external port is never below 1024
constexpr uint32_t HOLE_PUNCH_BYTES = 100;
// The DHT's votes: up to 5 pauses before the port is chosen, up to 10 passes after a failed search.
constexpr uint32_t VOTE_WAIT_STEPS = 5, VOTE_CHECK_PASSES = 10, VOTE_PAUSE_MS = 1000;

bool ParseV4(const rt::String_Ref& text, uint32_t& ip)
{
    std::string s(text.Begin(), text.GetLength());
    return inet_pton(AF_INET, s.c_str(), &ip) == 1;
}

bool ParseV6(const rt::String_Ref& text, uint8_t (&ip)[16])
{
    std::string s(text.Begin(), text.GetLength());
    return inet_pton(AF_INET6, s.c_str(), ip) == 1;
}
} // namespace

std::unique_ptr<NatGateway> NetworkServiceCore::_MakeGateway()
{
    // Not the run's own flag: the client that maps a port outlives its run.
    std::unique_ptr<NatGateway> gateway = _seam.gateways ? _seam.gateways->MakeGateway(_gateways_stop)
                                                         : _system_gateways.MakeGateway(_gateways_stop);
    if(gateway && _app_name.NotEmpty())
        gateway->SetAppName(_app_name);
    return gateway;
}

bool NetworkServiceCore::_DiscoverGateway(NatGateway& gateway, bool ipv6, const std::atomic<bool>& stop)
{
    for(uint32_t attempt = 0; attempt < DISCOVER_ATTEMPTS; attempt++)
    {
        if(stop)
            return false;
        if(gateway.Discover(ipv6))
            return true;
        if(stop)
            return false;
        _seam.clock->Sleep(DISCOVER_PAUSE_MS, stop);
    }
    return false;
}

void NetworkServiceCore::_SetDetectionResult(uint32_t port_mapping, NETWORK_CONNECTION_STATE connection)
{
    _port_mapping_state = port_mapping;
    _SetConnectionState(connection);
}

namespace
{
using Interfaces = os::ThreadSafeMutable<NetworkServiceCore::LocalInterfaceTable>;

bool IsVotedAddressOurs(const MainlineDHT& dht, const Interfaces& interfaces)
{
    const IPv4 voted = dht.GetPublicAddress(); // zero when the votes were reset meanwhile
    return voted.IP && Interfaces::Snapshot(interfaces)->has(voted.IP);
}

// After a failed search, or without UPnP: true once the DHT's voted address is one of ours,
// within 10 passes (a pause of a second while the votes are too few). The pauses end at the stop,
// so a stop never waits for a clock that only the stopping thread moves.
bool AwaitOurVotedAddress(const MainlineDHT* dht, NetworkClock& clock, const Interfaces& interfaces,
                          const std::atomic<bool>& stop)
{
    if(stop || !dht)
        return false;
    for(uint32_t pass = 0; pass < VOTE_CHECK_PASSES; pass++)
    {
        if(!dht->IsPublicAddressAvailable())
        {
            if(!clock.Sleep(VOTE_PAUSE_MS, stop))
                return false;
        }
        else if(IsVotedAddressOurs(*dht, interfaces))
            return true;
    }
    return false;
}

enum class PortChoice
{
    CHOSEN,
    PUBLIC, // the voted address is one of ours: no mapping is needed
    STOPPED,
};

// The external port to ask for: the DHT's voted port once 3 votes agree within 5 pauses of a
// second, else 0 (the caller draws one).
PortChoice ChooseExternalPort(const MainlineDHT* dht, NetworkClock& clock, const Interfaces& interfaces,
                              const std::atomic<bool>& stop, uint16_t& port)
{
    port = 0;
    if(!dht)
        return PortChoice::CHOSEN;
    for(uint32_t step = 1;; step++)
    {
        if(dht->IsPublicAddressAvailable())
        {
            if(IsVotedAddressOurs(*dht, interfaces))
                return PortChoice::PUBLIC;
            port = dht->GetPublicAddress().GetPort();
            return PortChoice::CHOSEN;
        }
        if(!clock.Sleep(VOTE_PAUSE_MS, stop))
            return PortChoice::STOPPED;
        if(step == VOTE_WAIT_STEPS)
            return PortChoice::CHOSEN;
    }
}
} // namespace

uint32_t NetworkServiceCore::_DetermineConnectionState(void* thread)
{
    auto* self = static_cast<os::Thread*>(thread);
    if(GetStartMask() & NETSVC_NAT)
        _MapPortByUPnP(self->stop); // which ends with the DHT's check when the search failed
    else if(AwaitOurVotedAddress(_dht, *_seam.clock, _interfaces, self->stop))
        _SetDetectionResult(PORTMAP_ON, NETWORK_PUBLIC);
    _EndDetection(self);
    return 0;
}

void NetworkServiceCore::_MapPortByUPnP(const std::atomic<bool>& stop)
{
    _seam.clock->Sleep(BEFORE_SEARCH_MS, stop);
    std::unique_ptr<NatGateway> gateway = _MakeGateway();
    _port_mapping_state = PORTMAP_RESOLVING;
    // The last run's mapping goes now, so that two runs never hold one port.
    _ReleaseMappedGateway();
    bool found = gateway && _DiscoverGateway(*gateway, false, stop);
    if(stop)
        return;
    rt::String external_text;
    if(!found || !gateway->GetExternalIP(external_text))
    {
        _SetDetectionResult(PORTMAP_FAILED, NETWORK_INTRANET);
        _upnp_external_v4.Store(IPv4{});
        _nat_local_v4.Store(0);
        if(AwaitOurVotedAddress(_dht, *_seam.clock, _interfaces, stop))
            _SetDetectionResult(PORTMAP_ON, NETWORK_PUBLIC);
        return;
    }
    if(stop)
        return;
    uint32_t lan = 0;
    bool ours = ParseV4(gateway->GetLanAddress(), lan) &&
                os::ThreadSafeMutable<LocalInterfaceTable>::Snapshot(_interfaces)->has(lan);
    if(!ours)
        return _SetDetectionResult(PORTMAP_FAILED, NETWORK_INTRANET);
    _nat_local_v4.Store(lan);
    uint32_t external_ip = 0;
    ParseV4(external_text, external_ip);
    IPv4 external = {external_ip, 0};
    _upnp_external_v4.Store(external);
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_HIGHLIGHT,
            rt::String_Ref("[NET]: UPnP Discovered: ") + tos(lan) + " => " + tos(external.IP));
    _port_mapping_state = PORTMAP_MAPPING;

    uint16_t external_port = 0;
    PortChoice choice = ChooseExternalPort(_dht, *_seam.clock, _interfaces, stop, external_port);
    if(choice == PortChoice::PUBLIC)
        return _SetDetectionResult(PORTMAP_ON, NETWORK_PUBLIC);
    if(choice == PortChoice::STOPPED)
        return;
    if(!external_port)
        external_port = uint16_t(_seam.random->Next() | EXTERNAL_PORT_FLOOR);
    uint32_t internal_port = GetUdpPort();
    if(!gateway->AddPortMapping(int(internal_port), external_port, NAT_PROTOCOL_UDP))
        return _SetDetectionResult(PORTMAP_FAILED, NETWORK_INTRANET);
    external.Port = htons(external_port);
    _upnp_external_v4.Store(external);
    {
        os::CriticalSection::Holder hold(_core_lock);
        _mapped_gateway.swap(gateway);
    }
    _SetDetectionResult(PORTMAP_MAPPED, NETWORK_PRIVATE);
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_HIGHLIGHT,
            rt::String_Ref("[NET]: UPnP Mapped: ") + tos(lan) + ":" + internal_port + " => " + tos(external));
}

void NetworkServiceCore::_ReleaseMappedGateway()
{
    std::unique_ptr<NatGateway> previous;
    {
        os::CriticalSection::Holder hold(_core_lock);
        previous.swap(_mapped_gateway);
    }
    // Its destructor asks the gateway to delete the mapping, outside the lock.
}

void NetworkServiceCore::NatHolePunch(const IPv4& peer)
{
    NetworkAddress to(peer);
    // The relay rule with the endpoint as its own requester: a private one is fine; a broadcast
    // (also of our subnets), multicast, loopback or unspecified address, port 0 or our own is not.
    if(!_AllowsRelayTo(to, to))
        return;
    uint8_t noise[HOLE_PUNCH_BYTES]; // sent plain, so no room in front for masking
    _seam.random->Fill(noise, sizeof(noise));
    _Send(noise, HOLE_PUNCH_BYTES, to, 0);
}

uint32_t NetworkServiceCore::_DetermineConnectionStateV6(void* thread)
{
    auto* self = static_cast<os::Thread*>(thread);
    if(GetStartMask() & NETSVC_NAT)
        _DiscoverExternalV6(self->stop);
    _EndDetection(self);
    return 0;
}

void NetworkServiceCore::_DiscoverExternalV6(const std::atomic<bool>& stop)
{
    std::unique_ptr<NatGateway> gateway = _MakeGateway();
    rt::String external_text;
    if(!gateway || !_DiscoverGateway(*gateway, true, stop) || !gateway->GetExternalIP(external_text) || stop)
        return;
    IPv6 external = {}, lan = {};
    if(!ParseV6(gateway->GetLanAddress(), lan.IP) || !ParseV6(external_text, external.IP))
        return;
    external.Port = htons(uint16_t(GetUdpPortV6()));
    _nat_local_v6.Store(lan);
    _upnp_external_v6.Store(external);
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_HIGHLIGHT,
            rt::String_Ref("[NET]: UPnP Discovered: ") + tos(lan.IP) + " => " + tos(external.IP));
}

void NetworkServiceCore::_EndDetection(os::Thread* thread)
{
    os::CriticalSection::Holder hold(_core_lock);
    _detection_running.erase(thread);
}

uint32_t NetworkServiceCore::GetDetectionThreadCount() const
{
    os::CriticalSection::Holder hold(_core_lock);
    return uint32_t(_detection_running.size());
}

void NetworkServiceCore::_FreeEndedDetectionThreads()
{
    os::CriticalSection::Holder hold(_core_lock);
    std::erase_if(_detection_threads, [&](const std::unique_ptr<os::Thread>& t)
                  { return !_detection_running.has(t.get()) && !t->IsRunning(); });
}

// Every wait of a run ends at its flag or soon after: a pause at once, a gateway's exchange within
// a tenth of a second, a search within its window of a second. So the stop waits that long at
// most, however a gateway answers.
void NetworkServiceCore::_StopDetectionThreads()
{
    {
        os::CriticalSection::Holder hold(_core_lock);
        for(os::Thread* t : _detection_running)
            t->stop = true;
        _gateways_stop = true;
    }
    _seam.clock->Wake();
    // Never waits under the lock, which the runs take to leave the set.
    while(GetDetectionThreadCount())
        os::Sleep(ENDING_POLL_MS);
    _gateways_stop = false; // the mapped client may say goodbye
    std::vector<std::unique_ptr<os::Thread>> ended;
    {
        os::CriticalSection::Holder hold(_core_lock);
        ended.swap(_detection_threads);
    }
    for(auto& t : ended)
        t->WaitForEnding();
}
} // namespace jxq
