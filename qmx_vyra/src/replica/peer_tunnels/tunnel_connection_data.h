#pragma once
// The 100 bytes an outgoing peer tunnel carries to say who calls, for which scenario and between
// which two devices, and the tunnel values both ends derive from the pair's shared secret.
//   0  nonce (24 random bytes)
//   24 contact point of the shared secret for the epoch of the time below (u64)
//   32 the sender's network time in ms (i64)
//   40 authentication tag (16), then the 44-byte box: scenario (u32), the sender's device, the
//      called device (20 bytes each)
// The box is crypto_box_detached_afternm under the pair's precomputed box key; the receiver opens
// bytes 40 to 99 as one box whose tag comes first. Longer data is read to its first 100 bytes.
//
// Threads: pure functions.
// On failure: false, and the outputs are not to be used.
#include "Nubo/core/os/sec/data_block.h"
#include "qmx_net/src/dht/dht_address.h"

#include <cstdint>

namespace osn
{
using TunnelScenario = uint32_t;
constexpr TunnelScenario TUNNEL_SCENARIO_FILE_TRANSFER = 1;
constexpr uint8_t PEER_TUNNELS_APP_ID = 67; // 'C'
constexpr uint32_t CONNECTION_DATA_SIZE = 100;

struct ConnectionBody
{
    TunnelScenario scenario = 0;
    jxq::DhtAddress sender{};
    jxq::DhtAddress target{};
};

// What the receiver reads before it knows the sender.
struct ConnectionClearPart
{
    uint64_t contact_point = 0;
    int64_t time = 0;
};

// The epoch of contact points for a network time.
uint32_t ContactPointEpoch(int64_t network_ms);

// nonce: 24 bytes.
void SealConnectionData(const uint8_t box_key[32], const uint8_t secret[32], const uint8_t nonce[24],
                        int64_t network_ms, const ConnectionBody& body, uint8_t out[CONNECTION_DATA_SIZE]);
bool ReadConnectionClearPart(const void* data, uint32_t length, ConnectionClearPart& out);
bool OpenConnectionBody(const uint8_t box_key[32], const void* data, uint32_t length, ConnectionBody& out);

// SHA-256(secret, scenario, secret) and SHA-256(scenario, secret, scenario, secret, scenario),
// the scenario as 4 bytes little-endian.
void DeriveTunnelUid(const uint8_t secret[32], TunnelScenario scenario, sec::DataBlock<32>& out);
void DeriveTunnelSecret(const uint8_t secret[32], TunnelScenario scenario, sec::DataBlock<32, true>& out);
} // namespace osn
