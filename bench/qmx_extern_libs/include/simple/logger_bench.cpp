// A warning on a channel at level off, as every call site of the system makes it, against the same
// call on an spdlog logger at level off that the caller holds.
#include "simple/logger.h"

#include <benchmark/benchmark.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include <memory>
#include <string>

namespace
{
const std::string HOST = "cloud.example.net";
const int CODE = 0x3003;

void LogWarnLevelOff_Quorvel(benchmark::State& state)
{
    for(auto _ : state)
        simple::SMP_HTTP::Warn("{} failed in handshake: {}, caused by: {}", "conn#7", HOST, CODE);
    state.SetItemsProcessed(state.iterations());
}

void LogWarnLevelOff_Spdlog(benchmark::State& state)
{
    auto logger = std::make_shared<spdlog::logger>(
        "peer", std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::automatic));
    logger->set_level(spdlog::level::off);
    for(auto _ : state)
        logger->warn("{} failed in handshake: {}, caused by: {}", "conn#7", HOST, CODE);
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK(LogWarnLevelOff_Quorvel);
BENCHMARK(LogWarnLevelOff_Spdlog);
BENCHMARK(LogWarnLevelOff_Quorvel)->Threads(8)->UseRealTime();
BENCHMARK(LogWarnLevelOff_Spdlog)->Threads(8)->UseRealTime();
