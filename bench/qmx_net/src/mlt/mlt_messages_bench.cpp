// Messages and files between two cores over loopback against the transport's raw reliable rate on
// the same path: one-slice messages against bare packets of the same size (a message also costs the
// receiver's MessageAcknowledge and the assembly), 5 MiB messages against the same bytes as bare
// packets, and a 64 MiB file read from a real file by A and written into a real file by B (with its
// resume record beside it) against the same slices as bare packets from A to B, which B writes into
// a real file too, each at the system's receive buffer and at a large one, and each timed until B
// took in the last packet. Then the assembly of a 5 MiB message alone, against a buffer left
// unfilled, a memcpy per slice and a bitmap of the slices received.
#include "qmx_net/src/mlt/mlt_file_geometry.h"
#include "qmx_net/src/mlt/mlt_incoming_message.h"
#include "qmx_net/src/mlt/mlt_outgoing_message.h"
#include "qmx_net/src/mlt/mlt_queued_data_source.h"
#include "tests/qmx_net/mlt/arrival_watch.h"
#include "tests/qmx_net/mlt/file_endpoints.h"
#include "tests/qmx_net/mlt/loopback_tunnel_pair.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using jxq::MLT_FileGeometry;
using jxq::MLT_OutgoingMessage;
using mlt_test::TunnelPair;

// The tunnel-data header and a MessageData's id, length and slice index.
constexpr uint32_t MESSAGE_DATA_FIELDS = sizeof(jxq::MLT_Packet::PKT_TUNNEL_DATA_HEADER) + 12;
constexpr uint32_t SMALL = 1000;
constexpr uint32_t SMALL_ROUND = 2000;
constexpr uint32_t LARGE = 5u << 20;
constexpr uint32_t LARGE_SLICES = LARGE / MLT_OutgoingMessage::SLICE_SIZE;
// The tunnel-data header and a FileSlice's id and slice index.
constexpr uint32_t FILE_SLICE_FIELDS =
    sizeof(jxq::MLT_Packet::PKT_TUNNEL_DATA_HEADER) + sizeof(jxq::MLT_Packet::PKT_FILE_SLICE);
constexpr uint64_t FILE = 64u << 20;

// Rounds of `per_round` items of `round_bytes` in all: `queue` hands a round to a tunnel. A round
// is timed until B's tunnel took in its last new packet (the receiver holds the data), as the
// tunnel's goodput is, not until the sender hears of it, which takes an acknowledgement more; it
// then waits untimed until `confirmed` counts each item, so that the next round starts on an
// empty window ("confirmed_ms": from the round's start until then). A first round goes untimed
// while the window grows.
template <typename Queue>
void Rounds(benchmark::State& state, TunnelPair& pair, mlt_test::Confirmations& confirmed, uint32_t per_round,
            uint64_t round_bytes, Queue queue)
{
    using Clock = std::chrono::steady_clock;
    std::shared_ptr<jxq::MLT_Tunnel> receiver = pair.B()._FindTunnelFromHandle(pair.HandleOnB());
    if(!receiver)
        return state.SkipWithError("B holds no tunnel from A");
    uint64_t queued = 0;
    double confirmed_s = 0;
    // The seconds until B took in the round's last packet; 0 when the round failed.
    auto round = [&]
    {
        mlt_test::ArrivalWatch arrivals(*receiver);
        Clock::time_point start = Clock::now();
        if(!queue() || !confirmed.Wait(queued += per_round))
            return 0.0;
        confirmed_s += std::chrono::duration<double>(Clock::now() - start).count();
        return std::chrono::duration<double>(arrivals.Stop() - start).count();
    };
    const char* failed = "a round was not confirmed in time, or B took in none of it";
    if(round() <= 0)
        return state.SkipWithError(failed);
    confirmed_s = 0;
    for(auto _ : state)
    {
        double seconds = round();
        if(seconds <= 0)
            return state.SkipWithError(failed);
        state.SetIterationTime(seconds);
    }
    state.counters["confirmed_ms"] = confirmed_s / double(state.iterations()) * 1000;
    state.SetItemsProcessed(int64_t(state.iterations()) * per_round);
    state.SetBytesProcessed(int64_t(state.iterations() * round_bytes));
    state.SetLabel(pair.Where());
}

void Messages(benchmark::State& state, uint32_t length, uint32_t per_round)
{
    TunnelPair pair(int(state.range(0)));
    if(!pair.Connected())
        return state.SkipWithError("the tunnel did not connect");
    std::vector<uint8_t> body(length, 'm');
    Rounds(state, pair, pair.confirmations, per_round, uint64_t(per_round) * length,
           [&]
           {
               for(uint32_t i = 0; i < per_round; i++)
                   if(!pair.A().SendTunnelMessage(pair.handle, body.data(), length, nullptr, 1))
                       return false;
               return true;
           });
}

