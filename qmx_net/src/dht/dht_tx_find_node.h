#pragma once
// jxq::DhtTxFindNode, jxq::DhtTxnBase<jxq::DhtTxFindNode>: the lookup of one DHT address. It searches the
// IPv4 network, asking the 8 closest nodes it knows of at most once a second each, until the node with that
// identifier answers (found); then it keeps that node alive with pings and searches again when it falls
// silent. It never ends by itself: the node's StopFindingNode destroys it.
// The behaviour lies in DhtTxnBase<DhtTxFindNode> over the lookup's state (DhtTxn); the lookup,
// DhtTxFindNode, adds nothing to it. The lookup is the one kind of its behaviour, so the template
// has this one form only, declared rather than written out for kinds that do not exist.
// Threads: every member runs under `lock`, taken by its table or by the node's start.
// On failure: lost queries are resent by the next steps; a node that never answers is dropped
// from the candidates 30 s after it was heard of, the target excepted.
#include "qmx_net/src/dht/dht_tx_reply_context.h"
#include "qmx_net/src/dht/dht_txn.h"

#include "Nubo/core/rt/string.h"

namespace jxq
{
class DhtTxFindNode;
template <typename T> class DhtTxnBase;

// Told of each answer a lookup takes in (the replier's identifier and endpoint), once the lookup
// has taken it, so the nodes it named are in the queues and their queries sent. It runs on the
// receive thread under the lookup's lock: it may read the lookup, and must not call the node.
using DhtFindNodeAnswerCallback = void (*)(void* context, const DhtTxn& lookup, const DhtAddress& id,
                                           const NetworkAddress& from);

template <> class DhtTxnBase<DhtTxFindNode> : public DhtTxn
{
public:
    static constexpr uint8_t OWNER = 0x10;
    static constexpr uint32_t CANDIDATE_AGE = 300; // ticks
    static constexpr uint32_t QUERY_INTERVAL = 10; // ticks

    using DhtTxn::DhtTxn;

    // The target answered and is the first responder.
    bool IsMature() const { return responders.count && responders.entries[0].distance == 0; }
    // One step: queries while searching, keep-alive pings once found.
    void Iterate();
    void OnReply(const DhtTxReplyContext& reply);
    void GetStateReport(rt::String& text) const;

    DhtFindNodeAnswerCallback answer_callback = nullptr;
    void* answer_context = nullptr;

private:
    void _TakeReply(const DhtTxReplyContext& reply);
    void _IterateSearching(uint32_t now);
    void _IterateFound(uint32_t now);
    void _SendContactMessage(const NetworkAddress& to, bool ping, uint32_t flags = 0);
};

class DhtTxFindNode final : public DhtTxnBase<DhtTxFindNode>
{
public:
    using DhtTxnBase::DhtTxnBase;
};
} // namespace jxq
