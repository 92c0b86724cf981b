#pragma once
// The cloud client's test fixture: one client against the stand-in service on a stepped clock,
// running each timer pass itself and waiting for the requests it started to end.
#include "qmx_net/src/gdp/gdp_cloud_client.h"
#include "qmx_net/src/gdp/gdp_cloud_text.h"
#include "simple/http/wall_clock.h"
#include "simple/logger.h"
#include "tests/qmx_net/fabric/manual_clock.h"
#include "tests/qmx_net/src/gdp/cloud_blob_service.h"
#include "tests/qmx_net/src/gdp/cloud_client_stand_ins.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gdp_test
{
class CloudClientTest : public ::testing::Test
{
protected:
    fabric::ManualClock clock;
    CloudBlobService service;
    StandInLayer layer;
    LastingStores stores;
    std::unique_ptr<jxq::CloudClient> client;

    void SetUp() override
    {
        // Every read of the HTTPS client's own clock lies an hour past the one before, so its
        // process-wide back-off of failing addresses never holds back a retry the schedule under
        // test starts.
        simple::_details::SetWallClock(&_HttpClientNow);
        if(std::getenv("CLOUD_TRACE"))
        {
            simple::SMP_HTTP::SingleInstance()->set_level(spdlog::level::trace);
            simple::CloudC::SingleInstance()->set_level(spdlog::level::trace);
        }
        Restart();
    }
    void TearDown() override
    {
        Shutdown();
        simple::_details::SetWallClock(nullptr);
    }

    void Restart(const std::vector<std::string>& hosts = {"localhost"})
    {
        Shutdown();
        jxq::CloudClientSettings settings;
        settings.stepped_timer = true;
        client = std::make_unique<jxq::CloudClient>(layer, clock, settings);
        ASSERT_TRUE(client->SetConfig(service.Config(hosts)));
        ASSERT_TRUE(client->Init(&stores));
        ASSERT_TRUE(client->Start());
    }
    void Shutdown()
    {
        if(!client)
            return;
        client->Stop();
        client->Term();
        client.reset();
    }

    // One pass, then waits for every request it started to end.
    void Pass()
    {
        client->RunPass();
        Settle();
    }
    void Settle()
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while(client->Inspect().in_flight > 0)
        {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "requests still in flight";
            std::this_thread::yield();
        }
    }
    // Steps the clock in passes of 100 ms for ms milliseconds.
    void Run(int64_t ms)
    {
        for(int64_t t = 0; t < ms; t += 100)
        {
            clock.Advance(100);
            Pass();
        }
    }

    // Passes of 100 ms until done answers true: the clock's elapsed time then, or -1 past limit_ms.
    template <typename F> int64_t RunUntil(F&& done, int64_t limit_ms)
    {
        for(int64_t t = 0; t <= limit_ms; t += 100)
        {
            if(done())
                return clock.Elapsed();
            clock.Advance(100);
            Pass();
        }
        return -1;
    }

    std::string Path(const char* base, const char* form, const jxq::HashValue& h) const
    {
        return std::string(base) + form + jxq::CloudHex(h) + "/blob";
    }
    // The keys each check asked about, in the order of the checks.
    std::vector<nlohmann::json> Checks() const
    {
        std::vector<nlohmann::json> out;
        for(const auto& seen : service.Requests("/stat/v1"))
        {
            const size_t at = seen.body.find("\r\n\r\n");
            const size_t end = seen.body.find("\r\n--", at);
            out.push_back(nlohmann::json::parse(seen.body.substr(at + 4, end - at - 4)));
        }
        return out;
    }

private:
    static std::chrono::system_clock::time_point _HttpClientNow()
    {
        static std::atomic<int64_t> hours{0};
        return std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50 + hours.fetch_add(1)));
    }
};
} // namespace gdp_test
