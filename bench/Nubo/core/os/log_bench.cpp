// Log lines per second from eight threads into a log file, against spdlog's thread-safe file sink
// flushed on every line as ours is.
#include "Nubo/core/os/log.h"

#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "tests/support/temp_folder.h"

#include <string>

namespace
{
const char* LINE = "[NET]: peer 203.0.113.7:4433 joined swarm 5f3c9a, 12 peers now";

// A temporary folder for both log files, removed at exit.
const std::string& Folder()
{
    static const testing_support::TempFolder folder;
    return folder.path;
}

void Log_Quorvel(benchmark::State& state)
{
    if(state.thread_index() == 0)
        os::SetLogFile((Folder() + "/quorvel.log").c_str(), false);
    for(auto _ : state)
        os::LogWrite(LINE, __FILE__, __LINE__, __func__, os::LOG_FILE | os::LOG_NORMAL);
    state.SetItemsProcessed(state.iterations());
}

void Log_Spdlog(benchmark::State& state)
{
    static auto logger = []
    {
        auto l = spdlog::basic_logger_mt("bench", Folder() + "/spdlog.log", true);
        l->set_pattern("%v");
        l->flush_on(spdlog::level::trace);
        return l;
    }();
    for(auto _ : state)
        logger->info(LINE);
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK(Log_Quorvel)->Threads(8)->UseRealTime();
BENCHMARK(Log_Spdlog)->Threads(8)->UseRealTime();
