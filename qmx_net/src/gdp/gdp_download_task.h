#pragma once
// jxq::GdpDownloadTask: one item being assembled from 1024-byte pieces that up to 32 peers and the
// cloud send. From the first accepted piece on (Initialize) the whole item lives in one
// jxq::GdpDataInMem block, into which each piece is copied once. Every tick the task asks its
// peers for absent pieces in ranges of at most 65535 bytes, from the item's end down, each peer
// within its window; a probe after the requests tells it, by the echoed time, which requests a
// peer let drop. Pieces that come before the task is initialised are kept for pieces 0 to 15.
//
// Threads: every member takes the task's own lock; the task list's lock may be held while it is
// taken, never the reverse.
// On failure: a piece that does not lie where a piece of this item lies, with its length, is
// refused (false) and changes nothing; a block that cannot be allocated leaves the task
// uninitialised (Initialize answers false).
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/gdp/gdp_data_in_mem.h"
#include "qmx_net/src/gdp/gdp_resource_bitmap.h"
#include "qmx_net/src/gdp/gdp_resource_peer.h"
#include "qmx_net/src/gdp/gdp_task_info.h"
#include "qmx_net/src/seam/network_clock.h"

#include <array>
#include <map>
#include <memory>
#include <string>

namespace jxq
{
// How a task's requests leave: the layer's unicast send of a pull.
class GdpPullSender
{
public:
    virtual bool SendPull(const NetworkAddress& to, const GdpKey& key, uint32_t offset, uint16_t length,
                          const uint8_t* payload, uint16_t payload_length) = 0;

protected:
    ~GdpPullSender() = default;
};

using GdpScrambleKey = std::array<uint8_t, 8>;

struct GdpDownloadTaskStatus
{
    uint32_t Total = 0;
    uint32_t Downloaded = 0;
    uint32_t FirstMissing = 0; // -1 when none; filled for slot 2 only
};

enum GDP_TASK_STATE : uint8_t
{
    GDP_TASK_NEW = 0,
    GDP_TASK_ACCEPTED = 1,
    GDP_TASK_REJECTED = 2,
};

class GdpDownloadTask
{
public:
    static constexpr uint32_t MAX_PEERS = 32;
    static constexpr uint32_t EARLY_PIECES = 16;
    static constexpr uint32_t REQUEST_TIMEOUT_MS = 2000;
    static constexpr uint32_t ACK_GRACE_MS = 200;
    static constexpr uint32_t YOUNG_MS = 200; // while this young, pieces below 16 wait
    static constexpr uint32_t RANGE_MAX = 65535;

    // Without task information the options, swarm and times of the information are all 0.
    GdpDownloadTask(const GdpKey& key, uint32_t total, const GdpTaskInfo* info, NetworkClock& clock);
    ~GdpDownloadTask();
    GdpDownloadTask(const GdpDownloadTask&) = delete;
    GdpDownloadTask& operator=(const GdpDownloadTask&) = delete;

    bool Initialize(uint32_t header, uint32_t spare, uint32_t idle_timeout_ms);
    void AddPeer(const NetworkAddress& address);
    // A piece from a peer (the cloud's has an empty sender); true once the item is complete.
    bool OnData(int32_t offset, const uint8_t* data, int32_t length, const NetworkAddress& sender);
    // Item bytes from the cloud, in order, in chunks of any size.
    bool OnCloudData(int32_t offset, const uint8_t* data, int32_t length, const GdpScrambleKey& scramble);
    bool SetDataPiece(int32_t offset, const uint8_t* data, int32_t length);
    void OnTick(GdpPullSender& sender);
    bool CheckHash() const;
    // Hands the block out; the task is left uninitialised. Null when it was not initialised.
    GdpDataInMem* Detach();
    bool GetDataPiece(int32_t offset, int32_t length, std::string& out) const;
    uint32_t GetMissOffset() const;
    void GetDownloadStatus(GdpDownloadTaskStatus& status, bool with_missing) const;
    bool Finished() const;
    void ResetCloudData();

    const GdpTaskInfo& Info() const { return _info; }
    // Made for a request (with task information), not by a piece nobody asked for.
    bool WasRequested() const { return _requested; }
    const GdpKey& Key() const { return _info.Key; }
    uint32_t Total() const { return _total; }
    uint32_t Downloaded() const;
    bool IsInitialized() const;
    uint8_t GetState() const { return _state.load(); }
    void SetState(uint8_t state) { _state.store(state); }
    uint32_t LastData() const;
    uint32_t IdleTimeout() const;
    // Peers and requests, for the reports and the tests.
    uint32_t GetPeerCount() const;
    ResourcePeer GetPeer(uint32_t i) const;
    uint32_t GetOutstandingCount() const;
    bool HasEarlyPieces() const;

private:
    NetworkClock& _clock;
    mutable os::CriticalSection _lock;
    GdpTaskInfo _info;
    const bool _requested;
    GdpDataInMem* _block = nullptr;
    uint8_t* _bytes = nullptr; // into the block; null until initialised
    const uint32_t _total;
    const uint32_t _last_piece;
    uint32_t _downloaded = 0;
    // Made with the first early piece kept, dropped at initialisation.
    std::unique_ptr<uint8_t[]> _early;
    uint16_t _early_present = 0;
    GDP_ResourceBitmap _bitmap; // sized at initialisation
    const uint32_t _created;
    uint32_t _last_data;
    uint32_t _idle_timeout = 10000;
    std::atomic<uint8_t> _state{GDP_TASK_NEW};
    uint32_t _peer_count = 0;
    std::array<ResourcePeer, MAX_PEERS> _peers;
    std::map<uint32_t, GDP_PieceTask> _requests;
    std::array<uint8_t, 1024> _cloud_piece;
    uint16_t _cloud_fill = 0;
    uint32_t _cloud_next = 0;  // where the next cloud bytes should begin
    uint32_t _cloud_start = 0; // the item offset of the assembly buffer's first byte

    uint32_t _Now() const { return uint32_t(_clock.MonotonicMs()); }
    ResourcePeer* _FindPeer(const NetworkAddress& address);
    // The length a piece at this offset has in this item, 0 when no piece lies there.
    uint32_t _PieceLengthAt(int64_t offset) const;
    void _KeepEarly(int32_t offset, const uint8_t* data, int32_t length);
    void _ExpireRequests(uint32_t now);
    void _UpdateWindows();
    void _RequestPieces(GdpPullSender& sender, uint32_t now);
    void _HandCloudPiece(const GdpScrambleKey& scramble);
    // Takes the whole pieces from an aligned offset on straight from the cloud's bytes, under the
    // lock with nothing in the assembly buffer; answers the bytes taken (0: none could be).
    uint32_t _TakeCloudPieces(uint32_t at, const uint8_t* data, uint32_t length);
};

// Higher priority first; among equals the older task; a step of priority outweighs 100 s of age.
bool DownloadTaskPtr_Compare(const std::shared_ptr<GdpDownloadTask>& a,
                             const std::shared_ptr<GdpDownloadTask>& b);
} // namespace jxq
