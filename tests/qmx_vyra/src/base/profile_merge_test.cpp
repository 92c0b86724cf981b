/*
 * Checks a table of merges of one string member into a profile's JSON text. The answer says
 * whether the text changed: a change rewrites it compactly with sorted keys, and an empty profile
 * starts a new object. Broken JSON, a profile that isn't an object, or a value that isn't UTF-8
 * changes nothing.
 */
#include "qmx_vyra/src/base/profile_merge.h"

#include <gtest/gtest.h>

#include <string>

TEST(MergeKvIntoProfile, SetsOneStringMemberOrLeavesTheProfile)
{
    struct Case
    {
        std::string profile, key, value;
        bool changed;
        std::string after;
    } cases[] = {
        {R"({"name":"a","kvs4_id":"x"})", "kvs4_id", "x", false, R"({"name":"a","kvs4_id":"x"})"},
        {"", "kvs4_id", "x", true, R"({"kvs4_id":"x"})"},
        {R"({"name":"a","kvs4_id":"x"})", "kvs4_id", "y", true, R"({"kvs4_id":"y","name":"a"})"},
        {R"({ "z" : 1, "a" : [1, 2] })", "m", "v", true, R"({"a":[1,2],"m":"v","z":1})"},
        {R"({"n":5})", "n", "5", true, R"({"n":"5"})"}, // a number is not the string asked for
        {R"({"name":"Zoë"})", "k", "ü\"", true, R"({"k":"ü\"","name":"Zoë"})"},
        {R"({"name":)", "k", "v", false, R"({"name":)"},
        {R"([1,2])", "k", "v", false, R"([1,2])"},
        {R"("text")", "k", "v", false, R"("text")"},
        {"null", "k", "v", false, "null"},
        {R"({"a":1})", "k", "\xFF\xFE", false, R"({"a":1})"},                       // no UTF-8 text
        {R"({"a":{"b":"v"}})", "/a/b", "v", true, R"({"/a/b":"v","a":{"b":"v"}})"}, // a name, not a path
    };
    for(const Case& c : cases)
    {
        rt::String profile(rt::String_Ref(c.profile.data(), c.profile.size()));
        EXPECT_EQ(osn::MergeKvIntoProfile(rt::String_Ref(c.key), rt::String_Ref(c.value), profile), c.changed)
            << c.profile;
        // Compared for a false answer too, since then the text has to stay byte for byte: the
        // first case keeps "name" before "kvs4_id", an order that a rewrite would sort.
        EXPECT_EQ(std::string(profile.Begin(), profile.GetLength()), c.after) << c.profile;
    }
}
