// Another device's preferences document of 1 000 hidden addresses: LoadFrom into a new manager
// plus Save (which packs the document with LZMA into private slot 2) against nlohmann-json parsing
// and dumping the same document. LoadFrom alone and the pack alone are measured too, to show where
// the time goes.
#include "qmx_vyra/src/base/address_bytes.h"
#include "qmx_vyra/src/base/lzma.h"
#include "qmx_vyra/src/base/preference_manager.h"

#include "tests/qmx_vyra/src/base/fake_preference_host.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>

namespace
{
const std::string& Document()
{
    static const std::string text = []
    {
        std::mt19937 gen(11);
        nlohmann::json hidden = nlohmann::json::array();
        for(int i = 0; i < 1000; i++)
        {
            osn::AddressBytes a;
            for(uint8_t& b : a)
                b = uint8_t(gen());
            hidden.push_back(osn::AddressToBase32(a));
        }
        return nlohmann::json{{"addr_hide", hidden}, {"sticker", nlohmann::json::object()}}.dump();
    }();
    return text;
}

void Preferences_LoadFromSave(benchmark::State& state)
{
    for(auto _ : state)
    {
        vyra_testing::FakePreferenceHost host;
        osn::PreferenceManager prefs(host);
        benchmark::DoNotOptimize(prefs.LoadFrom(rt::String_Ref(Document()), false));
        benchmark::DoNotOptimize(prefs.Save());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * Document().size()));
}
BENCHMARK(Preferences_LoadFromSave)->Unit(benchmark::kMicrosecond);

void Preferences_LoadFrom(benchmark::State& state)
{
    for(auto _ : state)
    {
        vyra_testing::FakePreferenceHost host;
        osn::PreferenceManager prefs(host);
        benchmark::DoNotOptimize(prefs.LoadFrom(rt::String_Ref(Document()), false));
    }
    state.SetBytesProcessed(int64_t(state.iterations() * Document().size()));
}
BENCHMARK(Preferences_LoadFrom)->Unit(benchmark::kMicrosecond);

// The pack Save ends with, on the document's own text.
void Preferences_LzmaPack(benchmark::State& state)
{
    std::string packed;
    for(auto _ : state)
        benchmark::DoNotOptimize(osn::lzma::encode_with_length(Document().data(), Document().size(), packed));
    state.SetBytesProcessed(int64_t(state.iterations() * Document().size()));
}
BENCHMARK(Preferences_LzmaPack)->Unit(benchmark::kMicrosecond);

void Preferences_NlohmannParseDump(benchmark::State& state)
{
    for(auto _ : state)
    {
        const nlohmann::json parsed = nlohmann::json::parse(Document());
        benchmark::DoNotOptimize(parsed.dump());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * Document().size()));
}
BENCHMARK(Preferences_NlohmannParseDump)->Unit(benchmark::kMicrosecond);
} // namespace
