// A six-term text (directory, '/', name, '.', number, suffix) composed into an owning string, as
// log lines and paths are, against the peers' ways of doing the same. Fresh: a new string each
// time. Reused: the text replaces the content of a string that keeps its buffer.
#include "Nubo/core/rt/string.h"

#include <absl/strings/str_cat.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <iterator>
#include <string>

namespace
{
// With NAME and a four-digit serial the result is 50 characters, as in
// /var/lib/quorvel/data/swarm/nodeid_backup.1000.log. That is beyond the inline storage of the
// usual std::string implementations, so each fresh one must allocate.
const char* const DIRECTORY = "/var/lib/quorvel/data/swarm";
const char* const NAME = "nodeid_backup";

void ConcatFresh_Quorvel(benchmark::State& state)
{
    // The fixed parts are built before the loop, so only composing the path is timed.
    rt::String directory(DIRECTORY);
    rt::String_Ref name(NAME);
    // Counting up changes the text every round, so the number has to be formatted anew each time.
    int serial = 1000;
    for(auto _ : state)
    {
        // Declared inside the loop so that creating and destroying the string count towards the
        // time.
        rt::String path;
        path = directory + '/' + name + '.' + serial++ + ".log";
        benchmark::DoNotOptimize(path.Begin());
    }
}

void ConcatFresh_StdString(benchmark::State& state)
{
    std::string directory(DIRECTORY), name(NAME);
    int serial = 1000;
    for(auto _ : state)
    {
        // The first + makes a new string and the later ones append to that temporary, which may
        // have to grow on the way; to_string adds a temporary of its own.
        std::string path = directory + '/' + name + '.' + std::to_string(serial++) + ".log";
        benchmark::DoNotOptimize(path.data());
    }
}

void ConcatFresh_Fmt(benchmark::State& state)
{
    std::string directory(DIRECTORY), name(NAME);
    int serial = 1000;
    for(auto _ : state)
    {
        std::string path = fmt::format("{}/{}.{}.log", directory, name, serial++);
        benchmark::DoNotOptimize(path.data());
    }
}

void ConcatFresh_AbslStrCat(benchmark::State& state)
{
    std::string directory(DIRECTORY), name(NAME);
    int serial = 1000;
    for(auto _ : state)
    {
        // The separators are one-character strings because StrCat refuses a plain char. It adds up
        // the lengths of all the pieces first and so allocates the result once.
        std::string path = absl::StrCat(directory, "/", name, ".", serial++, ".log");
        benchmark::DoNotOptimize(path.data());
    }
}

void ConcatReused_Quorvel(benchmark::State& state)
{
    // path lives outside the loop, so its buffer can serve every round.
    rt::String directory(DIRECTORY), path;
    rt::String_Ref name(NAME);
    int serial = 1000;
    for(auto _ : state)
    {
        // Needed because the next line appends: without it the path would grow by another 50
        // characters or so each round.
        path.SetLength(0);
        path += directory + '/' + name + '.' + serial++ + ".log";
        benchmark::DoNotOptimize(path.Begin());
    }
}

void ConcatReused_StdString(benchmark::State& state)
{
    std::string directory(DIRECTORY), name(NAME), path;
    int serial = 1000;
    for(auto _ : state)
    {
        // clear drops the text but in practice keeps the capacity, so later rounds need no
        // allocation for path itself.
        path.clear();
        ((((path += directory) += '/') += name) += '.') += std::to_string(serial++);
        path += ".log";
        benchmark::DoNotOptimize(path.data());
    }
}

void ConcatReused_Fmt(benchmark::State& state)
{
    std::string directory(DIRECTORY), name(NAME), path;
    int serial = 1000;
    for(auto _ : state)
    {
        path.clear();
        // The back inserter appends straight to path, avoiding the separate result string that
        // fmt::format returns.
        fmt::format_to(std::back_inserter(path), "{}/{}.{}.log", directory, name, serial++);
        benchmark::DoNotOptimize(path.data());
    }
}

void ConcatReused_AbslStrAppend(benchmark::State& state)
{
    std::string directory(DIRECTORY), name(NAME), path;
    int serial = 1000;
    for(auto _ : state)
    {
        path.clear();
        // StrAppend requires that no argument refers into the destination; directory and name are
        // separate strings, so that holds.
        absl::StrAppend(&path, directory, "/", name, ".", serial++, ".log");
        benchmark::DoNotOptimize(path.data());
    }
}
} // namespace

BENCHMARK(ConcatFresh_Quorvel);
BENCHMARK(ConcatFresh_StdString);
BENCHMARK(ConcatFresh_Fmt);
BENCHMARK(ConcatFresh_AbslStrCat);
BENCHMARK(ConcatReused_Quorvel);
BENCHMARK(ConcatReused_StdString);
BENCHMARK(ConcatReused_Fmt);
BENCHMARK(ConcatReused_AbslStrAppend);
