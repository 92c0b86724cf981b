/*
 * Drives the lookup through two phases, chosen anew at each step by whether the first responder is
 * the target. While searching, it queries candidates, which were heard of or fell silent, and
 * responders, which have answered; replies feed newly named nodes back through AddNode. Once the
 * target answers, only it is pinged, and losing it puts it back among the candidates, which
 * resumes the search. Steps and replies share the queried record, so a node named by several
 * others is not asked again for each mention.
 */
#include "qmx_net/src/dht/dht_tx_find_node.h"

#include "qmx_net/src/address_text.h"
#include "qmx_net/src/dht/mainline_dht.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace jxq
{
namespace
{
// Subtracts without wrapping below zero: 1000 and 300 give 700, but 100 and 300 give 0. A plain
// unsigned difference would make everything look expired during the first ticks.
uint32_t Since(uint32_t now, uint32_t span) { return std::max(now, span) - span; }
} // namespace

void DhtTxnBase<DhtTxFindNode>::Iterate()
{
    const uint32_t now = dht.GetTick();
    if(IsMature())
        _IterateFound(now);
    else
        _IterateSearching(now);
}

// Compacts the candidates in place while querying them; kept never passes i, so no unread entry is
// overwritten. At tick 1000 a candidate added at 700 or earlier is dropped unless it is the
// target, and one last touched before 990 is queried.
void DhtTxnBase<DhtTxFindNode>::_IterateSearching(uint32_t now)
{
    if(candidates.count <= 1 && responders.IsEmpty())
        RefillNodeList();
    DhtTxn::Iterate();

    const uint32_t young = Since(now, CANDIDATE_AGE), due = Since(now, QUERY_INTERVAL);
    uint32_t kept = 0;
    for(uint32_t i = 0; i < candidates.count; i++)
    {
        node_tx& c = candidates.entries[i];
        if(c.distance != 0 && c.added <= young)
            continue; // never heard from in 30 s
        if(c.last_touched < due)
        {
            // Recording the endpoint keeps _TakeReply from querying it once more when another node
            // names it. Resends from this loop do not consult the record.
            queried.emplace(c.address, now);
            _SendContactMessage(c.address, c.distance == 0);
            c.last_touched = now;
        }
        candidates.entries[kept++] = c;
    }
    candidates.count = kept;

    for(uint32_t i = 0; i < responders.count;)
    {
        node_tx& r = responders.entries[i];
        if(r.last_seen <= young)
        {
            // Copied first because r refers to the slot being removed. The index stays put, as the
            // next responder moves into this slot, and the new added tick gives the node another
            // 30 s as a candidate.
            const node_tx silent = r;
            responders.RemoveAt(i);
            candidates.Add(silent.id, silent.address, now, silent.distance, -1);
            continue;
        }
        if(r.last_touched < due)
        {
            queried.emplace(r.address, now);
            _SendContactMessage(r.address, false);
            r.last_touched = now;
        }
        i++;
    }
}

void DhtTxnBase<DhtTxFindNode>::_IterateFound(uint32_t now)
{
    node_tx& f = responders.entries[0];
    const uint32_t silent = now - f.last_seen;
    if(f.last_touched > f.last_seen) // a ping is outstanding
    {
        if(silent > 50 + 10 * f.latency)
        {
            // The target returns with distance 0, which exempts it from the candidates' age limit,
            // so the search goes on pinging it.
            const node_tx lost = f;
            responders.RemoveAt(0);
            candidates.AddNew(lost.id, lost.address, now, 0, -1);
        }
        else if(silent > 10 * f.latency)
            _SendContactMessage(f.address, true);
        return;
    }
    // The interval shrinks as latency grows, with a floor of 10 ticks: latency 3 gives (300 - 6) *
    // 9 / 10 + 0.5, cut to 265, while latency 150 gives 0 and so 10.
    const uint32_t keep_alive = std::max(10, int((300 - 2 * f.latency) * 9 / 10 + 0.5f));
    if(now - f.last_touched >= 11 && silent > keep_alive)
    {
        _SendContactMessage(f.address, true);
        f.last_touched = now;
    }
}

// The callback also runs for replies that _TakeReply passes over because the target is already
// found.
void DhtTxnBase<DhtTxFindNode>::OnReply(const DhtTxReplyContext& reply)
{
    _TakeReply(reply);
    if(answer_callback)
        answer_callback(answer_context, *this, reply.msg.id, reply.sender->sender);
}

void DhtTxnBase<DhtTxFindNode>::_TakeReply(const DhtTxReplyContext& reply)
{
    const DhtMessageParse& msg = reply.msg;
    const NetworkAddress& from = reply.sender->sender;
    if(IsMature())
    {
        node_tx& f = responders.entries[0];
        // Identifier and endpoint must both match, or another node's answer would keep a silent
        // target looking alive.
        if(f.address == from && f.id == msg.id)
            f.last_seen = reply.recv_tick;
        return;
    }
    const float latency = float(std::max<int64_t>(0, int64_t(reply.recv_tick) - int64_t(msg.stamp)));
    AddNode(msg.id, from, reply.recv_tick, reply.distance, latency);
    if(!msg.Has(DhtMessageParse::FOUND_NODES))
        return;
    for(uint32_t i = 0; i < msg.nodes_count; i++)
    {
        const Peer node = DhtMessageParse::CompactNode(msg.nodes, i, false);
        if(node.id == dht.GetNodeId())
            continue; // others name this node too; it never answers itself
        // A Match of 160 gives distance 0, the target itself; 157 gives 3.
        const int32_t distance = int32_t(160 - DhtAddress::Match(target, node.id));
        const bool added = AddNode(node.id, node.address, reply.recv_tick, distance, -1);
        // The order matters: a node that AddNode refused is not recorded as queried, so it can
        // still be asked if a later reply gets it added. IsMature can turn true within this reply,
        // when the sender is the target.
        if((distance == 0 || added) && queried.emplace(node.address, reply.recv_tick).second)
            _SendContactMessage(node.address, distance == 0 || IsMature());
    }
}

void DhtTxnBase<DhtTxFindNode>::_SendContactMessage(const NetworkAddress& to, bool ping, uint32_t flags)
{
    if(ping)
        dht._SendTxPing(to, OWNER, index, flags);
    else
        dht._SendTxFindNode(to, target, OWNER, index, flags);
}

void DhtTxnBase<DhtTxFindNode>::GetStateReport(rt::String& text) const
{
    os::CriticalSection::Holder hold(lock);
    auto closest = [](const Queue& q) { return q.count ? q.entries[0].distance : 160; };
    auto endpoint = [](const NetworkAddress& a)
    {
        // The text is copied into a string because the tos object ends with this call.
        tos t(a);
        return std::string(t.Begin(), t.GetLength());
    };
    std::string out(tos(target).Begin(), 2 * DhtAddress::LEN);
    // Three responders and eight candidates whose nearest distances are 140 and 138 print as
    // "3F/140d 8P/138d"; an empty queue shows 160.
    out += ":\n" + std::to_string(responders.count) + "F/" + std::to_string(closest(responders)) + "d " +
           std::to_string(candidates.count) + "P/" + std::to_string(closest(candidates)) + "d";
    if(!IsMature())
    {
        if(candidates.count && candidates.entries[0].distance == 0)
            out += " P/" + endpoint(candidates.entries[0].address);
        out += " H=" + std::to_string(queried.size());
    }
    else
    {
        char latency[32];
        std::snprintf(latency, sizeof(latency), "%.2f", responders.entries[0].latency);
        out += " F/" + endpoint(responders.entries[0].address) + " LTNC:" + latency;
    }
    out += '\n';
    text += rt::String_Ref(out.data(), out.size());
}
} // namespace jxq
