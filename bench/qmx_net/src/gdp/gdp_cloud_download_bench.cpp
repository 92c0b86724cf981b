// A 32 MiB item fetched from the cloud blob service (the tests' stand-in, over TLS on loopback):
// ours goes through the gossip layer's cloud client into a gossip task, from the request to the
// item handed to its slot (one existence check, then the download); the peer is libcurl fetching
// the same URL into memory. The table compares bytes per second.
#include "qmx_net/src/gdp/gdp_cloud_text.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/src/gdp/cloud_blob_service.h"
#include "tests/qmx_net/src/gdp/cloud_client_stand_ins.h"
#include "tests/support/curl_peer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace
{
constexpr uint32_t ITEM_SIZE = 32 << 20;

// Takes every assembled item and lets it go.
class CountingSlot : public jxq::GdpSlotHandler
{
public:
    std::atomic<uint64_t> bytes{0};
    bool OnDataAssembled(jxq::GdpDataInMem* block, const jxq::GdpHint&) override
    {
        {
            std::lock_guard<std::mutex> hold(_lock);
            bytes += block->Length;
        }
        _changed.notify_all();
        jxq::GdpDataInMem::Free(block);
        return true;
    }
    // Until more than `before` bytes came, or for at most the time given.
    void WaitPast(uint64_t before, std::chrono::microseconds most)
    {
        std::unique_lock<std::mutex> hold(_lock);
        _changed.wait_for(hold, most, [&] { return bytes != before; });
    }
    bool OnDataRecvUnfragmented(const jxq::HashValue&, const jxq::GdpHint&, const uint8_t*, uint32_t) override
    {
        return true;
    }
    uint64_t OnDataDiscovered(const jxq::HashValue&, const jxq::GdpHint&, const uint8_t*, uint32_t,
                              uint32_t) override
    {
        return jxq::GDP_DISCOVERED_ACCEPT;
    }
    jxq::GdpDataPage* OnDataRequested(const jxq::HashValue&, const jxq::GdpHint&, uint32_t) override
    {
        return nullptr;
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
};

gdp_test::CloudBlobService& Service()
{
    static gdp_test::CloudBlobService service;
    static const bool filled = []
    {
        service.PutAnyBlob(gdp_test::Pattern(ITEM_SIZE, 7));
        return true;
    }();
    (void)filled;
    return service;
}

void CloudDownload32MiB_Quorvel(benchmark::State& state)
{
    gdp_test::CloudBlobService& service = Service();
    fabric::Fabric net{3};
    net.tracing = false;
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    core.Start("a", 5000, {}, jxq::NETSVC_HOB);
    gdp_test::LastingStores stores;
    CountingSlot slot;
    jxq::GdpSettings settings;
    settings.cloud.stepped_timer = true;
    auto gdp = std::make_unique<jxq::GossipDataPropagation>(&core, 0, settings);
    gdp->SetOnDataCallback(0, &slot);
    gdp->Permissions(0).CloudDownload = true;
    gdp->CloudClient_SetConfig(service.Config({"localhost"}));
    gdp->CloudClient_Init(&stores);
    jxq::CloudClient& cloud = gdp->GetCloudClient();
    // Until the requests handed to the HTTPS client have ended, or the item came: a look at the
    // client is a job on the work thread the download runs on, so it looks once a millisecond.
    auto settle = [&](uint64_t before)
    {
        while(slot.bytes == before && cloud.Inspect().in_flight > 0)
            slot.WaitPast(before, std::chrono::milliseconds(1));
    };
    // Every item is a new hash the service holds; the bytes are the same, so the hash check is off.
    uint8_t n = 0;
    for(auto _ : state)
    {
        const jxq::HashValue hash = gdp_test::HashOf(++n);
        service.SetHeld(jxq::CloudHex(hash), 1);
        const uint64_t before = slot.bytes;
        gdp->Request(0, &hash, 1, {0}, {0, 0, 255, jxq::GDP_SKIP_HASH_CHECK});
        while(slot.bytes == before)
        {
            net.Run(100);
            cloud.RunPass();
            settle(before);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * ITEM_SIZE);
    gdp->CloudClient_Term();
}

void CloudDownload32MiB_Curl(benchmark::State& state)
{
    gdp_test::CloudBlobService& service = Service();
    testing_support::CurlPeer curl(service.Url("localhost", "/hv/hash/" + std::string(64, '0') + "/blob"));
    for(auto _ : state)
        if(!curl.Get())
            state.SkipWithError("curl failed");
    state.SetBytesProcessed(int64_t(curl.received));
}
} // namespace

BENCHMARK(CloudDownload32MiB_Quorvel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);
BENCHMARK(CloudDownload32MiB_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);
