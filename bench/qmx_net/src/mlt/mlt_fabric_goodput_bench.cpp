// Reliable goodput of one tunnel on the datagram fabric: 64 MiB in message-slice-sized packets
// over a 20 ms round trip, with 0, 1, 5 and 10 % of the datagrams lost each way. The loss-free run
// is the peer of the lossy ones: the goodput counters are in fabric (simulated) time, and each
// lossy run also shows its share of the loss-free goodput, when that run came first.
// The wall time is the simulation's own cost.
#include "tests/qmx_net/mlt/bulk_source.h"
#include "tests/qmx_net/mlt/tunnel_fabric.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr uint64_t TOTAL = 64ull << 20;
constexpr uint16_t PACKET = 1289; // a slice's 1280 bytes behind the tunnel-data header and more
constexpr uint32_t PAYLOAD = 1280;
constexpr uint32_t GIVE_UP_MS = 3'600'000;

double loss_free_goodput = 0; // MiB per fabric second of the run with no loss

// Fabric milliseconds to move TOTAL; 0 when the transfer did not finish.
int64_t Transfer(uint32_t loss_percent)
{
    mlt_test::TunnelFabric f(uint64_t(loss_percent) + 1);
    if(!f.start_ok || !f.ConnectDirect())
        return 0;
    f.net.tracing = false;
    fabric::LinkSettings link;
    link.delay_ms = 10;
    link.loss = loss_percent / 100.0;
    f.net.Link(f.a, f.b) = link;
    f.net.Link(f.b, f.a) = link;
    mlt_test::BulkSource source(uint32_t((TOTAL + PAYLOAD - 1) / PAYLOAD), PACKET);
    int64_t start = f.net.Clock().Elapsed();
    {
        os::CriticalSection::Holder hold(f.ta->GetLock());
        f.ta->_SetQueuedDataSource(&source);
        f.ta->_SendQueuedData();
    }
    bool done = false;
    while(!done && f.net.Clock().Elapsed() - start < GIVE_UP_MS)
    {
        f.net.Run(100);
        os::CriticalSection::Holder hold(f.ta->GetLock());
        done = source.Done();
    }
    os::CriticalSection::Holder hold(f.ta->GetLock());
    f.ta->_SetQueuedDataSource(nullptr);
    return done ? f.net.Clock().Elapsed() - start : 0;
}

void Goodput_Quorvel(benchmark::State& state)
{
    uint32_t loss = uint32_t(state.range(0));
    int64_t ms = 0;
    for(auto _ : state)
        if((ms = Transfer(loss)) == 0)
            return state.SkipWithError("the transfer did not finish");
    double goodput = double(TOTAL) / double(1 << 20) / (double(ms) / 1000);
    state.counters["fabric_s"] = double(ms) / 1000;
    state.counters["MiB/fabric_s"] = goodput;
    if(loss == 0)
        loss_free_goodput = goodput;
    else if(loss_free_goodput > 0)
        state.counters["of_loss_free"] = goodput / loss_free_goodput;
}
} // namespace

BENCHMARK(Goodput_Quorvel)->Arg(0)->Arg(1)->Arg(5)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);
