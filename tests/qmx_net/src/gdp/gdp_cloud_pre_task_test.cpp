// Cloud tasks: their kinds and unique keys, the meta_data texts, the text form kept in the
// upload store and what reading it back refuses, and the queue's fresh count and key set.
#include "qmx_net/src/gdp/gdp_cloud_pre_task.h"
#include "qmx_net/src/gdp/gdp_cloud_pre_task_fifo.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using jxq::CloudPreTask;
using jxq::CloudPreTaskFIFO;
using jxq::CloudPreTaskPtr;
using jxq::GdpHint;
using jxq::GdpOptions;
using jxq::HashValue;

// Gives 32 bytes that count up from first, so each call with another start gives another hash and
// no result here is all zero, which Make takes as "absent".
HashValue Filled(uint8_t first)
{
    HashValue h{};
    for(uint32_t i = 0; i < HashValue::LEN; ++i)
        h.Bytes[i] = uint8_t(first + i);
    return h;
}

// Writes the high digit of each byte first, in lower case. The expected texts are built with it
// and not with the code under test, so an error in that code's own encoding shows up.
std::string Hex(const void* data, size_t size)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for(size_t i = 0; i < size; ++i)
    {
        const uint8_t b = static_cast<const uint8_t*>(data)[i];
        out += {digits[b >> 4], digits[b & 15]};
    }
    return out;
}
std::string Hex(const HashValue& h) { return Hex(h.Bytes, h.LEN); }

// HASH runs 10, 11, ... 2f and KEY runs c0, c1, ... df. They share no byte, so a test that gets
// the two swapped cannot pass. ZERO stands for the hash that a task does not have.
const HashValue HASH = Filled(0x10), KEY = Filled(0xC0), ZERO{};
// The values differ from each other and from zero, so a member lost or swapped in the text form
// changes the bytes that are compared.
const GdpOptions OPT{100, 2, 77, 8};

// The kind follows from three things: the slot in the low three bits of the hint, which of the two
// hashes is not zero, and whether there is meta text. Hint 0x18 is slot 0 and 0x09 is slot 1, so
// the higher bits do not change the kind.
TEST(CloudPreTask, KindsUniqueKeysAndCheckLists)
{
    struct Case
    {
        uint32_t hint;
        const HashValue* hash;
        const HashValue* key;
        bool meta;
        const char* kind; // null: forms no kind
        // A post to slot 1 joins key and hash with an underscore; the other kinds use the one hash
        // they have.
        std::string unique_key;
    } cases[] = {
        {0, &HASH, &ZERO, false, "hv_get", Hex(HASH)},
        {2, &HASH, &ZERO, false, "hv_get", Hex(HASH)},
        {0x18, &HASH, &ZERO, true, "hv_post", Hex(HASH)},
        {1, &ZERO, &KEY, false, "kv_get_by_key", Hex(KEY)},
        {1, &HASH, &ZERO, false, "kv_get_by_hash", Hex(HASH)},
        {0x09, &HASH, &KEY, true, "kv_post", Hex(KEY) + "_" + Hex(HASH)},
        {0, &ZERO, &ZERO, false, nullptr, ""},
        {0, &HASH, &KEY, false, nullptr, ""}, // a key outside slot 1
        {1, &ZERO, &KEY, true, nullptr, ""},  // a store post without its blob's hash
        {1, &HASH, &KEY, false, nullptr, ""}, // a get with both
        {1, &ZERO, &ZERO, true, nullptr, ""},
    };
    for(const Case& c : cases)
    {
        // "{}" is enough to make a post: Make accepts it although it holds none of the members
        // that HvPostMeta or KvPostMeta write.
        CloudPreTaskPtr t = CloudPreTask::Make(*c.hash, GdpHint{c.hint}, OPT, *c.key, c.meta ? "{}" : "");
        if(!c.kind)
        {
            // A combination that forms no kind gives null and not a task without a kind, so
            // callers have to test the pointer before they use it.
            EXPECT_EQ(t, nullptr) << c.hint;
            continue;
        }
        ASSERT_NE(t, nullptr) << c.kind;
        // The chain stops at the first predicate that holds and ends in "kv_post" without asking
        // is_kv_post(). The sum below closes that gap: exactly one of the five may be true.
        const std::string kind = t->is_hv_get()           ? "hv_get"
                                 : t->is_hv_post()        ? "hv_post"
                                 : t->is_kv_get_by_key()  ? "kv_get_by_key"
                                 : t->is_kv_get_by_hash() ? "kv_get_by_hash"
                                                          : "kv_post";
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(int(t->is_hv_get()) + t->is_hv_post() + t->is_kv_get_by_key() + t->is_kv_get_by_hash() +
                      t->is_kv_post(),
                  1);
        EXPECT_EQ(t->unique_key(), c.unique_key);
        // key_hash() is the store key where there is one and the item's hash otherwise: KEY for
        // the kv_post row, HASH for hv_get. It is one hash, even where unique_key() joins two.
        EXPECT_EQ(t->key_hash(), *c.key == ZERO ? *c.hash : *c.key);
    }
    // 64 digits, the underscore and 64 digits: 64 + 1 + 64 = 129.
    EXPECT_EQ(CloudPreTask::Make(HASH, GdpHint{1}, OPT, KEY, "{}")->unique_key().size(), 129u);
}

