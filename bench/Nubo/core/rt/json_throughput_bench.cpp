// JSON reading throughput (bytes per second in the results) on generated texts of about 64 kB
// shaped like the node's traffic: answers made of many small objects, events with nested arrays,
// and long message strings full of escapes.
// Read_*: what the node does with an answer. Every reader visits every value once, unescapes every
// string into a buffer, converts every number (to a 64-bit integer when written without a
// fraction or exponent, to a double otherwise) and every boolean; keys are compared as written,
// so no side unescapes them except RapidJSON's SAX reader, which cannot be asked not to. The peers
// also check the text against the grammar (simdjson validates its UTF-8 as well): they do more
// work there.
// Scan_*: every value visited and none decoded: ours walks members and elements where they lie,
// simdjson's on-demand parser takes each scalar's raw token; RapidJSON has no such mode.
#include "Nubo/core/rt/json.h"

#include <benchmark/benchmark.h>
#include <rapidjson/reader.h>
#include <simdjson.h>

#include <cstdint>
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

uint64_t NuboScan(const rt::String_Ref& value)
{
    if(value.IsEmpty())
        return 1;
    if(value[0] == '{')
    {
        uint64_t n = 0;
        rt::JsonObject object(value);
        for(rt::JsonKeyValuePair pair; object.GetNextKeyValuePair(pair);)
            n += NuboScan(pair.GetValueRaw());
        return n;
    }
    if(value[0] == '[')
    {
        uint64_t n = 0;
        rt::JsonArray array(value);
        for(rt::String_Ref item; array.GetNextObjectRaw(item);)
            n += NuboScan(item);
        return n;
    }
    return 1;
}

uint64_t SimdjsonScan(simdjson::ondemand::value value)
{
    uint64_t n = 0;
    switch(value.type())
    {
    case simdjson::ondemand::json_type::object:
        for(auto field : value.get_object())
            n += SimdjsonScan(field.value());
        return n;
    case simdjson::ondemand::json_type::array:
        for(auto element : value.get_array())
            n += SimdjsonScan(element.value());
        return n;
    default: benchmark::DoNotOptimize(value.raw_json_token()); return 1;
    }
}

// What the node keeps of an answer's values, so that no conversion is optimised away.
struct Decoded
{
    uint64_t values = 0;
    int64_t integers = 0;
    double reals = 0;
    uint64_t text_bytes = 0;
};

bool IsIntegerText(std::string_view text)
{
    for(char c : text)
        if(c == '.' || c == 'e' || c == 'E')
            return false;
    return true;
}

void NuboDecodeScalar(const rt::String_Ref& raw, Decoded& out, rt::String& buffer)
{
    out.values++;
    char first = raw[0];
    if(first == '"')
    {
        rt::JsonObject::UnescapeStringValue(rt::String_Ref(raw.Begin() + 1, raw.End() - 1), buffer);
        out.text_bytes += buffer.GetLength();
    }
    else if(first == '-' || (first >= '0' && first <= '9'))
    {
        if(IsIntegerText(std::string_view(raw.Begin(), raw.GetLength())))
        {
            long long value = 0;
            raw.ToNumber(value);
            out.integers += value;
        }
        else
        {
            double value = 0;
            raw.ToNumber(value);
            out.reals += value;
        }
    }
    else if(first == 't' || first == 'f')
        out.integers += raw == "true";
}

void NuboDecode(const rt::String_Ref& raw, Decoded& out, rt::String& buffer)
{
    if(raw.IsEmpty())
        return;
    if(raw[0] == '{')
    {
        rt::JsonObject object(raw);
        for(rt::JsonKeyValuePair pair; object.GetNextKeyValuePair(pair);)
            NuboDecode(pair.GetValueRaw(), out, buffer);
    }
    else if(raw[0] == '[')
    {
        rt::JsonArray array(raw);
        for(rt::String_Ref item; array.GetNextObjectRaw(item);)
            NuboDecode(item, out, buffer);
    }
    else
        NuboDecodeScalar(raw, out, buffer);
}

