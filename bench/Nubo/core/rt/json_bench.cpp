// Key-path lookups on web-API-sized answers and writing answers of 20 and 38 members, against
// simdjson (on-demand), RapidJSON and nlohmann-json. Every writer escapes every text value as it
// writes it: the peers do so themselves, ours is given each one as an rt::JsonEscaped term, as its
// callers must give a text that may need escapes. The keys are the system's own: RapidJSON and
// nlohmann-json still scan them, ours writes them as they are.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Nubo/core/rt/json.h"

namespace
{
// {"code":0,"data":{"user":{...},"contacts":[N contacts],"settings":{...}},"ts":...}: the lookups
// reach the start, the middle and the very end of the text.
std::string MakeAnswer(int contacts)
{
    std::string s =
        R"({"code":0,"data":{"user":{"uid":"9k2m4x7p1q8r3s5t","name":"Ada Lovelace",)"
        R"("avatar":"https://svc.fullnode/media/avatar/9k2m4x7p","age":36,"verified":true},"contacts":[)";
    for(int i = 0; i < contacts; i++)
    {
        if(i)
            s += ',';
        s +=
            R"({"uid":"c)" + std::to_string(100000 + i) + R"(m4x7p1q8r3","name":"Contact )" +
            std::to_string(i) + R"(","status":"online","last_seen":17000)" + std::to_string(10000 + i) +
            R"(,"tags":["family","work"],"profile":{"bio":"Likes \"quoted\" words and long walks.","score":)" +
            std::to_string(i) + R"(.5}})";
    }
    s += R"(],"settings":{"theme":"dark","lang":"en","notify":false}},"ts":1734567890123})";
    return s;
}

struct Answer
{
    std::string text;
    int middle;
    std::string middle_path, middle_pointer;
};

Answer MakeCase(int contacts)
{
    Answer a{MakeAnswer(contacts), contacts / 2, "", ""};
    a.middle_path = "data.contacts[" + std::to_string(a.middle) + "].profile.score";
    a.middle_pointer = "/data/contacts/" + std::to_string(a.middle) + "/profile/score";
    return a;
}

// 3, 20 and 100 contacts: about 1, 4 and 19 kB.
const Answer& Case(int64_t contacts)
{
    static const Answer small = MakeCase(3), medium = MakeCase(20), large = MakeCase(100);
    return contacts <= 3 ? small : contacts <= 20 ? medium : large;
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for(int contacts : {3, 20, 100})
        b->Arg(contacts);
}

void Label(benchmark::State& state, const Answer& a)
{
    state.SetLabel(std::to_string(a.text.size()) + " bytes");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.text.size()));
}

void Lookup_Quorvel(benchmark::State& state)
{
    const Answer& a = Case(state.range(0));
    for(auto _ : state)
    {
        rt::JsonObject o(a.text);
        benchmark::DoNotOptimize(o.GetValueAs<int>("code", -1));
        benchmark::DoNotOptimize(o.GetValue("data.user.name"));
        benchmark::DoNotOptimize(o.GetValueAs<double>(a.middle_path, 0));
        benchmark::DoNotOptimize(o.GetValueAs<long long>("ts", 0));
    }
    Label(state, a);
}

void Lookup_SimdjsonOnDemand(benchmark::State& state)
{
    const Answer& a = Case(state.range(0));
    simdjson::padded_string padded(a.text);
    simdjson::ondemand::parser parser;
    for(auto _ : state)
    {
        auto doc = parser.iterate(padded);
        benchmark::DoNotOptimize(int64_t(doc.at_pointer("/code").get_int64()));
        benchmark::DoNotOptimize(std::string_view(doc.at_pointer("/data/user/name").get_string()));
        benchmark::DoNotOptimize(double(doc.at_pointer(a.middle_pointer).get_double()));
        benchmark::DoNotOptimize(int64_t(doc.at_pointer("/ts").get_int64()));
    }
    Label(state, a);
}