TEST(CloudPreTask, MetaDataTexts)
{
    EXPECT_EQ(jxq::HvPostMeta(HASH), R"({"gdp_hash":")" + Hex(HASH) + R"("})");

    // Byte i is i * 3 modulo 256, so the record has zero, high and wrapped bytes: byte 85 is ff
    // and byte 86 is 02. A text function that stopped at a zero byte or mistook the sign of a char
    // would fail.
    std::string record(160, '\0');
    for(size_t i = 0; i < record.size(); ++i)
        record[i] = char(i * 3);
    // 160 bytes are 53 groups of three and one byte over, so the text has 54 * 4 = 216 characters
    // and ends in "==".
    const std::string base64 =
        "AAMGCQwPEhUYGx4hJCcqLTAzNjk8P0JFSEtOUVRXWl1gY2ZpbG9ydXh7foGEh4qNkJOWmZyfoqWoq66xtLe6vcDDxsnMz9LV2Nve"
        "4eTn6u3w8/b5/P8CBQgLDhEUFxodICMmKSwvMjU4Oz5BREdKTVBTVllcX2JlaGtucXR3en2Ag4aJjI+SlZibnqGkp6qtsLO2uby/"
        "wsXIy87R1Nfa3Q==";
    // The key is the record's first 32 bytes, here 00 03 06 up to 5d. The whole text is compared,
    // so the order of the members counts too.
    EXPECT_EQ(jxq::KvPostMeta(record, HASH), R"({"dkvs_meta":")" + base64 + R"(","gdp_hash":")" + Hex(HASH) +
                                                 R"(","key":")" + Hex(record.data(), 32) + R"("})");
    // 31 bytes cannot hold the 32-byte key, and the answer is an empty text. An empty text is also
    // what Make takes as "no meta", so a caller must not pass it on as a post.
    EXPECT_EQ(jxq::KvPostMeta(record.substr(0, 31), HASH), "");
}

