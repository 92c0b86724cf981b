#pragma once
// One core of the fabric started with gossip data (and so the file exchange), the recording cloud
// as its gossip layer's cloud client, and the file exchange initialised over a memory or a
// RocksDB store.
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/src/nfx/nfx_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace nfx_test
{
enum class Backing
{
    MEMORY,
    ROCKS,
};

inline std::string BackingName(const ::testing::TestParamInfo<Backing>& info)
{
    return info.param == Backing::MEMORY ? "Memory" : "Rocks";
}

struct NfxService : ::testing::TestWithParam<Backing>
{
    fabric::Fabric net{38};
    fabric::Host& a = net.AddHost({"10.0.0.1/24"});
    jxq::NetworkServiceCore& core = net.AddCore(a);
    Cloud cloud;
    std::unique_ptr<RocksNfxFactory> rocks;
    jxq::itfc::StorageFactory* memory = nullptr;
    jxq::NetFileX* nfx = nullptr;
    jxq::GossipDataPropagation* gdp = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(core.Start("a", 5000, {}, jxq::NETSVC_GDP | jxq::NETSVC_SMB));
        gdp = core.GetGossipData();
        nfx = core.GetNetFileX();
        ASSERT_NE(gdp, nullptr);
        ASSERT_NE(nfx, nullptr);
        gdp->SetCloudClient(&cloud);
        ASSERT_TRUE(nfx->Init(Factory()));
    }
    void TearDown() override
    {
        core.Stop(); // deletes the service and its store before the factories go
        if(memory)
            memory->Release();
    }
    // A new factory; the one before goes (a memory factory's stores outlive it).
    jxq::itfc::StorageFactory* Factory()
    {
        if(memory)
            memory->Release();
        if(GetParam() == Backing::ROCKS)
            return (rocks = std::make_unique<RocksNfxFactory>()).get();
        return memory = jxq::AllocateMemoryStorageFactory();
    }
    void Put(const File& f)
    {
        std::vector<char> bytes(f.stored.begin(), f.stored.end());
        nfx->Set(f.hash, bytes);
    }
    // Every byte of the file through Download, call after call from where the last one ended.
    std::string ReadAll(const File& f, uint64_t length)
    {
        std::string all, out(length + 1024, '\0');
        for(int64_t n; all.size() < f.plain.size(); all.append(out.data(), size_t(n)))
            if((n = nfx->Download(f.hash, all.size(), length, out.data())) <= 0)
                break;
        return all;
    }
};
} // namespace nfx_test
