// osn_term while a storage recycling runs, on a node of osn_init in a child process of its own:
// the teardown waits for the recycling to bring the node back, then stops everything.
#include "Nubo/core/os/progress_report.h"
#include "qmx_vyra/src/nodes/lib_api_system.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "tests/qmx_vyra/src/nodes/child_check.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
void TermDuringRecycling(const testing_support::TempFolder& temp)
{
    UseProcessOptions("-node");
    const std::string data = temp / "data";
    const osn_cstr dir = {uint32_t(data.size()), data.data()};
    CHILD_CHECK(osn_init(&dir, nullptr, nullptr, nullptr, false));
    os::ProgressReport report;
    report.Reset(1);
    std::atomic<bool> returned{false};
    std::thread recycling(
        [&]
        {
            osn_sys_recycle_storage(&report);
            returned.store(true);
        });
    while(osn::g_pQuorvelNode.load()) // the recycling hides the node first
        std::this_thread::yield();
    osn_term();
    CHILD_CHECK(report.progress == 1.0);
    CHILD_CHECK(osn::g_pQuorvelNode.load() == nullptr);
    CHILD_CHECK(osn::g_pNetCore.load() == nullptr);
    recycling.join();
    CHILD_CHECK(returned.load());
    CHILD_CHECK(osn::g_UserDependentApiReentry.load() == 0);
}
} // namespace

TEST(StorageRecycling, TermDuringRecyclingWaitsForItThenTearsDown)
{
    testing_support::TempFolder temp;
    RunInChild([&] { TermDuringRecycling(temp); });
}