TEST(CloudPreTask, TextFormRoundTrips)
{
    CloudPreTaskFIFO fifo;
    CloudPreTaskPtr post = fifo.Pushback_HvPost(HASH, GdpHint{0}, OPT);
    ASSERT_NE(post, nullptr);
    // These three belong to the running queue and not to the stored text. They get values other
    // than zero here so that the zeros after reading back prove they were left out.
    post->retries = 4, post->missed_at = 99, post->known_version = 5;
    const std::string text = post->ToJson();
    // The hint is eight digits, the options are the bytes of the struct as they lie in memory, and
    // upload_meta is a JSON text inside a string, so its quotes are escaped. A changed layout of
    // GdpOptions would change what is stored.
    EXPECT_EQ(text, R"({"dkvs_key":")" + std::string(64, '0') + R"(","gdp_hash":")" + Hex(HASH) +
                        R"(","hint":"00000000","opt":")" + Hex(&OPT, sizeof(OPT)) +
                        R"(","specified_url":"","upload_meta":"{\"gdp_hash\":\")" + Hex(HASH) + R"(\"}"})");

    CloudPreTaskPtr back = CloudPreTask::CreateByJson(text);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->is_hv_post());
    EXPECT_EQ(back->upload_meta, post->upload_meta);
    EXPECT_EQ(back->missed_at, 0);
    EXPECT_EQ(back->retries, 0);
    EXPECT_EQ(back->known_version, 0);

    std::string record(160, 'r');
    // The quotes in the address must be escaped on writing and restored on reading, or the text
    // would not parse.
    const std::string url = "https://x.test/a?b=\"c\"";
    // With the hv_post above, these four cover all five kinds. The hints 0x12345670 and 0x101 have
    // more than one byte set, so a lost or swapped byte shows.
    CloudPreTaskPtr kinds[] = {
        CloudPreTask::Make(HASH, GdpHint{0x12345670}, OPT, ZERO, "", url),
        fifo.Pushback_KvGet_ByKey(KEY, GdpHint{1}, OPT, 1700),
        fifo.Pushback_KvGet_ByHash(HASH, GdpHint{0x101}, OPT),
        fifo.Pushback_KvPost(record, HASH, GdpHint{1}, OPT),
    };
    for(const CloudPreTaskPtr& t : kinds)
    {
        ASSERT_NE(t, nullptr);
        CloudPreTaskPtr r = CloudPreTask::CreateByJson(t->ToJson());
        ASSERT_NE(r, nullptr) << t->ToJson();
        EXPECT_EQ(r->gdp_hash, t->gdp_hash);
        EXPECT_EQ(r->dkvs_key, t->dkvs_key);
        EXPECT_EQ(r->hint, t->hint);
        EXPECT_EQ(std::memcmp(&r->opt, &t->opt, sizeof(OPT)), 0);
        EXPECT_EQ(r->upload_meta, t->upload_meta);
        EXPECT_EQ(r->specified_url, t->specified_url);
        EXPECT_EQ(r->unique_key(), t->unique_key());
        // The get by key was queued with version 1700 and still reads back with 0.
        EXPECT_EQ(r->known_version, 0);
    }
}

TEST(CloudPreTask, ReadingBackRefuses)
{
    // 20 digits are the 10 bytes of GdpOptions; a hash takes 64 digits and a hint 8.
    const std::string zero = std::string(64, '0'), hash = Hex(HASH), opt = std::string(20, '0');
    // Builds the text from raw parts, so a case can break one of them. rest follows the closing
    // quote of opt and therefore starts with its own comma; by changing it a case can leave out a
    // member.
    auto text = [&](const std::string& dkvs, const std::string& gdp, const std::string& hint,
                    const std::string& o, const std::string& rest)
    {
        return R"({"dkvs_key":")" + dkvs + R"(","gdp_hash":")" + gdp + R"(","hint":")" + hint +
               R"(","opt":")" + o + "\"" + rest + "}";
    };
    const std::string tail = R"(,"specified_url":"","upload_meta":"")";
    // The unbroken text is accepted first. Without this check the refusals below could all come
    // from a mistake in the lambda.
    ASSERT_NE(CloudPreTask::CreateByJson(text(zero, hash, "00000000", opt, tail)), nullptr);
    // Hexadecimal digits of either case are taken.
    std::string upper = hash;
    for(char& ch : upper)
        ch = char(std::toupper(ch));
    EXPECT_NE(CloudPreTask::CreateByJson(text(zero, upper, "0000000A", opt, tail)), nullptr);

    // The broken texts fail in three ways: they are not a JSON object, a member is missing or has
    // the wrong type or length, or the members are well formed but make no kind.
    const std::string refused[] = {
        "",
        "not json",
        "[]",
        text(zero, hash, "000000", opt, tail),                     // 3-byte hint
        text(zero, hash, "00000000", opt.substr(2), tail),         // 9-byte options
        text(zero, hash.substr(2), "00000000", opt, tail),         // 31-byte hash
        text(zero, "zz" + hash.substr(2), "00000000", opt, tail),  // not hexadecimal
        text(zero, hash, "00000000", opt, R"(,"upload_meta":"")"), // no specified_url
        text(zero, hash, "00000000", opt, R"(,"specified_url":"","upload_meta":5)"),
        text(zero, zero, "00000000", opt, tail),     // all zero: no kind
        text(Hex(KEY), hash, "00000000", opt, tail), // a key outside slot 1
        R"({"dkvs_key":5,"gdp_hash":")" + hash + R"(","hint":"00000000","opt":")" + opt + "\"" + tail + "}",
    };
    for(const std::string& t : refused)
        EXPECT_EQ(CloudPreTask::CreateByJson(t), nullptr) << t;
}

