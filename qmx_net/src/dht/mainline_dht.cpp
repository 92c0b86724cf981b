/*
 * Runs the DHT node from its tick: the token is renewed, thin routing tables trigger bootstraps,
 * and every tenth tick the tables are rebuilt and the running transactions advanced. A rebuild
 * prepares a new table beside the published one, so queries from other threads read a snapshot
 * meanwhile. Starting a lookup or swarm sets a boost that makes these rebuilds run at every pass
 * until no transaction is immature. Outgoing packets pass through SendPacket, which records
 * queries before they leave so that replies can be matched to them.
 */
#include "qmx_net/src/dht/mainline_dht.h"

#include "qmx_net/src/netsvc_events.h"

#include <algorithm>
#include <utility>

namespace jxq
{
void MainlineDHT::SetMessageVersionTags(const char* version, const char* app)
{
    DhtMessageCompose::SetVersionTags(version, app);
}

// The node description is kept by reference, so it must outlive the node. The composer gets the
// core's tick before the receiver is registered, because datagrams may arrive from that moment on.
MainlineDHT::MainlineDHT(NetworkServiceCore* core, const DhtAddress& own_id, const NetworkNodeDesc& node_desc)
    : _composer(own_id), _core(core), _sent_queries(core->GetSeam().random->Next64()), _node_desc(node_desc)
{
    _composer.tick = core->GetTickCount();
    core->SetPacketOnRecvCallBack('d', this, &MainlineDHT::_OnRecv);
    ResetExternalIP();
}

void MainlineDHT::OnTick(uint32_t tick)
{
    _composer.tick = tick;
    // Replies count under the last two tokens, so with this schedule alone a query's reply stays
    // acceptable for at least 100 ticks after it was sent.
    if(tick % 100 == 0)
        _ChangeToken();

    if(GetRoutingTableSize() == 0)
    {
        // The timer is asked first, so it fires even when the budget is spent. Ten bootstraps are
        // allowed on an empty table; after that only ForceRefresh restores the budget. A table
        // that has nodes but is immature bootstraps on another timer and uses no budget.
        if(_empty_bootstrap_timer_v4.Fire(tick) && _bootstrap_budget_v4 > 0)
            _bootstrap_budget_v4--, _Bootstrap();
    }
    else if(!IsMatureIPv4() && _immature_bootstrap_timer_v4.Fire(tick))
        _Bootstrap();
    if(GetRoutingTableSizeIPv6() == 0)
    {
        if(_empty_bootstrap_timer_v6.Fire(tick) && _bootstrap_budget_v6 > 0)
            _bootstrap_budget_v6--, _BootstrapIPv6();
    }
    else if(!IsMatureIPv6() && _immature_bootstrap_timer_v6.Fire(tick))
        _BootstrapIPv6();

    if(tick % 10 == 0)
        _UpdateTables(tick);
}

void MainlineDHT::_UpdateTables(uint32_t tick)
{
    // Maturity is read once, before the rebuilds, so a table that matures during this pass is
    // still treated as immature until the next one.
    const bool mature_v4 = IsMatureIPv4(), mature_v6 = IsMatureIPv6();
    // The boost ends only when none of the three transaction tables holds an immature entry.
    if(_boost && !_find_node_txns.HasImmature() && !_join_swarm_txns.HasImmature() &&
       !_conn_swarm_txns.HasImmature())
        _boost = false;
    const bool boost = _boost;
    // While boosted or immature, the timer is not consulted and the table is rebuilt at every
    // pass, that is every ten ticks. Each rebuild sets the next period from the new table's size
    // and restarts the phase.
    if(boost || !mature_v4 || _update_timer_v4.Fire(tick))
        _update_timer_v4.period = _Iterate_UpdateDhtSpace(_space_v4, _discovered_v4, _published_mature_v4),
        _update_timer_v4.phase = 0;
    if(boost || !mature_v6 || _update_timer_v6.Fire(tick))
        _update_timer_v6.period = _Iterate_UpdateDhtSpace(_space_v6, _discovered_v6, _published_mature_v6),
        _update_timer_v6.phase = 0;
    if((mature_v4 || mature_v6) && _bootstrap_list_timer.Fire(tick))
        UpdateBootstrapList();
    // Transactions advance after the rebuilds, so a table snapshot they take here is already the
    // renewed one.
    _find_node_txns.Iterate();
    _join_swarm_txns.Iterate();
    _conn_swarm_txns.Iterate();
}

uint32_t MainlineDHT::StartFindingNode(const DhtAddress& target, DhtFindNodeAnswerCallback answers,
                                       void* context)
{
    // Set before the creation, so a refused start also leaves the boost on, until the next pass
    // finds nothing immature.
    _boost = true;
    DhtTxFindNode* lookup = _find_node_txns.Create(*this, target);
    if(!lookup)
        return 0;
    os::CriticalSection::Holder hold(lookup->lock);
    // The callback is in place before Iterate sends the first queries; otherwise an early answer
    // could arrive on a receive thread with nobody to tell.
    lookup->answer_callback = answers, lookup->answer_context = context;
    lookup->RefillNodeList();
    lookup->Iterate();
    return lookup->index;
}

void MainlineDHT::StopFindingNode(uint32_t index) { _find_node_txns.Destroy(index); }

// The common start of joined and connected swarms; only the table differs. A null node_id or
// private_address is passed on as it is, which is how the public variants call it.
template <typename T>
uint32_t MainlineDHT::_StartSwarm(_details::DhtTxns<T>& table, const DhtAddress& swarm, uint32_t swarm_size,
                                  const DhtAddress* node_id, const DhtAddress* private_address,
                                  const char* bootstrap_file)
{
    _boost = true;
    T* tx = table.Create(*this, swarm, swarm_size, node_id, "DHT0", private_address, bootstrap_file);
    if(!tx)
        return 0;
    tx->Bootstrap();
    return tx->index;
}

uint32_t MainlineDHT::StartJoinSwarm(const DhtAddress& swarm, uint32_t swarm_size, const char* bootstrap_file)
{
    return _StartSwarm(_join_swarm_txns, swarm, swarm_size, nullptr, nullptr, bootstrap_file);
}

uint32_t MainlineDHT::StartJoinPrivateSwarm(const DhtAddress& swarm, const DhtAddress& private_address,
                                            uint32_t swarm_size, const DhtAddress* node_id,
                                            const char* bootstrap_file)
{
    return _StartSwarm(_join_swarm_txns, swarm, swarm_size, node_id, &private_address, bootstrap_file);
}

uint32_t MainlineDHT::StartConnSwarm(const DhtAddress& swarm, uint32_t swarm_size, const char* bootstrap_file)
{
    return _StartSwarm(_conn_swarm_txns, swarm, swarm_size, nullptr, nullptr, bootstrap_file);
}

uint32_t MainlineDHT::StartConnPrivateSwarm(const DhtAddress& swarm, const DhtAddress& private_address,
                                            uint32_t swarm_size, const DhtAddress* node_id,
                                            const char* bootstrap_file)
{
    return _StartSwarm(_conn_swarm_txns, swarm, swarm_size, node_id, &private_address, bootstrap_file);
}

void MainlineDHT::StopConnSwarm(uint32_t index) { _conn_swarm_txns.Destroy(index); }

const DhtSwarmPeerList& MainlineDHT::GetConnSwarmPeers(uint32_t index) const
{
    const DhtTxConnSwarm* conn = _conn_swarm_txns.Get(index);
    return conn ? conn->GetPeers() : DhtSwarmPeerList::Empty();
}

// Unlike GetConnSwarmPeers, this holds the transaction's lock while asking, so it may wait for a
// thread working on that transaction.
bool MainlineDHT::IsConnSwarmMature(uint32_t index) const
{
    DhtTxConnSwarm* conn = _conn_swarm_txns.Get(index);
    if(!conn)
        return false;
    os::CriticalSection::Holder hold(conn->lock);
    return conn->IsMature();
}

void MainlineDHT::SetConnSwarmPeerEventCallback(uint32_t index, DhtSwarmPeerEventCallback callback,
                                                void* context)
{
    if(DhtTxConnSwarm* conn = _conn_swarm_txns.Get(index))
        conn->SetPeerEventCallback(callback, context);
}

void MainlineDHT::StopJoinSwarm(uint32_t index) { _join_swarm_txns.Destroy(index); }

const DhtSwarmPeerList& MainlineDHT::GetSwarmPeers(uint32_t index) const
{
    const DhtTxJoinSwarm* join = _join_swarm_txns.Get(index);
    return join ? join->GetPeers() : DhtSwarmPeerList::Empty();
}

// An unknown index yields the zero address, so callers can tell it from a joined swarm only by
// comparing with zero.
DhtAddress MainlineDHT::GetSwarmAddress(uint32_t index) const
{
    const DhtTxJoinSwarm* join = _join_swarm_txns.Get(index);
    return join ? join->swarm_address : DhtAddress::ZeroValue();
}

bool MainlineDHT::IsSwarmMature(uint32_t index) const
{
    DhtTxJoinSwarm* join = _join_swarm_txns.Get(index);
    if(!join)
        return false;
    os::CriticalSection::Holder hold(join->lock);
    return join->IsMature();
}

void MainlineDHT::SetSwarmPeerEventCallback(uint32_t index, DhtSwarmPeerEventCallback callback, void* context)
{
    if(DhtTxJoinSwarm* join = _join_swarm_txns.Get(index))
        join->SetPeerEventCallback(callback, context);
}

// The index is looked up in the table that connect_to_swarm selects: one from StartConnSwarm needs
// true, one from StartJoinSwarm needs false. An unknown index returns false.
bool MainlineDHT::InvitePeer(uint32_t index, const NetworkAddress& to, bool connect_to_swarm)
{
    if(connect_to_swarm)
    {
        DhtTxConnSwarm* conn = _conn_swarm_txns.Get(index);
        return conn && conn->InvitePeer(to, false);
    }
    DhtTxJoinSwarm* join = _join_swarm_txns.Get(index);
    return join && join->InvitePeer(to, true);
}

void MainlineDHT::JsonifySwarms(rt::Json& json) const
{
    // Opening the array first makes the result a valid empty array when neither table has entries.
    // Lookups started by StartFindingNode are not listed.
    json.Array();
    auto merge = [&](const auto& table)
    {
        if(!table.GetSize())
            return;
        rt::Json part;
        table.Jsonify(part);
        json.MergeArray(rt::JsonArray(part));
    };
    merge(_join_swarm_txns);
    merge(_conn_swarm_txns);
}

// Builds the family's next routing table and returns the number of ticks until the following
// rebuild. The published table is the source and stays readable throughout.
uint32_t MainlineDHT::_Iterate_UpdateDhtSpace(os::ThreadSafeMutable<DhtSpace>& space,
                                              DhtDiscoveredQueue& queue, bool& was_mature)
{
    const uint32_t tick = GetTick();
    bool is_mature;
    uint32_t size;
    {
        os::ThreadSafeMutable<DhtSpace>::Updater update(space);
        const DhtSpace& published = update._ConstObject();
        DhtSpace* next = update._CreateNew();
        if(!next)
            next = update._Clone(); // cleared by the rebuild anyway
        // With no object to build in, the published table stays, its recorded maturity is
        // unchanged, and the next attempt is due after the shortest period.
        if(!next)
        {
            update.Revert();
            return 100;
        }
        // The order matters: known nodes are carried over, newly discovered ones added, and only
        // then is the table finalized, so maturity and size describe the finished table. The event
        // below is posted after this scope closes, when listeners can already read the new table.
        next->Rebuild(published, *this);
        next->DiscoverNewNodes(*this, queue, tick);
        next->FinalizeUpdate(tick, GetNodeId());
        is_mature = next->IsMature(tick);
        size = next->GetSize();
    }
    // Against the maturity it had when published: a table that merely aged out falls back too.
    if(std::exchange(was_mature, is_mature) != is_mature)
        CoreEvent(MODULE_NETWORK, NETWORK_CONNECTIVITY_CHANGED);
    // Larger tables are rebuilt less often: an empty one after 100 ticks, 644 nodes after 644 *
    // 900 / 1288 + 100 = 550, and 1288 nodes after 1000.
    return size * 900 / 1288 + 100;
}

// Calling this twice in quick succession changes the token twice, so replies to queries sent
// before the first call no longer count. The bootstraps made here do not draw on the restored
// budgets.
void MainlineDHT::ForceRefresh()
{
    _update_timer_v4.next = _update_timer_v6.next = 0;
    // The previous token stays valid: replies to what was sent just before still count.
    _ChangeToken();
    _bootstrap_budget_v4 = _bootstrap_budget_v6 = BOOTSTRAP_BUDGET;
    ResetExternalIP();
    _Bootstrap();
    _BootstrapIPv6();
}

// Budgets and address votes are left as they are, and swarm transactions are woken while node
// lookups are not.
void MainlineDHT::Awaken()
{
    _ChangeToken();
    _Bootstrap();
    _BootstrapIPv6();
    _join_swarm_txns.Awaken();
    _conn_swarm_txns.Awaken();
}

void MainlineDHT::_ChangeToken() { _composer.ChangeToken(); }

void MainlineDHT::ResetExternalIP()
{
    auto reset = [](auto& votes, auto& voters)
    {
        // The weight is capped rather than cleared: an endpoint with count 12 and weight 40 drops
        // to 0 and 3. It is no longer reported as available, yet GetPublicAddress still returns it
        // until fresh votes outweigh it.
        for(auto& e : votes.entries)
            e.Count = 0, e.Wei = std::min(e.Wei, 3);
        // Forgotten under the same lock as the votes: a responder still on record could not vote
        // again for the same endpoint, and the zeroed counts would be slow to recover.
        voters.Forget();
    };
    {
        // This scope releases the IPv4 lock before the IPv6 one is taken, so the two are not held
        // together here.
        os::CriticalSection::Holder hold(_votes_v4_lock);
        reset(_votes_v4, _voters_v4);
    }
    os::CriticalSection::Holder hold(_votes_v6_lock);
    reset(_votes_v6, _voters_v6);
}

bool MainlineDHT::IsPublicAddressAvailable() const
{
    os::CriticalSection::Holder hold(_votes_v4_lock);
    return _votes_v4.entries[0].Count > 2;
}

IPv4 MainlineDHT::GetPublicAddress() const
{
    os::CriticalSection::Holder hold(_votes_v4_lock);
    // Decided by weight, not by count, so a value may be returned while IsPublicAddressAvailable
    // is false. Without any weight the result is an all-zero address.
    return _votes_v4.entries[0].Wei > 0 ? _votes_v4.entries[0].Val : IPv4{};
}

bool MainlineDHT::IsPublicAddressAvailableV6() const
{
    os::CriticalSection::Holder hold(_votes_v6_lock);
    return _votes_v6.entries[0].Count > 2;
}

IPv6 MainlineDHT::GetPublicAddressV6() const
{
    os::CriticalSection::Holder hold(_votes_v6_lock);
    return _votes_v6.entries[0].Wei > 0 ? _votes_v6.entries[0].Val : IPv6::Zero();
}

uint32_t MainlineDHT::GetRoutingTableSize() const
{
    // The snapshot covers this call only; a rebuild may publish another table before the next
    // query, so two results need not agree.
    os::ThreadSafeMutable<DhtSpace>::Snapshot table(_space_v4);
    return table->GetSize();
}

uint32_t MainlineDHT::GetRoutingTableSizeIPv6() const
{
    os::ThreadSafeMutable<DhtSpace>::Snapshot table(_space_v6);
    return table->GetSize();
}

bool MainlineDHT::IsMatureIPv4() const
{
    os::ThreadSafeMutable<DhtSpace>::Snapshot table(_space_v4);
    // Maturity depends on the current tick as well as on the table, so the answer can change
    // without a rebuild.
    return table->IsMature(GetTick());
}

bool MainlineDHT::IsMatureIPv6() const
{
    os::ThreadSafeMutable<DhtSpace>::Snapshot table(_space_v6);
    return table->IsMature(GetTick());
}

uint32_t MainlineDHT::GetClosestNodes(const DhtAddress& target, _CollectedNode* out, uint32_t max) const
{
    os::ThreadSafeMutable<DhtSpace>::Snapshot table(_space_v4);
    return table->GetClosestNodes(target, GetTick(), out, max);
}

uint32_t MainlineDHT::GetClosestNodesIPv6(const DhtAddress& target, _CollectedNode* out, uint32_t max) const
{
    os::ThreadSafeMutable<DhtSpace>::Snapshot table(_space_v6);
    return table->GetClosestNodes(target, GetTick(), out, max);
}

// The estimate comes from the IPv4 table alone.
void MainlineDHT::GetNetworkScale(uint64_t* scale, uint32_t* node_count) const
{
    os::ThreadSafeMutable<DhtSpace>::Snapshot table(_space_v4);
    table->GetNetworkScale(scale, node_count, GetTick());
}

// length must be at most 2016, the data room of the packet that receives the copy.
bool MainlineDHT::_Send(const uint8_t* data, uint32_t length, const NetworkAddress& to, uint32_t flags)
{
    // The core may build the masked form in place: a copy with room in front.
    DhtPacket packet;
    std::memcpy(packet.Data(), data, length);
    packet.SetLength(length);
    return SendPacket(packet, to, flags);
}

bool MainlineDHT::SendPacket(Packet& packet, const NetworkAddress& to, uint32_t flags)
{
    // Read before the send, which may change the packet in place, so the byte total counts the
    // message as composed.
    const uint32_t length = packet.GetLength();
    _RememberQuery(packet, to); // before the send: it may be masked in place, and answered at once
    if(!_core->_Send(packet.Data(), length, to, flags))
        return false;
    // Relaxed order is enough, as these are independent totals that guard no other data.
    _bytes_sent.fetch_add(length, std::memory_order_relaxed);
    _packets_sent.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void MainlineDHT::CopyFindSelfQuery(Packet& packet) const
{
    // Asking for our own identifier makes repliers return the nodes they know closest to us. Owner
    // 0 and index 0 tie the query to no transaction, index 0 being what a failed Start returns.
    packet.SetLength(_composer.ComposeQueryFindNode(packet.Data(), GetNodeId(), 0, 0));
}

void MainlineDHT::_SendPing(const NetworkAddress& to) { _SendTxPing(to, 0, 0, 0); }

bool MainlineDHT::_SendCounted(Packet& packet, const NetworkAddress& to, uint32_t flags, COUNTER c)
{
    if(!SendPacket(packet, to, flags))
        return false;
    _Count(c);
    return true;
}

// The returned period is dropped, so the tick's own schedule is not moved. It is a full rebuild
// all the same and can post the connectivity event.
void MainlineDHT::_RefreshTable(bool ipv6)
{
    if(ipv6)
        _Iterate_UpdateDhtSpace(_space_v6, _discovered_v6, _published_mature_v6);
    else
        _Iterate_UpdateDhtSpace(_space_v4, _discovered_v4, _published_mature_v4);
}

// The result of the send is not passed on, so a transaction notices a failure only by the missing
// reply.
void MainlineDHT::_SendTxPing(const NetworkAddress& to, uint8_t owner, uint32_t index, uint32_t flags)
{
    DhtPacket packet;
    packet.SetLength(_composer.ComposeQueryPing(packet.Data(), owner, index));
    _SendCounted(packet, to, flags | 0x1, PING_SENT);
}

void MainlineDHT::_SendTxFindNode(const NetworkAddress& to, const DhtAddress& target, uint8_t owner,
                                  uint32_t index, uint32_t flags)
{
    DhtPacket packet;
    packet.SetLength(_composer.ComposeQueryFindNode(packet.Data(), target, owner, index));
    _SendCounted(packet, to, flags | 0x1, FIND_NODE_SENT);
}

void MainlineDHT::_SendFindSelf(const NetworkAddress& to)
{
    DhtPacket packet;
    CopyFindSelfQuery(packet);
    if(SendPacket(packet, to, 0x1))
        _Count(FIND_NODE_SENT);
}

// Sent outside any transaction, for the routing table: the replies bring nodes close to the target
// rather than close to us.
void MainlineDHT::_SendFindBucket(const DhtAddress& target, const NetworkAddress& to)
{
    _SendTxFindNode(to, target, 0, 0, 0);
}
} // namespace jxq
