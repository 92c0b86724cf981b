// The node's reports: the workload its stores describe, as a record and as 26 lines, and the
// diagnostic report with the message flows of the communities whose swarms it joined. A
// community's secret never goes into a report.
#include "Nubo/core/os/codec/base32.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_media_core.h"
#include "qmx_net/src/mrc/mrc_relay_store.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/swarm_broadcast.h"
#include "qmx_vyra/src/base/contact_community.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/nodes/lib_api_system.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <string>

namespace osn
{
namespace
{
constexpr uint32_t DYING_DAYS = 2, TARGET_DAYS = 31;

// One line of the workload: its label padded to 19 characters, " : " and the value.
struct WorkloadLine
{
    const char* label;
    // A plain function pointer is enough because the lambdas capture nothing, and that also lets
    // the whole table be constexpr.
    int64_t (*value)(const osn_workload&);
};
// Each row's lambda widens its field to int64_t, so 32-bit counts and 64-bit byte totals go
// through the same pointer type.
#define WORKLOAD_LINE(label, field)                                                                          \
    {                                                                                                        \
        label, [](const osn_workload& w) { return int64_t(w.field); }                                        \
    }
// The rows print in this order, and the padding is part of each label: "DKVS Total Count" is 16
// characters and carries three spaces to reach 19. A label of another length moves its colon out
// of the column.
constexpr WorkloadLine WORKLOAD_LINES[] = {
    WORKLOAD_LINE("DKVS Outdated Count", dkvs_outdated_count),
    WORKLOAD_LINE("DKVS Outdated Bytes", dkvs_outdated_bytes),
    WORKLOAD_LINE("DKVS Missing Count ", dkvs_missing_count),
    WORKLOAD_LINE("DKVS Missing Bytes ", dkvs_missing_bytes),
    WORKLOAD_LINE("DKVS Total Count   ", dkvs_total_count),
    WORKLOAD_LINE("DKVS Total Bytes   ", dkvs_total_bytes),
    WORKLOAD_LINE("DKVS Keepvalive #  ", dkvs_keepalive_key_count),
    WORKLOAD_LINE("DKVS Dying Count   ", dkvs_dying_key_count),
    WORKLOAD_LINE("DKVS Unhealthy #   ", dkvs_unhealthy_key_count),
    WORKLOAD_LINE("DKVS Hashes        ", dkvs_keepalive_hashes),
    WORKLOAD_LINE("DKVS Hashrate      ", dkvs_keepalive_hashrate),
    WORKLOAD_LINE("Message Total      ", msg_total),
    WORKLOAD_LINE("Message Unreferred ", msg_leave),
    WORKLOAD_LINE("Message Missing    ", msg_missing),
    WORKLOAD_LINE("HVS Total Count    ", hvs_total_count),
    WORKLOAD_LINE("HVS Total Bytes    ", hvs_total_bytes),
    WORKLOAD_LINE("HVS Missing Count  ", hvs_missing_count),
    WORKLOAD_LINE("HVS Missing Bytes  ", hvs_missing_bytes),
    WORKLOAD_LINE("GDP Total Count    ", gds_total_count),
    WORKLOAD_LINE("GDP Total Bytes    ", gds_total_bytes),
    WORKLOAD_LINE("GDP Finished Count ", gds_finished_count),
    WORKLOAD_LINE("GDP Finished Bytes ", gds_finished_bytes),
    WORKLOAD_LINE("GDP Working Count  ", gds_working_count),
    WORKLOAD_LINE("GDP Working Bytes  ", gds_working_bytes),
    WORKLOAD_LINE("GDP Dropped Count  ", gds_droped_count),
    WORKLOAD_LINE("GDP Dropped Bytes  ", gds_droped_bytes),
};
#undef WORKLOAD_LINE

// Adds no padding of its own, so alignment rests on the caller's label. The label "GDP Total Count
// " with 42 gives "GDP Total Count     : 42" and a line end.
void Line(rt::String& out, const char* label, int64_t value)
{
    out += rt::String_Ref(label);
    out += rt::String_Ref(" : ");
    out += rt::String_Ref(std::to_string(value));
    out += rt::String_Ref("\n");
}

// A missing store leaves its fields as the caller set them, which GetWorkload makes zero. The two
// other fill functions treat a missing relay or gossip service the same way.
void FillStoreWorkload(const ReplicatedStore* store, osn_workload& w)
{
    if(!store)
        return;
    const DkvsWorkload d = store->GetWorkload(DYING_DAYS, TARGET_DAYS);
    w.dkvs_outdated_count = int32_t(d.outdated_count);
    w.dkvs_outdated_bytes = int64_t(d.outdated_bytes);
    w.dkvs_missing_count = int32_t(d.missing_count);
    w.dkvs_missing_bytes = int64_t(d.missing_bytes);
    w.dkvs_total_count = int32_t(d.total_count);
    w.dkvs_total_bytes = int64_t(d.total_bytes);
    w.dkvs_keepalive_key_count = int32_t(d.keepalive_key_count);
    // This count is in the record only; the table of lines has no row for it.
    w.dkvs_unseen_key_count = int32_t(d.unseen_key_count);
    w.dkvs_dying_key_count = int32_t(d.dying_key_count);
    w.dkvs_unhealthy_key_count = int32_t(d.unhealthy_key_count);
    w.dkvs_keepalive_hashes = int64_t(d.keepalive_hashes);
    w.dkvs_keepalive_hashrate = int64_t(d.keepalive_hashrate);
}

void FillRelayWorkload(jxq::MessageRelayCore* relay, osn_workload& w)
{
    if(!relay)
        return;
    jxq::MrcWorkload messages;
    // The message fields are written only when the relay answers, and stay at zero otherwise. The
    // media figures below are taken in either case.
    if(relay->GetWorkload(messages))
    {
        w.msg_total = int32_t(messages.Disk);
        // Tips are the messages the report prints as "Unreferred".
        w.msg_leave = int32_t(messages.Tips);
        w.msg_missing = int32_t(messages.Missing);
    }
    const jxq::MrcMediaWorkload media = relay->GetMediaWorkload();
    w.hvs_total_count = int32_t(media.TotalCount);
    w.hvs_total_bytes = media.TotalBytes;
    w.hvs_missing_count = int32_t(media.MissingCount);
    w.hvs_missing_bytes = media.MissingBytes;
}

void FillGossipWorkload(const jxq::GossipDataPropagation* gossip, osn_workload& w)
{
    if(!gossip)
        return;
    const jxq::GdpWorkload g = gossip->GetWorkload();
    // The total is what was added, so finished, working and dropped are reported beside it and not
    // summed into it.
    w.gds_total_count = int32_t(g.Added.Count);
    w.gds_total_bytes = int64_t(g.Added.Bytes);
    w.gds_finished_count = int32_t(g.Finished.Count);
    w.gds_finished_bytes = int64_t(g.Finished.Bytes);
    w.gds_working_count = int32_t(g.Working.Count);
    w.gds_working_bytes = int64_t(g.Working.Bytes);
    w.gds_droped_count = int32_t(g.Dropped.Count);
    w.gds_droped_bytes = int64_t(g.Dropped.Bytes);
}

// Writes one community's block: swarm, address, peers by the DHT slot, and messages by the swarm's
// address. A part whose service is absent is printed as zeros, so each block has the same lines.
void CommunityFlow(rt::String& out, jxq::NetworkServiceCore& core, uint32_t slot,
                   const ContactCommunity& community)
{
    const jxq::DhtAddress swarm = community.GetSwarmAddress();
    std::string head = "#";
    head += std::to_string(slot);
    // Pads the slot to at least four characters, to line up with the four spaces before "Address":
    // "#7" becomes "#7  ". The max keeps resize from cutting a longer one, so "#1234" stays whole
    // at five.
    head.resize(std::max<size_t>(head.size(), 4), ' ');
    head += "Swarm   : ";
    out += rt::String_Ref(head);
    out += jxq::tos(swarm);
    out += rt::String_Ref("\n    Address : ");
    // The array starts as zeros and has one byte beyond the encoded length, so the text is
    // terminated without relying on the encoder to do it.
    char address[os::Base32EncodeLength(32) + 1] = {};
    os::Base32CrockfordEncode(address, community.Address, 32);
    out += rt::String_Ref(address);
    out += rt::String_Ref("\n");
    uint32_t forward = 0, backward = 0;
    if(jxq::MainlineDHT* dht = core.GetDHT())
    {
        // Only the two counts are copied out of the list, which is held by reference and not used
        // after this block.
        const jxq::DhtSwarmPeerList& peers = dht->GetSwarmPeers(slot);
        forward = peers.forward_count, backward = peers.backward_count;
    }
    Line(out, "    Peer Forward ", forward);
    Line(out, "    Peer Backward", backward);
    jxq::MrcWorkload messages;
    jxq::MessageRelayCore* relay = core.GetMessageRelay();
    // Passing the swarm limits the figures to this community, where FillRelayWorkload asks without
    // one. After a failed query the record is cleared, so nothing half filled is printed.
    if(!relay || !relay->GetWorkload(messages, &swarm))
        messages = {};
    Line(out, "    Message Total     ", int64_t(messages.Disk));
    Line(out, "    Message Unreferred", int64_t(messages.Tips));
    Line(out, "    Message Missing   ", int64_t(messages.Missing));
    out += rt::String_Ref("\n");
}
} // namespace

osn_workload QuorvelCore::GetWorkload() const
{
    // Zeroing first is what lets the fill functions return early: a service that is not there
    // shows as zeros and not as stray values.
    osn_workload w = {};
    FillStoreWorkload(GetReplicatedStore(), w);
    FillRelayWorkload(_core.GetMessageRelay(), w);
    FillGossipWorkload(_core.GetGossipData(), w);
    return w;
}

void QuorvelCore::GetStateReport(rt::String& out) const
{
    // The record is taken once before the loop, so the lines all come from the same reading and
    // the stores are not asked again for each line.
    const osn_workload w = GetWorkload();
    for(const WorkloadLine& line : WORKLOAD_LINES)
        Line(out, line.label, line.value(w));
}

// Appends to the text in a fixed order: network state, contacts, workload, then one block for each
// joined community. Nothing already in the string is cleared.
void QuorvelFullNode::GetCoreReport(rt::String& out)
{
    jxq::NetworkServiceCore& core = QuorvelCore::GetNetworkCore();
    core.GetNetStateReport(out);
    GetContacts().GetStateReport(out);
    out += rt::String_Ref("\n*** Core Workload ***\n");
    GetStateReport(out);
    out += rt::String_Ref("\n*** Subspace Message Flows ***\n");
    jxq::SwarmBroadcast* swarms = core._GetSwarmBroadcast();
    // The heading is already written here, so without a signed-in user, a swarm broadcast or an
    // initialised book the report ends with an empty section.
    if(!IsUserSignedIn() || !swarms || !GetContacts().IsInitialised())
        return;
    // The snapshot is a named local because the loop walks its map and uses its record pointers
    // until the end.
    Contacts::Snapshot book(GetContacts().GetList());
    for(const auto& [handle, record] : book->ByHandle)
    {
        // The kind is checked before the cast below, which is valid for community records only.
        if(!record || record->GetKind() != CONTACT_COMMUNITY)
            continue;
        const auto& community = *static_cast<const ContactCommunity*>(record);
        // Slot 0 stands for a swarm that was not joined, so that community gets no block.
        if(uint32_t slot = swarms->GetSwarmIdFromAddress(community.GetSwarmAddress()))
            CommunityFlow(out, core, slot, community);
    }
}
} // namespace osn
