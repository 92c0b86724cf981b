// Arbitrary tunnel data into a connected tunnel, as its peer could send it once deciphered: every
// type with any length and any serial, ack and BatchAck fields; the tunnel must neither crash nor
// break its window bookkeeping. The tunnel serves every file asked of it and keeps one download
// from its peer going (the first one has id 256), so file requests, slices, rejects,
// acknowledgements and cancels reach both sides of the file queue.
#include "fuzz/fuzz_check.h"
#include "tests/qmx_net/mlt/tunnel_fabric.h"

#include <algorithm>
#include <cstring>

namespace
{
// Files of zeros up to a limit; reads past it fail.
class ZeroReader : public jxq::MLT_OutgoingFileReader
{
public:
    explicit ZeroReader(uint64_t limit) : _limit(limit) {}
    uint32_t Read(uint64_t offset, uint32_t length, uint8_t* buffer) override
    {
        if(offset + length > _limit)
            return 0;
        std::memset(buffer, 0, length);
        return length;
    }

private:
    uint64_t _limit;
};

// Takes every write; keeps the resume record in memory.
class MemoryWriter : public jxq::MLT_IncomingFileWriter
{
public:
    bool SetControlData(const uint8_t* data, uint32_t length) override
    {
        _length = std::min<uint32_t>(length, sizeof(_record));
        std::memcpy(_record, data, _length);
        return true;
    }
    bool GetControlData(const uint8_t** data, uint32_t* length) override
    {
        *data = _length ? _record : nullptr;
        *length = _length;
        return true;
    }
    bool Write(uint64_t, uint8_t*, uint32_t) override { return true; }
    void FinalizeWrite() override {}
    void Release() override { _length = 0; }

private:
    uint8_t _record[16] = {};
    uint32_t _length = 0;
};

// The fuzzed requests' blocks stay small; A serves B's own download in full.
ZeroReader small_files(1 << 20), any_file(~uint64_t(0));
MemoryWriter writer;
uint32_t download = 0;

mlt_test::TunnelFabric* MakeFabric()
{
    auto* f = new mlt_test::TunnelFabric(7);
    f->net.tracing = false;
    fuzz::Check(f->start_ok && f->ConnectDirect());
    f->eb.file_reader = &small_files;
    f->ea.file_reader = &any_file;
    return f;
}

// A download of three blocks and a bit, queued again once the last one ended.
void KeepDownloading(jxq::MLT_Tunnel& tunnel)
{
    jxq::MLT_FileDownloadStatus status;
    if(download && tunnel.GetDownloadStatus(download, status))
        return;
    download = tunnel.QueueFileDownload({}, 3 * jxq::MLT_Packet::PKT_FILE_REQUEST_BLOCK::fileBlockSize + 5,
                                        &writer, 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Lives as long as the fuzzer: destroyed at exit, its cores would log after the log has gone.
    static mlt_test::TunnelFabric* f = MakeFabric();
    if(size > jxq::MLT_Packet::PLAIN_BODY_MAX)
        return 0;
    {
        os::CriticalSection::Holder hold(f->tb->GetLock());
        KeepDownloading(*f->tb);
        f->tb->_OnRecvTunnelData(data, uint16_t(size));
        fuzz::Check(f->tb->GetNextSerial() - f->tb->GetWindowBase() <= jxq::MLT_Tunnel::WINDOW_SLOTS);
        fuzz::Check(f->tb->GetCongestionWindow() >= 2 &&
                    f->tb->GetCongestionWindow() <= jxq::MLT_Tunnel::WINDOW_SLOTS);
        fuzz::Check(f->tb->GetHighestReceived() - f->tb->GetRecvWindowStart() <=
                    jxq::MLT_Tunnel::WINDOW_SLOTS);
    }
    f->net.Run(50);
    // A closing packet ends the tunnel; the next input finds it awake again.
    f->tb->Awaken();
    return 0;
}
