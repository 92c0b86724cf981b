// A 256 MiB file from one contact to another over loopback: our download (offer, download record,
// the reserved temporary file, resume data, completion under its name) beside the tunnel module's
// bare transfer on the same path, a reader and a writer on plain files. Both run in a network
// namespace of their own when the process may make one.
#include "qmx_vyra/src/replica/peer_tunnels/peer_tunnels_core.h"
#include "tests/qmx_net/mlt/loopback_tunnel_pair.h"
#include "tests/qmx_vyra/src/replica/peer_tunnels/peer_world.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
// A whole multiple of MakeFile's 1 MiB chunk (256 of them), so the file written has exactly this
// length, which the bare transfer also passes as the size to fetch.
constexpr uint64_t FILE_SIZE = 256ull << 20;

// Returns the path so that a call can stand directly in an argument; the stream is flushed and
// closed on return, before the caller opens the file.
std::string MakeFile(const std::string& path)
{
    std::string chunk(1 << 20, '\0');
    for(size_t i = 0; i < chunk.size(); i++)
        chunk[i] = char(i * 2654435761u >> 11);
    std::ofstream out(path, std::ios::binary);
    for(uint64_t done = 0; done < FILE_SIZE; done += chunk.size())
        out << chunk;
    return path;
}

class PlainReader final : public jxq::MLT_OutgoingFileReader
{
public:
    explicit PlainReader(const std::string& path) : _fd(::open(path.c_str(), O_RDONLY)) {}
    ~PlainReader() override { ::close(_fd); }
    // Reads at the given offset without moving a shared file position. A failed read becomes 0,
    // and a short one returns the bytes it got.
    uint32_t Read(uint64_t offset, uint32_t length, uint8_t* buffer) override
    {
        const ssize_t got = ::pread(_fd, buffer, length, off_t(offset));
        return got < 0 ? 0 : uint32_t(got);
    }

private:
    int _fd;
};

class PlainWriter final : public jxq::MLT_IncomingFileWriter
{
public:
    explicit PlainWriter(const std::string& path)
        : _fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600))
    {
    }
    ~PlainWriter() override { ::close(_fd); }
    // Keeps a copy, so the caller's buffer need not outlive the call.
    bool SetControlData(const uint8_t* data, uint32_t length) override
    {
        _control.assign(reinterpret_cast<const char*>(data), length);
        return true;
    }
    // The pointer handed out aims into _control and holds only until the next SetControlData or
    // the writer's end. With nothing stored it gives null and length 0, still as success.
    bool GetControlData(const uint8_t** data, uint32_t* length) override
    {
        *data = _control.empty() ? nullptr : reinterpret_cast<const uint8_t*>(_control.data());
        *length = uint32_t(_control.size());
        return true;
    }
    // A short write counts as a failure, just as an error does.
    bool Write(uint64_t offset, uint8_t* data, uint32_t length) override
    {
        return ::pwrite(_fd, data, length, off_t(offset)) == ssize_t(length);
    }
    void FinalizeWrite() override {}
    // Must not delete the object: the writer is a local of the benchmark loop, which destroys it.
    void Release() override {}

private:
    int _fd;
    std::string _control;
};

void BM_PeerDownload(benchmark::State& state)
{
    peer_tunnels_test::PeerWorld world;
    if(!world.Started())
        return state.SkipWithError("the cores did not start");
    peer_tunnels_test::PeerUser &a = world[0], &b = world[1];
    auto [b_at_a, a_at_b] = world.Befriend(a, b);
    // Made and hashed before the loop, so neither is part of the measured time.
    const std::string offered = MakeFile(a.folder / "offered.bin");
    osn::FileHash hash;
    osn::FileMetadata metadata;
    if(!osn::PeerTunnelsCore::ComputeFileHash(offered.c_str(), hash, nullptr) ||
       !a.tunnels.AddFileSource(offered.c_str(), hash, "", metadata, b_at_a))
        return state.SkipWithError("the file could not be offered");
    for(auto _ : state)
    {
        // The metadata comes straight from a's AddFileSource through a local variable. Each side
        // names the other by its own contact: a offers to b_at_a, b fetches from a_at_b.
        b.tunnels.AddDownload(metadata, "fetched.bin", "", a_at_b, a.Device());
        b.tunnels.ControlDownload(hash, false);
        osn::FileRecord record;
        if(!testing_support::WaitUntil(
               [&] {
                   return b.tunnels.GetDownloadRecord(hash, record) &&
                          record.state == osn::DOWNLOAD_COMPLETED;
               },
               std::chrono::seconds(120)))
            return state.SkipWithError("the download did not complete");
        // Each round reuses the same hash and file name, so the record and the file are cleared,
        // untimed, before the next; a completed record left behind could end its wait at once.
        state.PauseTiming();
        b.tunnels.RemoveDownload(hash);
        ::unlink((b.tunnels.GetBaseDirectory() + "fetched.bin").c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * FILE_SIZE));
}

void BM_BareTunnelTransfer(benchmark::State& state)
{
    mlt_test::TunnelPair pair;
    if(!pair.Connected())
        return state.SkipWithError("the tunnel did not connect");
    testing_support::TempFolder folder;
    PlainReader reader(MakeFile(folder / "offered.bin"));
    pair.confirmations.file_reader = &reader;
    // Not a digest of the file, just a label: byte 0 stays 1 and byte 1 grows each round, giving
    // 1,0 then 1,1 then 1,2.
    jxq::MLT_TunnelEventHandler::FileHash hash{};
    hash.Bytes[0] = 1;
    uint64_t done = 0;
    for(auto _ : state)
    {
        // A new writer each round truncates the previous copy; its opening and closing fall within
        // the timed part.
        PlainWriter writer(folder / "fetched.bin");
        pair.B().StartFileDownload(pair.HandleOnB(), hash, FILE_SIZE, &writer, 0);
        // The count runs on across rounds, so the three waits ask for 1, 2 and 3.
        if(!pair.b_confirmations.Wait(++done))
            return state.SkipWithError("the transfer did not complete");
        hash.Bytes[1]++;
    }
    state.SetBytesProcessed(int64_t(state.iterations() * FILE_SIZE));
}

// Wall-clock time, since the benchmark's own thread spends the transfer waiting and its CPU time
// would miss the work.
BENCHMARK(BM_PeerDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BareTunnelTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
} // namespace
