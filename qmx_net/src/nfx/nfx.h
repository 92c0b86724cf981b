#pragma once
// jxq::NetFileX: the file exchange. It fetches files by hash through slot 2 of the gossip data
// layer, whose cloud client starts each fetch and whose swarm peers help to fill it, and keeps
// them enciphered in a paged store taken from the node's storage factory, one entry per file
// under its 32-byte hash. A file is deciphered (AES-256-ECB under its info's key) only as it is
// read, a page at a time, so a streaming reader fetches a chunk without loading the whole file.
//
// Files are known through their jxq::NetFileInfo (SetNetFileInfo), which stays for the life of
// the service. The service serves no file to peers and takes no file a peer pushes unasked: its
// files are assembled by download tasks the cloud client made, or handed in with Set.
//
// Threads: any number at once. The lock covers the file table and the store pointer only; store
// reads and writes run outside it on a reference that keeps a store released by Term alive until
// the last read on it ends. Each thread deciphers through its own page buffer and cipher context,
// and keeps the last page it read for its next read of the same page (a streaming reader takes a
// page in many small steps): every change of the store or of its entries through the service
// starts a new generation, and a page kept under an older one is read again.
// On failure: the read calls answer the codes below; nothing is retried here: a file that never
// arrives keeps its persistent request in the gossip layer until Cancel. Without Init, or after
// Term, there is no store: reads answer as if nothing were stored, writes do nothing.
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/gdp/gdp_slot.h"
#include "qmx_net/src/nfx/net_file_info.h"
#include "qmx_net/src/storage/kv_store_interface.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace rt
{
class String;
}

namespace jxq
{
class NetworkServiceCore;
namespace itfc
{
class StorageFactory;
}

class NetFileX final : public GdpSlotHandler
{
public:
    static constexpr int64_t NFX_OFFSET_UNALIGNED = -997; // offset not a multiple of 1024
    static constexpr int64_t NFX_STORED_MISMATCH = -998;  // stored length is not the size rounded to 16
    static constexpr int64_t NFX_NO_INFO = -999;          // no info for the hash
    static constexpr int64_t NFX_OFFSET_PAST_END = -1000; // offset not below the size
    static constexpr uint32_t NFX_READ_ALIGN = 1024;
    static constexpr uint32_t NFX_FILE_MAX = 0x2000000; // 32 MiB, by peer and by cloud
    static constexpr GdpOptions NFX_REQUEST_OPTIONS{NFX_FILE_MAX, 0, 255, GDP_PERSISTENT};

    explicit NetFileX(NetworkServiceCore* core);
    ~NetFileX();
    NetFileX(const NetFileX&) = delete;
    NetFileX& operator=(const NetFileX&) = delete;

    // Takes a new store (releasing the one before) and takes slot 2 of the gossip layer with its
    // permissions; false, and Term, when the factory gives no store.
    bool Init(itfc::StorageFactory* factory);
    void Term();
    // Replaces an earlier info of the same hash; true.
    bool SetNetFileInfo(std::shared_ptr<const NetFileInfo> info);

    // Plain bytes of the file from offset (a multiple of 1024) into out, which has room for length
    // rounded up to 1024: n > 0 bytes read, stopping at the end of a stored page; 0 when they are
    // not here yet (the file is requested); or one of the codes above.
    int64_t Download(const HashValue& file_hash, uint64_t offset, uint64_t length, void* out);
    // The whole plain file: its size, 0 when it is not stored yet (the file is requested), or a code.
    int64_t Get(const HashValue& file_hash, rt::String& out);
    // 1000 when stored; else the gossip download's progress in per mille; 0 while only the cloud
    // fetches it; -1 when nobody fetches it.
    int64_t State(const HashValue& file_hash);
    // Stores the enciphered bytes as the file when nothing is stored under the hash.
    void Set(const HashValue& file_hash, std::vector<char>& data);
    bool Cancel(const HashValue& file_hash);
    void Delete(const HashValue& file_hash);
    // Deletes every entry whose key is 32 bytes long, that is every file.
    void EmptyStorage();

    // Slot 2's handler: assembled files are stored; every other offer is declined.
    bool OnDataAssembled(GdpDataInMem* block, const GdpHint& hint) override;
    bool OnDataRecvUnfragmented(const HashValue& hash, const GdpHint& hint, const uint8_t* data,
                                uint32_t length) override;
    uint64_t OnDataDiscovered(const HashValue& hash, const GdpHint& hint, const uint8_t* first,
                              uint32_t length, uint32_t total) override;
    GdpDataPage* OnDataRequested(const HashValue& hash, const GdpHint& hint, uint32_t index) override;

private:
    using StorePtr = std::shared_ptr<itfc::KVStore>;

    NetworkServiceCore* const _core;
    mutable os::CriticalSection _lock;
    StorePtr _store;
    std::unordered_map<HashValue, std::shared_ptr<const NetFileInfo>> _files;
    bool _registered = false;
    std::atomic<uint64_t> _generation{_NewGeneration()};

    // Unique in the process, so a page kept for one service is never taken for another's.
    static uint64_t _NewGeneration();
    // After each change of the store or its entries.
    void _Changed() { _generation.store(_NewGeneration(), std::memory_order_release); }
    // The page of the entry through the thread's kept page; empty when not stored.
    itfc::KVStoreKey _Page(const HashValue& file_hash, uint32_t index, uint32_t& total);

    std::shared_ptr<const NetFileInfo> _Info(const HashValue& file_hash) const;
    StorePtr _Store() const;
    void _Request(const NetFileInfo& info);
    int64_t _DownloadUnfinished(const NetFileInfo& info, uint64_t offset, uint64_t length, void* out);
};
} // namespace jxq