TEST(CloudPreTaskFIFO, FreshCountAndKeySet)
{
    CloudPreTaskFIFO fifo;
    // Popping an empty queue gives null and leaves the fresh count at 0.
    EXPECT_EQ(fifo.PopFront(), nullptr);
    EXPECT_EQ(fifo.FreshCount(), 0);

    CloudPreTaskPtr post = fifo.Pushback_HvPost(HASH, GdpHint{0}, OPT);
    CloudPreTaskPtr get = fifo.Pushback_HvGet(HASH, GdpHint{0}, OPT);
    // The key comes from the hash and not from the kind, so a post and a get of one item share it.
    // That is why two tasks are queued below but one key is counted.
    EXPECT_EQ(post->unique_key(), get->unique_key());
    EXPECT_EQ(fifo.Size(), 2u);
    EXPECT_EQ(fifo.KeyCount(), 1u);
    EXPECT_EQ(fifo.FreshCount(), 2);

    // Taking one removes the key although the other task still has it.
    EXPECT_EQ(fifo.PopFront(), post);
    EXPECT_FALSE(fifo.Count(HASH));
    EXPECT_EQ(fifo.FreshCount(), 1);

    // A requeued get that was answered before is not fresh; a post always is.
    get->retries = 3;
    // The pop takes the count from 1 to 0, and pushing the get back adds nothing because its
    // retries are not 0. The push also puts the key back into the set.
    EXPECT_EQ(fifo.Pushback_Task(fifo.PopFront()), get);
    EXPECT_EQ(fifo.FreshCount(), 0);
    EXPECT_TRUE(fifo.Count(HASH));
    post->retries = 3;
    fifo.Pushback_Task(post);
    EXPECT_EQ(fifo.FreshCount(), 2);

    fifo.PopFront(), fifo.PopFront();
    EXPECT_EQ(fifo.PopFront(), nullptr);
    EXPECT_EQ(fifo.FreshCount(), 0);
    fifo.Pushback_Task(get); // not fresh
    fifo.PopFront();
    // The push added nothing, but the pop takes one off whatever it returns: 0 - 1 = -1. The count
    // is signed for this reason, and a caller must not take it as the number of tasks waiting.
    EXPECT_EQ(fifo.FreshCount(), -1);

    // A push that cannot form a task returns null and queues nothing, as the size of 0 below
    // confirms.
    EXPECT_EQ(fifo.Pushback_HvGet(ZERO, GdpHint{0}, OPT), nullptr);
    EXPECT_EQ(fifo.Pushback_KvPost("short", HASH, GdpHint{1}, OPT), nullptr);
    EXPECT_EQ(fifo.Size(), 0u);

    const std::string url = "https://x.test/blob";
    EXPECT_EQ(fifo.Pushback_HvGet(HASH, GdpHint{2}, OPT, &url)->specified_url, url);
    EXPECT_EQ(fifo.Pushback_KvGet_ByKey(KEY, GdpHint{1}, OPT, 1700)->known_version, 1700);
}
} // namespace
