// The file exchange's reads over arbitrary entries: the input names the file's size, how its
// bytes arrive (stored whole, or as a download task the cloud announced with a length of the
// input's choosing and fed part of), the bytes, and the reads. Download never writes past the
// length asked rounded up to 1024, answers no more than that or than is left of the file, and
// Get answers the size with exactly that many bytes, or a code.
//
// Input: u32 size (little-endian), u8 mode (bit 0: cloud task), u16 entry length, u16 announced
// extra length, the entry's bytes, then reads of (u32 offset, u16 length) to the end.
#include "Nubo/core/rt/string.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_net/quiet_fabric.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/nfx/nfx.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"

#include <cstring>
#include <vector>

namespace
{
// Fields of the input in the host's byte order, little-endian on every platform we build.
template <typename T> uint32_t Field(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

struct Service
{
    fuzz::OneCore one{jxq::NETSVC_GDP | jxq::NETSVC_SMB};
    jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();
    jxq::NetFileX* nfx = one.core.GetNetFileX();

    Service() { fuzz::Check(nfx && nfx->Init(factory)); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t HEAD = 9;
    if(size < HEAD)
        return 0;
    static Service s;
    static uint32_t serial = 0;
    jxq::HashValue hash{}, key{};
    serial++;
    std::memcpy(hash.Bytes, &serial, sizeof(serial));
    const uint32_t file_size = Field<uint32_t>(data);
    const bool cloud = data[4] & 1;
    const uint32_t entry = std::min<uint32_t>(Field<uint16_t>(data + 5), uint32_t(size - HEAD));
    const uint32_t extra = Field<uint16_t>(data + 7);
    const uint8_t* bytes = data + HEAD;
    s.nfx->SetNetFileInfo(jxq::NetFileInfo::Create({}, hash, key, file_size, "fuzz"));
    jxq::GossipDataPropagation* gdp = s.one.core.GetGossipData();
    if(!cloud)
    {
        std::vector<char> stored(bytes, bytes + entry);
        s.nfx->Set(hash, stored);
    }
    else if(gdp->_Add_Cloud_DownloadTask(hash, jxq::NFX_HINT, jxq::NetFileX::NFX_REQUEST_OPTIONS,
                                         entry + extra))
        gdp->_OnRecv_Cloud_DataContent(hash, jxq::NFX_HINT, bytes, entry, 0);

    for(size_t at = HEAD + entry; at + 6 <= size; at += 6)
    {
        const uint64_t offset = Field<uint32_t>(data + at), length = Field<uint16_t>(data + at + 4);
        // Exactly the room the caller must give: a write past it is a heap overflow.
        std::vector<uint8_t> out((length + 1023) / 1024 * 1024 + 1);
        out.pop_back();
        const int64_t n = s.nfx->Download(hash, offset, length, out.data());
        // A slice of received pieces may give more than asked, never more than there is room for.
        fuzz::Check(n <= int64_t(out.size()));
        fuzz::Check(n <= 0 || uint64_t(n) <= uint64_t(file_size) - offset);
        fuzz::Check(n >= -1000);
    }
    rt::String whole;
    const int64_t n = s.nfx->Get(hash, whole);
    fuzz::Check(n <= 0 || (n == file_size && whole.GetLength() == file_size));
    fuzz::Check(n >= -1000);
    s.nfx->Cancel(hash);
    s.nfx->Delete(hash);
    return 0;
}
