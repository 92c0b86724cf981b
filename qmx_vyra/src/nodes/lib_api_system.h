#pragma once
// The C interface's node, device, network and system calls, and the records they fill. Every
// record is packed and little-endian.
#include "qmx_vyra/src/nodes/lib_api.h"

#include <atomic>
#include <cstdint>

namespace os
{
class ProgressReport;
}

#pragma pack(push, 1)
// The judgement of the update manifest. Status -1 unknown, 0 current, 1 a newer major version,
// 2 a newer minor or patch version, 3 an upgrade is required. The texts belong to the judging
// thread and stay valid until it judges again; they are never freed.
struct osn_upgrade_info
{
    int32_t status;
    osn_cstr latest_version;
    osn_cstr release_info;
};
static_assert(sizeof(osn_upgrade_info) == 28);

// What the node's stores hold and miss: the replicated store's records, the relay's messages of
// the main swarm and media blobs, the gossip layer's downloads, and the sync rate (0 to 1000).
struct osn_workload
{
    int32_t dkvs_outdated_count;
    int64_t dkvs_outdated_bytes;
    int32_t dkvs_missing_count;
    int64_t dkvs_missing_bytes;
    int32_t dkvs_total_count;
    int64_t dkvs_total_bytes;
    int32_t dkvs_keepalive_key_count;
    int32_t dkvs_unseen_key_count;
    int32_t dkvs_dying_key_count;
    int32_t dkvs_unhealthy_key_count;
    int64_t dkvs_keepalive_hashes;
    int64_t dkvs_keepalive_hashrate;
    int32_t msg_total;
    int32_t msg_leave; // messages no other message refers to
    int32_t msg_missing;
    int32_t hvs_total_count;
    int64_t hvs_total_bytes;
    int32_t hvs_missing_count;
    int64_t hvs_missing_bytes;
    int32_t gds_total_count;
    int64_t gds_total_bytes;
    int32_t gds_finished_count;
    int64_t gds_finished_bytes;
    int32_t gds_working_count;
    int64_t gds_working_bytes;
    int32_t gds_droped_count;
    int64_t gds_droped_bytes;
    int32_t sync_rate;
};
static_assert(sizeof(osn_workload) == 156);

// net_state: 0 disconnected, 1 public, 2 private or intranet, 3 the same with a UPnP gateway that
// maps a port. All zero while disconnected.
struct osn_network_status
{
    int32_t net_state;
    uint64_t dht_scale;
    uint32_t dht_routing_peers;
    uint32_t forward_swarm_peers;
    uint32_t backward_swarm_peers;
    uint32_t local_peers;
    uint8_t nettime_sync;
};
static_assert(sizeof(osn_network_status) == 29);
#pragma pack(pop)

namespace osn
{
// The device's settings that outlive the node: the time zone in hours and the configuration bits.
extern std::atomic<int8_t> g_Timezone;
extern std::atomic<uint32_t> g_device_config_runtime;
} // namespace osn

extern "C"
{
    // "Protocol v0.61.738, build <UTC build time> (Production/Release)"; static, never freed.
    osn_cstr osn_version();
    // Each component's name, ":", its 8-digit source revision and "; "; static, never freed.
    osn_cstr osn_build_info();

    // The device's settings, allowed before osn_init. Locales 3 and above become 0; time zones
    // outside -12 to 12 are ignored.
    void osn_device_set_locale(uint8_t locale);
    uint8_t osn_device_get_locale();
    void osn_device_set_timezone(int8_t hours);
    int8_t osn_device_get_timezone();
    // Bit 2 marks the relay's new messages (their flag bit 7); with a user signed in the push
    // configuration goes out again.
    void osn_device_set_config(uint32_t bits);
    uint32_t osn_device_get_config();
    // False unless started and the token has bytes.
    bool osn_device_set_push_identifier(const osn_cdata* token);
    // Always false: the bytes are only measured as a relay message.
    bool osn_device_recv_im_push_data(const uint8_t* data, int32_t length);
    void osn_device_enable_continuous_notification();

    // When started: the connection's switches (cloud backup, store broadcast, gossip words).
    void osn_set_network_state(bool cellular, bool media_ae_enabled, bool cellular_ldu_enabled,
                               bool send_supernode_enabled);
    // Mode 4 is the connection with everything on; 1, 2, 3 and the others set the gossip words.
    void osn_set_network_devmode(uint32_t mode);
    // The gossip cloud client's pending uploads; 0 when not started.
    uint32_t osn_get_network_cloud_upc();

    // Splits at "." into numbers: exactly three set the client's version (true); otherwise false
    // and the version stays.
    bool osn_set_client_version(const osn_cstr* version);
    // The judgement of the system-alert account's version record; status -1 with empty texts when
    // the node is not started or the record cannot be loaded.
    osn_upgrade_info osn_sys_upgrade_status();

    // Under the process lock, when started: the device woke up (its deferred work follows on the
    // tick, at most once per 30 s).
    void osn_sys_awaken();
    // No transfer keeps the machine busy; true when the node is not started.
    bool osn_sys_hibernation_ready();
    // When started: hides the node from every call, waits 3 s, removes caches and compacts the
    // node's stores with progress on the report, and brings the node back.
    void osn_sys_recycle_storage(os::ProgressReport* report);

    // Network milliseconds; 0 before the core exists.
    int64_t osn_sys_time();
    // All zero without a node; the sync rate follows the missing shares (see the node's report).
    void osn_sys_workload(osn_workload* out);
    // Per mille of the main swarm's messages held; 0 when the relay heard nothing for 10 s.
    int32_t osn_sys_message_syncrate();
    void osn_sys_network_status(osn_network_status* out);
    // The diagnostic report for the caller to free; empty when not started.
    osn_cstr osn_sys_diagnosis();
}
