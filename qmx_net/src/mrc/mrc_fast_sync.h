#pragma once
// jxq::MrcFastSync: fast sync of the main relay swarm, the bulk catch-up of a node that starts or
// wakes after a pause. It first asks the cloud backup for the hours of the last 48 that are not
// complete (mrc_swarm_hours.h), then walks a time cursor back from now: each step asks every peer
// for the ids it holds before the cursor (a hash query), and a hash list whose oldest time lies
// below the cursor moves the cursor there and has its missing ids pulled. The walk ends once the
// cursor passes the lower bound: the newest message the node held at the start (48 hours back
// for an empty store, and always after a cloud stage).
//
//   state 0 (not started) --cloud loads asked--> 1 (waiting for the cloud) --> 2 (walking)
//   without a backup 0 --> 2 at once; finished: running flag clear, state stays 2.
//
// Attempts are spaced: 10 ms apart when forced (a list that moved the cursor, SyncAll), 1000 ms
// otherwise (the background pass, which so repeats a query no peer answered). Complete hours
// under the cursor are skipped. Two rules keep the walk from spinning: a list without ids moves
// nothing (its times are 0, which would restart the walk from now), and a walk whose cursor no
// answer moved for a whole second after its last query, while a short list (fewer ids than asked,
// so its peer holds nothing older) came, has found all there is; a full list that moves nothing
// may answer an earlier query and proves nothing.
//
// Threads: none of its own; the swarm calls it under its lock, and the side's calls run under
// it. IsRunning is read without the lock.
// On failure: nothing fails; with no answers the query is repeated once a second.
#include "qmx_net/src/mrc/mrc_fast_peers.h"
#include "qmx_net/src/mrc/mrc_swarm_hours.h"

#include <atomic>
#include <cstdint>

namespace jxq
{
class MrcFastSync
{
public:
    enum State : uint32_t
    {
        NOT_STARTED = 0,
        WAITING_FOR_CLOUD = 1,
        WALKING = 2,
    };
    static constexpr int64_t FORCED_SPACING_MS = 10, SPACING_MS = 1000;
    static constexpr int64_t WINDOW_MS = int64_t(MrcSwarmHours::HOURS) * MrcSwarmHours::HOUR_MS;
    static constexpr uint8_t QUERY_MAX = 128;

    // What the walk asks of its swarm.
    class Side
    {
    public:
        virtual ~Side() = default;
        virtual int64_t GetNow() = 0;
        // The time of the newest message the store holds, 0 for none.
        virtual int64_t GetNewestTime() = 0;
        virtual bool HasCloud() = 0;
        // The cloud backup's download of the range (seconds).
        virtual void CloudLoad(int64_t from, int64_t to) = 0;
        // A backup whose downloads have all ended.
        virtual bool IsCloudDone() = 0;
        // Keeps the hours that came from the cloud for the next start.
        virtual void SaveCloudFlags() = 0;
        // A hash query to all peers.
        virtual void SendHashQuery(int64_t from, int64_t to, uint8_t maximum) = 0;
    };

    MrcFastSync(Side& side, const MrcSwarmHours& hours) : _side(side), _hours(hours) {}

    // As after construction: state 0, running, no cursor, no fast peers.
    void Reset();
    // One attempt; false when the spacing refused it.
    bool Try(bool force);
    // A peer's hash list: true when it moved the cursor, so that its ids are to be pulled.
    bool OnHashList(const NetworkAddress& peer, int64_t oldest, uint32_t count);
    // Restarts a finished walk from now, or the cloud stage while waiting for it; then an attempt.
    void Restart();

    bool IsRunning() const { return _running.load(); }
    State GetState() const { return _state; }
    int64_t GetCursor() const { return _cursor; }
    int64_t GetLowerBound() const { return _lower_bound; }
    MrcFastModeSync& GetPeers() { return _peers; }

private:
    Side& _side;
    const MrcSwarmHours& _hours;
    State _state = NOT_STARTED;
    std::atomic<bool> _running{true};
    int64_t _cursor = 0;
    int64_t _lower_bound = 0;
    int64_t _last_attempt = 0;
    int64_t _queried_cursor = 0; // the cursor the last query went out with
    bool _exhausted = false;     // since then a short list left the cursor where it was
    MrcFastModeSync _peers;

    void _AskTheCloud();
    void _WalkStep();
};
} // namespace jxq
