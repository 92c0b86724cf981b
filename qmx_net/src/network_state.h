#pragma once
// The core's connection state and the records of its state queries.
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/dht/dht_state.h"
#include "qmx_net/src/net_address.h"

#include <cstdint>

namespace jxq
{
enum NETWORK_CONNECTION_STATE : uint32_t
{
    NETWORK_DISCONNECTED = 0, // no IPv4 interface is up
    NETWORK_PRIVATE = 1,      // behind a NAT gateway that maps a port for us (or assumed so)
    NETWORK_INTRANET = 2,     // behind a NAT without a usable mapping
    NETWORK_PUBLIC = 3,       // the external address is one of our interfaces
};

// Port-mapping states, set by the core and by NAT detection.
enum PORT_MAPPING_STATE : uint32_t
{
    PORTMAP_NONE = 0,
    PORTMAP_RESOLVING = 1,
    PORTMAP_MAPPING = 2,
    PORTMAP_MAPPED = 3,
    PORTMAP_FAILED = 4,
    PORTMAP_ON = 5, // no NAT: our interface holds the public address
};

struct NetworkStateBasic
{
    uint32_t ConnectionState;
    IPv4 ExternalIPv4; // network byte order; zero when unknown
    uint8_t DhtMature; // the IPv4 or IPv6 routing table is mature
    uint8_t LanPeers;  // LAN discovery knows at least one peer
    uint8_t NetworkTimeUsable;
    DhtAddress NodeId; // zero without DHT
    uint8_t Reserved[3];
};

// The modules' own records join this one as their modules land; an absent module leaves its
// presence flag 0.
struct NetworkState
{
    NetworkStateBasic Basic;
    uint8_t HasDht;
    NetworkState_DHT Dht; // filled when HasDht
    uint8_t HasLocalSwarm;
    uint8_t HasNetworkTime;
    uint32_t PortMappingState;
};
} // namespace jxq