void Lookup_RapidJson(benchmark::State& state)
{
    const Answer& a = Case(state.range(0));
    for(auto _ : state)
    {
        rapidjson::Document d;
        d.Parse(a.text.data(), a.text.size());
        benchmark::DoNotOptimize(d["code"].GetInt());
        benchmark::DoNotOptimize(d["data"]["user"]["name"].GetString());
        benchmark::DoNotOptimize(
            d["data"]["contacts"][rapidjson::SizeType(a.middle)]["profile"]["score"].GetDouble());
        benchmark::DoNotOptimize(d["ts"].GetInt64());
    }
    Label(state, a);
}

void Lookup_Nlohmann(benchmark::State& state)
{
    const Answer& a = Case(state.range(0));
    for(auto _ : state)
    {
        auto j = nlohmann::json::parse(a.text);
        benchmark::DoNotOptimize(j["code"].get<int>());
        benchmark::DoNotOptimize(j["data"]["user"]["name"].get_ref<const std::string&>().size());
        benchmark::DoNotOptimize(j["data"]["contacts"][size_t(a.middle)]["profile"]["score"].get<double>());
        benchmark::DoNotOptimize(j["ts"].get<int64_t>());
    }
    Label(state, a);
}

BENCHMARK(Lookup_Quorvel)->Apply(Sizes);
BENCHMARK(Lookup_SimdjsonOnDemand)->Apply(Sizes);
BENCHMARK(Lookup_RapidJson)->Apply(Sizes);
BENCHMARK(Lookup_Nlohmann)->Apply(Sizes);

// The values of one answer, kept out of the compiler's sight.
struct Record
{
    long long id = 1734567890123;
    int count = 42;
    unsigned int flags = 7;
    // The same text from every writer, so that all write as many bytes: ours writes four decimals,
    // the peers the shortest form.
    double score = 12.5625;
    bool online = true;
    std::string uid = "9k2m4x7p1q8r3s5t", name = "Ada Lovelace", status = "online", lang = "en";
};

template <typename WRITE> void Write(benchmark::State& state, WRITE write)
{
    Record r;
    benchmark::DoNotOptimize(&r);
    size_t bytes = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(bytes = write(r));
    state.SetLabel(std::to_string(bytes) + " bytes");
}

// Distinct keys "m0" to "m39", so that no library may fold repeated members.
struct Keys
{
    std::string text[40];
    std::vector<rt::_JTag> tag;
    Keys()
    {
        for(int i = 0; i < 40; i++)
        {
            // Made whole and moved in: GCC 12 wrongly flags a copy of a short text into the string
            // as overlapping (-Wrestrict) at -O3.
            char name[8];
            text[i] = std::string(name, size_t(std::snprintf(name, sizeof(name), "m%d", i)));
            tag.emplace_back(text[i]);
        }
    }
};
const Keys& K()
{
    static const Keys keys;
    return keys;
}

// Ten members of mixed types from key base on, the unit both answer sizes are made of; a tail of
// seven more members and a nested object of ten makes 38.
template <typename MEMBER> void TenMembers(const Record& r, int base, MEMBER&& m)
{
    const std::string* k = K().text + base;
    m(k[0], r.id), m(k[1], r.count), m(k[2], r.flags), m(k[3], r.score), m(k[4], r.online);
    m(k[5], r.uid), m(k[6], r.name), m(k[7], r.status), m(k[8], r.lang), m(k[9], r.id);
}

template <typename MEMBER> void SevenMembers(const Record& r, MEMBER&& m)
{
    const std::string* k = K().text + 30;
    m(k[0], r.id), m(k[1], r.count), m(k[2], r.flags), m(k[3], r.score), m(k[4], r.online);
    m(k[5], r.uid), m(k[6], r.name);
}

// The four text values of ten members, each escaped as its member is written.
struct EscapedTexts
{
    rt::JsonEscaped uid, name, status, lang;
    explicit EscapedTexts(const Record& r) : uid(r.uid), name(r.name), status(r.status), lang(r.lang) {}
};

