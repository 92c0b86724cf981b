// JSON reading throughput (bytes per second in the results) on generated texts of about 64 kB
// shaped like the node's traffic: answers made of many small objects, events with nested arrays,
// and long message strings full of escapes. Every reader visits every value of the text once:
// ours walks members and elements where they lie, simdjson's on-demand parser iterates every
// field and element, RapidJSON's SAX reader hands every value to a handler. The peers also check
// each number and string against the grammar and RapidJSON unescapes every string into a buffer:
// they do more work.
#include "Nubo/core/rt/json.h"

#include <benchmark/benchmark.h>
#include <rapidjson/reader.h>
#include <simdjson.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace
{
constexpr size_t TEXT_SIZE = 64 * 1024;

enum Shape : int64_t
{
    SMALL_OBJECTS = 0,
    NESTED_ARRAYS = 1,
    ESCAPED_STRINGS = 2,
};

// Pieces joined by appending: GCC 12 wrongly flags chains of `+` on short texts as overlapping
// copies (-Wrestrict) at -O3.
std::string Joined(std::initializer_list<std::string_view> pieces)
{
    std::string s;
    for(std::string_view piece : pieces)
        s.append(piece);
    return s;
}

std::string Item(int64_t shape, int i)
{
    std::string n = std::to_string(i);
    switch(shape)
    {
    case SMALL_OBJECTS:
        return Joined(
            {R"({"uid":"c)", n, R"(m4x7p1q8r3","seq":)", n, R"(,"ok":true,"rtt":12.)", n, R"(,"via":null})"});
    case NESTED_ARRAYS:
        return Joined({R"({"ev":"swarm","at":)", n, R"(,"peers":[[1,"10.0.0.)", n, R"("],[2,[3,4,[5,)", n,
                       R"(]]],[]],"hops":[[0,1],[1,2]]})"});
    default:
        return Joined({R"(")", std::string(300, 'a'), R"(\"quoted\" line\nnext\tcol \\ \u00e9\u4e2d )", n,
                       std::string(300, 'z'), R"(")"});
    }
}

const std::string& Text(int64_t shape)
{
    static std::string texts[3];
    std::string& text = texts[shape];
    if(text.empty())
    {
        text = R"({"code":0,"items":[)";
        for(int i = 0; text.size() < TEXT_SIZE; i++)
        {
            if(i)
                text += ',';
            text += Item(shape, i);
        }
        text += "]}";
    }
    return text;
}

void Shapes(benchmark::internal::Benchmark* b)
{
    for(int64_t shape : {SMALL_OBJECTS, NESTED_ARRAYS, ESCAPED_STRINGS})
        b->Arg(shape);
}

template <typename WALK> void Throughput(benchmark::State& state, WALK walk)
{
    const std::string& text = Text(state.range(0));
    uint64_t values = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(values = walk(text));
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
    state.SetLabel(std::to_string(values) + " values");
}

uint64_t NuboWalk(const rt::String_Ref& value)
{
    if(value.IsEmpty())
        return 1;
    if(value[0] == '{')
    {
        uint64_t n = 0;
        rt::JsonObject object(value);
        for(rt::JsonKeyValuePair pair; object.GetNextKeyValuePair(pair);)
            n += NuboWalk(pair.GetValueRaw());
        return n;
    }
    if(value[0] == '[')
    {
        uint64_t n = 0;
        rt::JsonArray array(value);
        for(rt::String_Ref item; array.GetNextObjectRaw(item);)
            n += NuboWalk(item);
        return n;
    }
    return 1;
}

uint64_t SimdjsonWalk(simdjson::ondemand::value value)
{
    uint64_t n = 0;
    switch(value.type())
    {
    case simdjson::ondemand::json_type::object:
        for(auto field : value.get_object())
            n += SimdjsonWalk(field.value());
        return n;
    case simdjson::ondemand::json_type::array:
        for(auto element : value.get_array())
            n += SimdjsonWalk(element.value());
        return n;
    default: benchmark::DoNotOptimize(value.raw_json_token()); return 1;
    }
}

struct CountingHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CountingHandler>
{
    uint64_t values = 0;
    bool Default() { return ++values, true; }
    bool StartObject() { return true; }
    bool EndObject(rapidjson::SizeType) { return true; }
    bool StartArray() { return true; }
    bool EndArray(rapidjson::SizeType) { return true; }
    bool Key(const char*, rapidjson::SizeType, bool) { return true; }
};

void Read_Quorvel(benchmark::State& state)
{
    Throughput(state,
               [](const std::string& text) { return NuboWalk(rt::String_Ref(text.data(), text.size())); });
}

void Read_SimdjsonOnDemand(benchmark::State& state)
{
    simdjson::ondemand::parser parser;
    simdjson::padded_string padded(Text(state.range(0)));
    Throughput(state,
               [&](const std::string&)
               {
                   auto doc = parser.iterate(padded);
                   return SimdjsonWalk(doc.get_value());
               });
}

void Read_RapidJsonSax(benchmark::State& state)
{
    rapidjson::Reader reader;
    Throughput(state,
               [&](const std::string& text)
               {
                   CountingHandler handler;
                   rapidjson::StringStream in(text.c_str());
                   reader.Parse(in, handler);
                   return handler.values;
               });
}
} // namespace

BENCHMARK(Read_Quorvel)->Apply(Shapes);
BENCHMARK(Read_SimdjsonOnDemand)->Apply(Shapes);
BENCHMARK(Read_RapidJsonSax)->Apply(Shapes);