// Bare reliable packets carrying `payload` bytes each, as many wire bytes as a MessageData slice
// of that payload.
void RawPackets(benchmark::State& state, uint32_t payload, uint32_t per_round)
{
    TunnelPair pair(int(state.range(0)));
    if(!pair.Connected())
        return state.SkipWithError("the tunnel did not connect");
    pair.UseRawPackets(uint16_t(MESSAGE_DATA_FIELDS + payload));
    Rounds(state, pair, pair.confirmations, per_round, uint64_t(per_round) * payload,
           [&]
           {
               pair.SendRawPackets(per_round);
               return true;
           });
}

void OneSliceMessages_Quorvel(benchmark::State& s) { Messages(s, SMALL, SMALL_ROUND); }
void OneSliceMessages_RawReliable(benchmark::State& s) { RawPackets(s, SMALL, SMALL_ROUND); }
void FiveMiBMessages_Quorvel(benchmark::State& s) { Messages(s, LARGE, 1); }
void FiveMiBMessages_RawReliable(benchmark::State& s)
{
    RawPackets(s, MLT_OutgoingMessage::SLICE_SIZE, LARGE_SLICES);
}

// Writes a download into its file and keeps the resume record in a file beside it.
class DownloadFile : public jxq::MLT_IncomingFileWriter
{
public:
    explicit DownloadFile(const std::string& path)
        : _path(path), _fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600))
    {
    }
    ~DownloadFile() override
    {
        if(_fd >= 0)
            close(_fd);
        std::error_code ignored;
        std::filesystem::remove(_path, ignored);
        std::filesystem::remove(_path + ".resume", ignored);
    }
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    bool SetControlData(const uint8_t* data, uint32_t length) override
    {
        std::ofstream out(_path + ".resume", std::ios::binary | std::ios::trunc);
        return bool(out.write(reinterpret_cast<const char*>(data), length));
    }
    bool GetControlData(const uint8_t** data, uint32_t* length) override
    {
        *data = nullptr, *length = 0; // a new download each time
        return true;
    }
    bool Write(uint64_t offset, uint8_t* data, uint32_t length) override
    {
        return pwrite(_fd, data, length, off_t(offset)) == ssize_t(length);
    }
    void FinalizeWrite() override {}
    void Release() override {}

private:
    std::string _path;
    int _fd;
};

// B downloads A's file into a new file each round; A reads it from disk (the page cache, after the
// untimed round). Both cores run at the receive buffer of the argument "rcvbuf".
void File_Quorvel(benchmark::State& state)
{
    // The files outlive the cores, whose tunnels may still hold them.
    testing_support::TempFolder folder;
    mlt_test::FileReader reader(folder.Put("source", testing_support::Pattern(FILE)));
    std::vector<std::unique_ptr<DownloadFile>> writers;
    TunnelPair pair(int(state.range(0)));
    if(!pair.Connected())
        return state.SkipWithError("the tunnel did not connect");
    pair.confirmations.file_reader = &reader;
    jxq::MLT_TUNNEL_HANDLE on_b = pair.HandleOnB();
    Rounds(state, pair, pair.b_confirmations, 1, FILE,
           [&]
           {
               writers.push_back(
                   std::make_unique<DownloadFile>(folder / ("download-" + std::to_string(writers.size()))));
               jxq::MLT_TunnelEventHandler::FileHash hash{};
               hash.Bytes[0] = uint8_t(writers.size());
               return pair.B().StartFileDownload(on_b, hash, FILE, writers.back().get(), 1) !=
                      jxq::MLT_NO_FILE_DOWNLOAD;
           });
}

// B's end of the bare file packets: each one's slice bytes written into a new file each round, at
// the place of its count in the round, as a download writes a slice at its offset. Each file is
// removed when the next opens: the download's files stay until the end, but page cache is all
// either side touches in a round.
class RawFileSink : public jxq::MLT_QueuedDataSource
{
public:
    explicit RawFileSink(std::shared_ptr<jxq::MLT_Tunnel> tunnel) : _tunnel(std::move(tunnel))
    {
        _tunnel->_SetQueuedDataSource(this);
    }
    ~RawFileSink()
    {
        _tunnel->_SetQueuedDataSource(nullptr);
        _Close();
    }
    RawFileSink(const RawFileSink&) = delete;
    RawFileSink& operator=(const RawFileSink&) = delete;

    bool Open(const std::string& path)
    {
        os::CriticalSection::Holder hold(_tunnel->GetLock());
        _Close();
        _path = path;
        _fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        _slice = 0;
        return _fd >= 0;
    }

