#pragma once
// jxq::MrcApiMessagePushSelect: what a local-API client asked to follow of the messages this node
// unseals ("msg.receive_push"): flag bit 0 matches the envelope's application id, bit 1 the key of
// the contact it was unsealed for; no flag matches everything. Each has a push topic of the local
// API and a count of the requests that asked for it, 0 for a free slot (48 bytes).
//
// jxq::MrcApiPushSelects: the relay's list of them, read without a lock through snapshots and
// changed under its writer lock; an equal selector counts one more subscriber instead of a second
// entry.
//
// Threads: any; see above.
// On failure: a copy that cannot be made leaves the list as it was (Subscribe answers false).
#include "Nubo/core/os/thread_safe_mutable.h"
#include "qmx_net/src/mrc/mrc_envelope.h"
#include "qmx_net/src/mrc/mrc_keys.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace jxq
{
struct MrcApiMessagePushSelect
{
    static constexpr uint32_t MATCH_APP = 0x1, MATCH_RECIPIENT = 0x2;

    uint32_t Flags = 0;
    uint32_t App = 0;
    PublicKey Recipient = {};
    uint32_t Topic = 0;
    mutable std::atomic<uint32_t> Subscribers{0};

    MrcApiMessagePushSelect() = default;
    MrcApiMessagePushSelect(const MrcApiMessagePushSelect& x) { *this = x; }
    MrcApiMessagePushSelect& operator=(const MrcApiMessagePushSelect& x);

    bool IsMatch(const MrcEnvelope& envelope, const PublicKey* recipient) const;
    // Equal flags, and equal fields where a flag is set.
    bool IsEqual(const MrcApiMessagePushSelect& x) const;
};
static_assert(sizeof(MrcApiMessagePushSelect) == 48);

class MrcApiPushSelects
{
public:
    using Topics = std::function<int()>;

    // One more subscriber of the equal selector, or the selector in the first free slot (or at
    // the end) with a topic from next_topic.
    bool Subscribe(const MrcApiMessagePushSelect& wanted, const Topics& next_topic);
    // The topic of every selector in use that matches.
    void ForEachMatch(const MrcEnvelope& envelope, const PublicKey* recipient,
                      const std::function<void(uint32_t topic)>& matched) const;
    // A copy, for reports and tests.
    std::vector<MrcApiMessagePushSelect> GetAll() const;

private:
    os::ThreadSafeMutable<std::vector<MrcApiMessagePushSelect>> _list;
};
} // namespace jxq
