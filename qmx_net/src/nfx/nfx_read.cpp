// NetFileX's reads: a part of a file, the whole file and a file's state.
#include "Nubo/core/ext/ipp/aes256_ecb.h"
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/nfx/nfx.h"
#include "qmx_net/src/swarm_broadcast.h"

#include <algorithm>

namespace jxq
{
namespace
{
constexpr uint64_t PAGE = itfc::KVStore::PAGE_SIZE;

uint64_t WholeBlocks(uint64_t n) { return n & ~uint64_t(ext::ipp::AES_BLOCK_SIZE - 1); }
uint64_t RoundUpToBlock(uint64_t n) { return WholeBlocks(n + ext::ipp::AES_BLOCK_SIZE - 1); }

// The thread's last page read (up to 256 KiB, enciphered), kept for its next read of the same page.
struct KeptPage
{
    uint64_t generation = 0; // the service's when it was read; 0 while none is kept
    HashValue hash{};
    uint32_t index = 0, total = 0;
    itfc::KVStoreKey bytes; // into buffer
    std::string buffer;
};

KeptPage& ThreadKeptPage()
{
    thread_local KeptPage page;
    return page;
}
} // namespace

itfc::KVStoreKey NetFileX::_Page(const HashValue& file_hash, uint32_t index, uint32_t& total)
{
    // Taken before the read: a change during the read leaves the page under the older generation.
    const uint64_t generation = _generation.load(std::memory_order_acquire);
    KeptPage& kept = ThreadKeptPage();
    if(kept.generation != generation || kept.index != index || kept.hash != file_hash)
    {
        kept.generation = 0;
        const StorePtr store = _Store();
        const itfc::KVStoreKey page =
            store ? store->GetPaged(itfc::KVStoreKey::Of(file_hash), index, kept.buffer, &kept.total)
                  : itfc::KVStoreKey();
        if(page.IsEmpty())
            return page;
        kept.bytes = page;
        kept.hash = file_hash;
        kept.index = index;
        kept.generation = generation;
    }
    total = kept.total;
    return kept.bytes;
}

void NetFileX::_Request(const NetFileInfo& info)
{
    GossipDataPropagation* gdp = _core->GetGossipData();
    if(!gdp)
        return;
    SwarmBroadcast* smb = _core->_GetSwarmBroadcast();
    const uint32_t swarm_id = smb ? smb->GetSwarmIdFromAddress(info.Swarm()) : 0;
    gdp->Request(swarm_id, &info.FileHash(), 1, NFX_HINT, NFX_REQUEST_OPTIONS, &info.Text());
}

int64_t NetFileX::Download(const HashValue& file_hash, uint64_t offset, uint64_t length, void* out)
{
    if(offset % NFX_READ_ALIGN)
        return NFX_OFFSET_UNALIGNED;
    const std::shared_ptr<const NetFileInfo> info = _Info(file_hash);
    if(!info)
        return NFX_NO_INFO;
    if(offset >= info->Size())
        return NFX_OFFSET_PAST_END;
    uint32_t total = 0;
    const itfc::KVStoreKey page = _Page(file_hash, uint32_t(offset / PAGE), total);
    if(page.IsEmpty() || page.Size == 0)
        return _DownloadUnfinished(*info, offset, length, out);
    const uint64_t in_page = offset % PAGE;
    // A page shorter than its entry's length says is as wrong as a wrong length.
    if(total != info->StoredSize() || in_page >= page.Size)
        return NFX_STORED_MISMATCH;
    const uint64_t n = std::min({uint64_t(info->Size()) - offset, length, page.Size - in_page});
    const uint64_t deciphered = RoundUpToBlock(n);
    if(in_page + deciphered > page.Size ||
       !ext::ipp::Aes256EcbDecrypt(info->Key(), page.Data + in_page, out, uint32_t(deciphered)))
        return NFX_STORED_MISMATCH;
    return int64_t(n);
}

int64_t NetFileX::_DownloadUnfinished(const NetFileInfo& info, uint64_t offset, uint64_t length, void* out)
{
    GossipDataPropagation* gdp = _core->GetGossipData();
    std::string slice;
    if(gdp && gdp->TryGetUnfinishedSlice(info.FileHash(), NFX_HINT, offset, length, slice))
    {
        // Only whole blocks decipher; a correct file gives nothing else, as its pieces and its
        // length are multiples of 16.
        const uint64_t blocks = WholeBlocks(slice.size());
        if(blocks && ext::ipp::Aes256EcbDecrypt(info.Key(), slice.data(), out, uint32_t(blocks)))
            return int64_t(std::min<uint64_t>(blocks, info.Size() - offset));
    }
    _Request(info);
    return 0;
}

int64_t NetFileX::Get(const HashValue& file_hash, rt::String& out)
{
    const std::shared_ptr<const NetFileInfo> info = _Info(file_hash);
    if(!info)
        return NFX_NO_INFO;
    const StorePtr store = _Store();
    std::string buffer;
    const itfc::KVStoreKey entry =
        store ? store->LoadAllPages(itfc::KVStoreKey::Of(file_hash), buffer) : itfc::KVStoreKey();
    if(entry.IsEmpty() || entry.Size == 0)
    {
        _Request(*info);
        return 0;
    }
    if(entry.Size != info->StoredSize())
        return NFX_STORED_MISMATCH;
    if(!out.SetLength(entry.Size) ||
       !ext::ipp::Aes256EcbDecrypt(info->Key(), entry.Data, out.Begin(), entry.Size))
        return NFX_STORED_MISMATCH;
    out.SetLength(info->Size());
    return info->Size();
}

int64_t NetFileX::State(const HashValue& file_hash)
{
    uint32_t total = 0;
    if(!_Page(file_hash, 0, total).IsEmpty())
        return 1000;
    GossipDataPropagation* gdp = _core->GetGossipData();
    GdpDownloadTaskStatus status;
    if(!gdp || !gdp->QueryDownloadTask(file_hash, NFX_HINT, status))
        return -1;
    return status.Total ? int64_t(uint64_t(status.Downloaded) * 1000 / status.Total) : 0;
}
} // namespace jxq
