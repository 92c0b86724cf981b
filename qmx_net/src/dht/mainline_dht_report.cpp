// What the DHT node tells about itself: the state record and the readable report.
#include "Nubo/core/rt/number_format.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/dht/mainline_dht.h"

namespace jxq
{
// Fills the record for other code to read. Node table figures come from the IPv4 space alone, and
// since each counter is loaded separately, the values need not belong to one instant.
void MainlineDHT::GetState(NetworkState_DHT& state) const
{
    state.public_ip = GetPublicAddress();
    state.public_ipv6 = GetPublicAddressV6();
    {
        os::ThreadSafeMutable<DhtSpace>::Snapshot table(_space_v4);
        table->GetState(state, GetTick());
    }
    state.bytes_received = _bytes_received.load();
    state.bytes_sent = _bytes_sent.load();
    state.packets_received = _packets_received.load();
    state.packets_sent = _packets_sent.load();
    // The array is indexed by the COUNTER value itself, so the record must have room for
    // COUNTER_COUNT entries in the same order as the enum.
    for(uint32_t i = 0; i < COUNTER_COUNT; i++)
        state.counters[i] = GetCounter(COUNTER(i));
}

// Appends to `text` without clearing it. In the REQ line each pair reads replied/sent.
void MainlineDHT::GetStateReport(rt::String& text) const
{
    using rt::tos::S_;
    using N = S_<1, 24>;
    auto c = [this](COUNTER k) { return N((unsigned long long)GetCounter(k)); };
    const uint64_t in = _bytes_received.load(), out = _bytes_sent.load();
    // Ten ticks make a second, and the added 1 keeps the divisions below from dividing by zero in
    // the first second. At tick 95 the divisor is 10, so 5000 bytes received show as 500/s, an
    // average over the whole tick count.
    const uint64_t seconds = GetTick() / 10 + 1;
    text += rt::String_Ref("*** DHT Messaging ***\nNodeId:") + rt::String_Ref(tos(GetNodeId())) +
            "\nREQ: P(" + c(PING_REPLIED) + "/" + c(PING_SENT) + ") F(" + c(FIND_NODE_REPLIED) + "/" +
            c(FIND_NODE_SENT) + ") G(" + c(GET_PEERS_REPLIED) + "/" + c(GET_PEERS_SENT) + ") A(" +
            c(ANNOUNCE_PEER_REPLIED) + "/" + c(ANNOUNCE_PEER_SENT) + ")\nRCV: P(" + c(PING_RECEIVED) +
            ") F(" + c(FIND_NODE_RECEIVED) + ") G(" + c(GET_PEERS_RECEIVED) + ") A(" +
            c(ANNOUNCE_PEER_RECEIVED) + ") E(" + c(ERROR_RECEIVED) + ") C(" + c(MALFORMED_RECEIVED) +
            ")\nI/O: " + N((unsigned long long)in) + " + " + N((unsigned long long)out) + " = " +
            N((unsigned long long)(in + out)) + "\nPKT: " + N((unsigned long long)_packets_received.load()) +
            " + " + N((unsigned long long)_packets_sent.load()) + " = " +
            N((unsigned long long)(_packets_received.load() + _packets_sent.load())) +
            "\nB/W: " + N((unsigned long long)(in / seconds)) + "/s + " +
            N((unsigned long long)(out / seconds)) + "/s";
    // Shared by both families and called with the lock that guards the given entries, which is
    // held until the last of them is formatted. Entries of zero weight are left out.
    auto votes = [&text](const char* label, const auto& entries, auto lock)
    {
        text += label;
        os::CriticalSection::Holder hold(*lock);
        bool first = true;
        for(const auto& e : entries)
        {
            if(!e.Wei)
                continue;
            NetworkAddress a;
            // The size of the value, 6 or 18 bytes, picks the setter at compile time. In this
            // generic lambda the branch not taken is never instantiated, so it need not accept the
            // other address type.
            if constexpr(sizeof(e.Val) == sizeof(IPv4))
                a.SetIPv4(e.Val);
            else
                a.SetIPv6(e.Val);
            tos t(a);
            // The number in parentheses is the entry's count, not its weight.
            text += rt::String_Ref(first ? "" : ", ") + rt::String_Ref(t.Begin(), t.GetLength()) + "(" +
                    S_<1, 12>(e.Count) + ")";
            first = false;
        }
    };
    votes("\nExt-IPv4: ", _votes_v4.entries, &_votes_v4_lock);
    votes("\nExt-IPv6: ", _votes_v6.entries, &_votes_v6_lock);
    for(auto [space, title, empty] :
        {std::tuple{&_space_v4, "\n*** Primary IPv4 DHT Space ***\n", "\nPrimary IPv4 DHT Space is empty"},
         std::tuple{&_space_v6, "\n*** Primary IPv6 DHT Space ***\n", "\nPrimary IPv6 DHT Space is empty"}})
    {
        // One snapshot is held per round and released at its end or at `continue`, so the two
        // tables are never held together.
        os::ThreadSafeMutable<DhtSpace>::Snapshot table(*space);
        if(!table->GetSize())
        {
            text += empty;
            continue;
        }
        text += title;
        table->GetStateReport(text, GetTick());
    }
    // The three transaction headings are written even when there is nothing to list under them.
    text += "\n*** Finding Node Transcations ***\n";
    _find_node_txns.GetStateReport(text);
    text += "\n*** Swarm-Joining Transcations ***\n";
    _join_swarm_txns.GetStateReport(text);
    text += "\n*** Swarm-Connecting Transcations ***\n";
    _conn_swarm_txns.GetStateReport(text);
}
} // namespace jxq
