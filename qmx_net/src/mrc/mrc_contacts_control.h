#pragma once
// jxq::MrcContactsControl: the relay core's contacts side. It holds the contact repository the
// relay unseals with (attached by whoever signs a user in; null until then) and publishes the
// contact-point tables (mrc_contact_points.h) as snapshots that readers take without blocking.
//
// The tables follow the repository and the clock: a full rebuild whenever the repository's
// revision number has grown (checked every 10 seconds by the relay core's tick, and at every
// explicit update the repository asks for), and a move of the window whenever the network time
// leaves it. Keys added with AddCommonContactPoint enter the tables at the next update.
//
// Threads: ResolveRecipient and GetContactPointCount from any number of threads at once, without
// locks; updates serialise on the snapshot's writer lock and publish a copy, so a reader never
// sees a table being changed.
// On failure: without a repository nothing is updated and nothing resolves.
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/thread_safe_mutable.h"
#include "qmx_net/src/mrc/mrc_contact_points.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace jxq
{
class MrcContactsControl
{
public:
    void SetRepository(MrcContactsRepository* repository) { _repository.store(repository); }
    MrcContactsRepository* GetRepository() const { return _repository.load(); }

    void UpdateContactPoints(int64_t network_ms, bool full);
    // Full when the repository's revision number grew since the last update; only with a user.
    void _10SecondTick(int64_t network_ms);
    uint64_t ResolveRecipient(uint64_t point, NetTimestamp envelope_time) const;
    void AddCommonContactPoint(const uint8_t key[MRC_SECRET_SIZE], uint64_t contact);
    void ClearCommonContactPoints();
    // Points the contact's existing points at this handle (after the repository replaced the
    // contact's record); the second value is not used.
    void ReplaceContact(uint64_t contact, uint64_t unused);
    uint32_t GetContactPointCount() const;
    // Empties the common list and drops the tables.
    void Term();

private:
    std::atomic<MrcContactsRepository*> _repository{nullptr};
    std::atomic<uint64_t> _revision{0}; // read at the last update
    os::CriticalSection _common_lock;
    std::vector<MrcContactPoints::CommonContactPoint> _common;
    bool _common_changed = false; // since the last update
    os::ThreadSafeMutable<MrcContactPoints> _points;
};
} // namespace jxq