auto NuboTen(const Record& r, const EscapedTexts& e, int base)
{
    const rt::_JTag* k = K().tag.data() + base;
    return (k[0] = r.id, k[1] = r.count, k[2] = r.flags, k[3] = r.score, k[4] = r.online, k[5] = e.uid,
            k[6] = e.name, k[7] = e.status, k[8] = e.lang, k[9] = r.id);
}

size_t Nubo20(const Record& r)
{
    EscapedTexts e0(r), e1(r);
    rt::String out;
    out = (NuboTen(r, e0, 0), NuboTen(r, e1, 10));
    return out.GetLength();
}

size_t Nubo38(const Record& r)
{
    const rt::_JTag* k = K().tag.data() + 30;
    EscapedTexts e0(r), e1(r), e2(r), in_nested(r);
    rt::JsonEscaped uid(r.uid), name(r.name);
    rt::String out;
    auto nested = NuboTen(r, in_nested, 0);
    out = (NuboTen(r, e0, 0), NuboTen(r, e1, 10), NuboTen(r, e2, 20), k[0] = r.id, k[1] = r.count,
           k[2] = r.flags, k[3] = r.score, k[4] = r.online, k[5] = uid, k[6] = name, k[7] = nested);
    return out.GetLength();
}

template <typename W> struct RapidMember
{
    W& w;
    void Key(const std::string& key) { w.Key(key.data(), rapidjson::SizeType(key.size())); }
    void operator()(const std::string& key, long long v) { Key(key), w.Int64(v); }
    void operator()(const std::string& key, int v) { Key(key), w.Int(v); }
    void operator()(const std::string& key, unsigned int v) { Key(key), w.Uint(v); }
    void operator()(const std::string& key, double v) { Key(key), w.Double(v); }
    void operator()(const std::string& key, bool v) { Key(key), w.Bool(v); }
    void operator()(const std::string& key, const std::string& v)
    {
        Key(key), w.String(v.data(), rapidjson::SizeType(v.size()));
    }
};

size_t Rapid(const Record& r, int tens, bool tail)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    RapidMember<decltype(w)> m{w};
    w.StartObject();
    for(int i = 0; i < tens; i++)
        TenMembers(r, 10 * i, m);
    if(tail)
    {
        SevenMembers(r, m);
        m.Key(K().text[37]);
        w.StartObject();
        TenMembers(r, 0, m);
        w.EndObject();
    }
    w.EndObject();
    return buffer.GetSize();
}

size_t Nlohmann(const Record& r, int tens, bool tail)
{
    nlohmann::json j;
    auto member = [&j](const std::string& key, const auto& v) { j[key] = v; };
    for(int i = 0; i < tens; i++)
        TenMembers(r, 10 * i, member);
    if(tail)
    {
        SevenMembers(r, member);
        nlohmann::json user;
        TenMembers(r, 0, [&user](const std::string& key, const auto& v) { user[key] = v; });
        j[K().text[37]] = std::move(user);
    }
    return j.dump().size();
}

void Write20_Quorvel(benchmark::State& state) { Write(state, Nubo20); }
void Write20_RapidJson(benchmark::State& state)
{
    Write(state, [](const Record& r) { return Rapid(r, 2, false); });
}
void Write20_NlohmannDump(benchmark::State& state)
{
    Write(state, [](const Record& r) { return Nlohmann(r, 2, false); });
}
void Write38_Quorvel(benchmark::State& state) { Write(state, Nubo38); }
void Write38_RapidJson(benchmark::State& state)
{
    Write(state, [](const Record& r) { return Rapid(r, 3, true); });
}
void Write38_NlohmannDump(benchmark::State& state)
{
    Write(state, [](const Record& r) { return Nlohmann(r, 3, true); });
}

BENCHMARK(Write20_Quorvel);
BENCHMARK(Write20_RapidJson);
BENCHMARK(Write20_NlohmannDump);
BENCHMARK(Write38_Quorvel);
BENCHMARK(Write38_RapidJson);
BENCHMARK(Write38_NlohmannDump);
} // namespace
