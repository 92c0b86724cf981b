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
// It also takes every unsealed message (HandleControlMessage): the tiny-group step
// (mrc_tiny_group_control.h), then the upkeep of the sender's contact (a contact the user added
// who writes back becomes mutual; a greeting's newer profile and data key are stored), then the
// message's media offloads go to the media store, with the keys the attachments carry.
//
// Threads: HandleControlMessage on any unsealing thread at once. ResolveRecipient and
// GetContactPointCount from any number of threads at once, without locks; updates serialise on the snapshot's
// writer lock and publish a copy, so a reader never sees a table being changed. Each publication takes a
// number no other does; ResolveRecipient keeps, per thread, the tables of the last publication it read, and
// takes the snapshot again only when that number has moved, so a lookup is one atomic load and one hash
// probe. A thread's copy holds its tables until that thread resolves a point again or ends. On failure:
// without a repository nothing is updated and nothing resolves; HandleControlMessage answers false for a
// message the tiny-group step refuses, which is then dropped.
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/thread_safe_mutable.h"
#include "qmx_net/src/mrc/mrc_contact_points.h"
#include "qmx_net/src/mrc/mrc_media_discovery.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace jxq
{
class MrcMessageDisassembler;
struct MrcRecvContext;

class MrcContactsControl
{
public:
    void SetRepository(MrcContactsRepository* repository) { _repository.store(repository); }
    MrcContactsRepository* GetRepository() const { return _repository.load(); }
    // Null drops discovered offloads.
    void SetMediaStore(MrcMediaDiscovery* media) { _media.store(media); }
    MrcMediaDiscovery* GetMediaStore() const { return _media.load(); }

    // An unsealed message; false when it is to be dropped.
    bool HandleControlMessage(MrcMessageDisassembler& message, MrcRecvContext& context);

    void UpdateContactPoints(int64_t network_ms, bool full);
    // Full when the repository's revision number grew since the last update; only with a user.
    void _10SecondTick(int64_t network_ms);
    uint64_t ResolveRecipient(uint64_t point, NetTimestamp envelope_time) const
    {
        // Constant-initialised, so reaching them costs no call; _ThreadTables fills them. The
        // number needs no ordering: the thread's copy is its own, and a new one comes through
        // the snapshot, which orders itself.
        static thread_local MrcContactPoints::View view;
        static thread_local uint64_t seen = 0;
        const uint64_t publication = _publication.load(std::memory_order_relaxed);
        if(seen != publication)
            view = _ThreadTables(), seen = publication;
        return view.Resolve(point, envelope_time);
    }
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
    std::atomic<MrcMediaDiscovery*> _media{nullptr};
    std::atomic<uint64_t> _revision{0}; // read at the last update
    os::CriticalSection _common_lock;
    std::vector<MrcContactPoints::CommonContactPoint> _common;
    bool _common_changed = false; // since the last update
    os::ThreadSafeMutable<MrcContactPoints> _points;
    std::atomic<uint64_t> _publication{0}; // the number of the tables now published

    void _Published();
    // The published tables, copied for the calling thread (and held until it copies others or
    // ends).
    MrcContactPoints::View _ThreadTables() const;
};
} // namespace jxq