    void OnRecvData(uint8_t type, const uint8_t* data, uint16_t len) override
    {
        if(type != jxq::MLT_Packet::TDT_UNDEFINED || len < FILE_SLICE_FIELDS || _fd < 0)
            return;
        off_t at = off_t(_slice++ % SLICES) * MLT_FileGeometry::SLICE_SIZE;
        benchmark::DoNotOptimize(pwrite(_fd, data + FILE_SLICE_FIELDS, len - FILE_SLICE_FIELDS, at));
    }
    void SendQueued(jxq::MLT_Tunnel&) override {}
    bool OnSettled(uint32_t, uint32_t, bool) override { return false; }
    bool HasWork() const override { return false; }
    void OnPeerRestarted() override {}
    void OnTunnelClosed() override {}

    static constexpr uint32_t SLICES =
        uint32_t((FILE + MLT_FileGeometry::SLICE_SIZE - 1) / MLT_FileGeometry::SLICE_SIZE);

private:
    void _Close()
    {
        if(_fd < 0)
            return;
        close(_fd);
        std::error_code ignored;
        std::filesystem::remove(_path, ignored);
        _fd = -1;
    }

    std::shared_ptr<jxq::MLT_Tunnel> _tunnel;
    std::string _path;
    int _fd = -1;
    uint32_t _slice = 0;
};

// As many full slices as the file has (its last one is short: 256 bytes more on the wire), which
// B writes into a file.
void File_RawReliable(benchmark::State& state)
{
    testing_support::TempFolder folder;
    TunnelPair pair(int(state.range(0)));
    if(!pair.Connected())
        return state.SkipWithError("the tunnel did not connect");
    std::shared_ptr<jxq::MLT_Tunnel> on_b = pair.B()._FindTunnelFromHandle(pair.HandleOnB());
    if(!on_b)
        return state.SkipWithError("B holds no tunnel from A");
    RawFileSink sink(on_b);
    pair.UseRawPackets(uint16_t(FILE_SLICE_FIELDS + MLT_FileGeometry::SLICE_SIZE));
    uint32_t round = 0;
    Rounds(state, pair, pair.confirmations, RawFileSink::SLICES, FILE,
           [&]
           {
               if(!sink.Open(folder / ("download-" + std::to_string(round++))))
                   return false;
               pair.SendRawPackets(RawFileSink::SLICES);
               return true;
           });
}

std::vector<uint8_t> Source()
{
    std::vector<uint8_t> source(LARGE);
    for(uint32_t i = 0; i < LARGE; i++)
        source[i] = uint8_t(i * 7);
    return source;
}

// Slices in the order they mostly arrive: ascending.
void Assemble5MiB_Quorvel(benchmark::State& state)
{
    std::vector<uint8_t> source = Source();
    for(auto _ : state)
    {
        jxq::MLT_IncomingMessage message(256, LARGE);
        for(uint32_t i = 0; i < LARGE_SLICES; i++)
            message.OnRecvMessageSlice(i, source.data() + uint64_t(i) * MLT_OutgoingMessage::SLICE_SIZE,
                                       MLT_OutgoingMessage::SliceLength(LARGE, i));
        benchmark::DoNotOptimize(message.IsComplete());
        benchmark::DoNotOptimize(message.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * LARGE);
}

void Assemble5MiB_BufferMemcpy(benchmark::State& state)
{
    std::vector<uint8_t> source = Source();
    for(auto _ : state)
    {
        auto buffer = std::make_unique_for_overwrite<uint8_t[]>(LARGE);
        std::vector<bool> received(LARGE_SLICES);
        uint32_t count = 0;
        for(uint32_t i = 0; i < LARGE_SLICES; i++)
            if(!received[i])
            {
                std::memcpy(buffer.get() + uint64_t(i) * MLT_OutgoingMessage::SLICE_SIZE,
                            source.data() + uint64_t(i) * MLT_OutgoingMessage::SLICE_SIZE,
                            MLT_OutgoingMessage::SLICE_SIZE);
                received[i] = true;
                count++;
            }
        benchmark::DoNotOptimize(count == LARGE_SLICES);
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * LARGE);
}
} // namespace

// Both receive buffers, timed by the rounds themselves.
template <int ROUNDS> void Transfers(benchmark::internal::Benchmark* b)
{
    b->Apply(mlt_test::ReceiveBuffers)->UseManualTime()->Iterations(ROUNDS)->Unit(benchmark::kMillisecond);
}

BENCHMARK(OneSliceMessages_Quorvel)->Apply(Transfers<6>);
BENCHMARK(OneSliceMessages_RawReliable)->Apply(Transfers<6>);
BENCHMARK(FiveMiBMessages_Quorvel)->Apply(Transfers<6>);
BENCHMARK(FiveMiBMessages_RawReliable)->Apply(Transfers<6>);
BENCHMARK(File_Quorvel)->Apply(Transfers<3>);
BENCHMARK(File_RawReliable)->Apply(Transfers<3>);
BENCHMARK(Assemble5MiB_Quorvel)->Unit(benchmark::kMicrosecond);
BENCHMARK(Assemble5MiB_BufferMemcpy)->Unit(benchmark::kMicrosecond);