void SimdjsonDecode(simdjson::ondemand::value value, Decoded& out)
{
    switch(value.type())
    {
    case simdjson::ondemand::json_type::object:
        for(auto field : value.get_object())
            SimdjsonDecode(field.value(), out);
        return;
    case simdjson::ondemand::json_type::array:
        for(auto element : value.get_array())
            SimdjsonDecode(element.value(), out);
        return;
    case simdjson::ondemand::json_type::string:
        out.text_bytes += std::string_view(value.get_string()).size();
        break;
    case simdjson::ondemand::json_type::number:
    {
        simdjson::ondemand::number number = value.get_number();
        if(number.is_double())
            out.reals += number.get_double();
        else
            out.integers += number.is_int64() ? number.get_int64() : int64_t(number.get_uint64());
        break;
    }
    case simdjson::ondemand::json_type::boolean: out.integers += bool(value.get_bool()); break;
    default: benchmark::DoNotOptimize(bool(value.is_null())); break;
    }
    out.values++;
}

// Keeps every decoded value as Decoded does; RapidJSON has converted and unescaped it already.
struct DecodingHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DecodingHandler>
{
    Decoded out;
    bool Null() { return ++out.values, true; }
    bool Bool(bool b) { return out.integers += b, ++out.values, true; }
    bool Int(int i) { return out.integers += i, ++out.values, true; }
    bool Uint(unsigned u) { return out.integers += u, ++out.values, true; }
    bool Int64(int64_t i) { return out.integers += i, ++out.values, true; }
    bool Uint64(uint64_t u) { return out.integers += int64_t(u), ++out.values, true; }
    bool Double(double d) { return out.reals += d, ++out.values, true; }
    bool String(const char*, rapidjson::SizeType length, bool)
    {
        return out.text_bytes += length, ++out.values, true;
    }
    bool StartObject() { return true; }
    bool EndObject(rapidjson::SizeType) { return true; }
    bool StartArray() { return true; }
    bool EndArray(rapidjson::SizeType) { return true; }
    bool Key(const char*, rapidjson::SizeType, bool) { return true; }
};

uint64_t Kept(const Decoded& d)
{
    benchmark::DoNotOptimize(d.integers);
    benchmark::DoNotOptimize(d.reals);
    benchmark::DoNotOptimize(d.text_bytes);
    return d.values;
}

void Scan_Quorvel(benchmark::State& state)
{
    Throughput(state,
               [](const std::string& text) { return NuboScan(rt::String_Ref(text.data(), text.size())); });
}

void Scan_SimdjsonOnDemand(benchmark::State& state)
{
    simdjson::ondemand::parser parser;
    simdjson::padded_string padded(Text(state.range(0)));
    Throughput(state,
               [&](const std::string&)
               {
                   auto doc = parser.iterate(padded);
                   return SimdjsonScan(doc.get_value());
               });
}

void Read_Quorvel(benchmark::State& state)
{
    rt::String buffer;
    Throughput(state,
               [&](const std::string& text)
               {
                   Decoded out;
                   NuboDecode(rt::String_Ref(text.data(), text.size()), out, buffer);
                   return Kept(out);
               });
}

void Read_SimdjsonOnDemand(benchmark::State& state)
{
    simdjson::ondemand::parser parser;
    simdjson::padded_string padded(Text(state.range(0)));
    Throughput(state,
               [&](const std::string&)
               {
                   Decoded out;
                   auto doc = parser.iterate(padded);
                   SimdjsonDecode(doc.get_value(), out);
                   return Kept(out);
               });
}

void Read_RapidJsonSax(benchmark::State& state)
{
    rapidjson::Reader reader;
    Throughput(state,
               [&](const std::string& text)
               {
                   DecodingHandler handler;
                   rapidjson::StringStream in(text.c_str());
                   reader.Parse(in, handler);
                   return Kept(handler.out);
               });
}
} // namespace

BENCHMARK(Scan_Quorvel)->Apply(Shapes);
BENCHMARK(Scan_SimdjsonOnDemand)->Apply(Shapes);
BENCHMARK(Read_Quorvel)->Apply(Shapes);
BENCHMARK(Read_SimdjsonOnDemand)->Apply(Shapes);
BENCHMARK(Read_RapidJsonSax)->Apply(Shapes);
