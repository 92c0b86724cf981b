// The gossip layer with its own cloud client against the stand-in service: an item no peer has is
// fetched from the cloud into a gossip task, verified by its hash and handed to its slot.
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/netsvc_core.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/src/gdp/cloud_client_fixture.h"
#include "tests/qmx_net/src/gdp/gdp_store_slot.h"

namespace
{
TEST(GdpCloudLayer, AnItemNoPeerHasComesFromTheCloudIntoItsSlot)
{
    fabric::Fabric net{5};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    ASSERT_TRUE(core.Start("a", 5000, {}, jxq::NETSVC_HOB));
    gdp_test::CloudBlobService service;
    gdp_test::LastingStores stores;
    gdp_test::StoreSlot slot;
    jxq::GdpSettings settings;
    settings.cloud.stepped_timer = true;
    auto gdp = std::make_unique<jxq::GossipDataPropagation>(&core, 0, settings);
    gdp->SetOnDataCallback(0, &slot);
    gdp->Permissions(0).CloudDownload = true;
    ASSERT_TRUE(gdp->CloudClient_SetConfig(service.Config({"localhost"})));
    ASSERT_TRUE(gdp->CloudClient_Init(&stores));
    EXPECT_EQ(gdp->CloudClient_GenRootUrl(), service.Url("localhost", "/"));

    const std::string item = gdp_test::Item(700000, 3);
    const jxq::HashValue hash = gdp_test::HashOf(item);
    service.PutBlob("/hv/hash/" + jxq::CloudHex(hash) + "/blob", item);
    service.SetHeld(jxq::CloudHex(hash), 1);
    gdp->Request(0, &hash, 1, {0}, {0, 0, 255, 0});
    EXPECT_TRUE(gdp->CloudClient_HasDownloadTask(hash));

    jxq::CloudClient& cloud = gdp->GetCloudClient();
    for(int pass = 0; pass < 50 && slot.Get(hash).empty(); ++pass)
    {
        net.Run(100);
        cloud.RunPass();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while(cloud.Inspect().in_flight > 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
    }
    EXPECT_EQ(slot.Get(hash), item);
    EXPECT_EQ(gdp->Counters().cloud_bytes.load(), item.size());
    // The client's upload store answers through the layer: open and without the item, then closed.
    EXPECT_EQ(gdp->CloudClient_GetUploadTaskCount(), 0u);
    EXPECT_EQ(gdp->CloudClient_QueryUploadTask(hash, 0), -2);
    gdp->CloudClient_Term();
    EXPECT_EQ(gdp->CloudClient_QueryUploadTask(hash, 0), 0);
    gdp.reset();
}
} // namespace
