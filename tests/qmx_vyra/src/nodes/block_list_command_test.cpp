// The block-list command over a fake of the contact resolution and real preferences: every answer.
#include "qmx_vyra/src/nodes/block_list_command.h"

#include "Nubo/core/os/codec/base32.h"
#include "qmx_vyra/src/base/osn_error.h"
#include "qmx_vyra/src/base/preference_manager.h"
#include "tests/qmx_vyra/src/base/fake_community_acl_host.h"
#include "tests/qmx_vyra/src/base/fake_preference_host.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace
{
using nlohmann::json;

// Fills all 32 bytes with one value, so 0x11 and 0x22 give two distinct addresses. The length is
// passed explicitly when the text is copied out.
std::string AddressText(uint8_t fill)
{
    osn::ContactAddress a;
    std::memset(a.Bytes, fill, 32);
    rt::String text;
    a.ToBase16(text);
    return std::string(text.Begin(), text.GetLength());
}

class BlockListCommand : public ::testing::Test
{
protected:
    vyra_testing::FakeCommunityAclHost host;
    vyra_testing::FakePreferenceHost records;
    // Holds on to the records fake, so it has to be declared after it: members are built in this
    // order and destroyed in reverse.
    osn::PreferenceManager preferences{records};

    BlockListCommand()
    {
        // The user's public record is in place before Init runs, so the preferences start from a
        // user who already has one.
        records.public_records[1] = R"({"name":"me"})";
        preferences.Init();
    }
    // Answers are compared as parsed JSON, so key order and spacing don't matter. An answer that
    // is no JSON makes parse throw, which fails the test.
    json Run(const std::string& command)
    {
        return json::parse(osn::BlockListCommand(host, preferences, rt::String_Ref(command), 5000));
    }
    static json Error(int code)
    {
        return json::parse(osn::JsonResponseError(osn::make_error_code(osn::OsnErrc(code))));
    }
};

// One fixture serves the whole test, so the block list carries over from one command to the next
// and the order of the commands matters.
TEST_F(BlockListCommand, EveryAnswer)
{
    const json success = json::parse(R"({"data":{"success":true}})");
    const std::string a = AddressText(0x11), b = AddressText(0x22);
    struct Case
    {
        const char* what;
        std::string command;
        // Only "block" changes the list: it puts a in, which is why the same command right after
        // it answers 4102. b is never blocked, so listing it gives 8197 and unblocking it 4102.
        json answer;
    } cases[] = {
        {"no JSON", "{op", Error(4097)},
        {"block without an address", R"({"op":"block"})", Error(4098)},
        {"block", json{{"op", "block"}, {"addr", a}}.dump(), success},
        {"block again", json{{"op", "block"}, {"addr", a}}.dump(), Error(4102)},
        {"an address that names nobody", json{{"op", "block"}, {"addr", "zz"}}.dump(), Error(8193)},
        {"another operation", json{{"op", "x"}, {"addr", a}}.dump(), Error(8196)},
        {"another operation without an address", R"({"op":"x"})", Error(4098)},
        {"an operation that is no text", json{{"op", 7}, {"addr", a}}.dump(), Error(8196)},
        {"list one not in it", json{{"op", "list"}, {"addr", b}}.dump(), Error(8197)},
        {"list with a bad address", json{{"op", "list"}, {"addr", "zz"}}.dump(), Error(8193)},
        {"unblock one not in it", json{{"op", "unblock"}, {"addr", b}}.dump(), Error(4102)},
    };
    for(const Case& c : cases)
        EXPECT_EQ(Run(c.command), c.answer) << c.what;

    // The whole list without an address ("list" when no operation is named), one entry with it.
    const json all = Run(R"({"op":"list"})");
    // Relies on a still being blocked after the table above.
    ASSERT_TRUE(all.contains("data")) << all;
    EXPECT_EQ(all, Run("{}"));
    EXPECT_NE(all.dump().find("tm"), std::string::npos) << all;
    EXPECT_TRUE(Run(json{{"op", "list"}, {"addr", a}}.dump()).contains("data"));
    EXPECT_EQ(Run(json{{"op", "unblock"}, {"addr", a}}.dump()), success);
    // Gives the same answer as b got in the table, so the unblock really took the entry out.
    EXPECT_EQ(Run(json{{"op", "list"}, {"addr", a}}.dump()), Error(8197));
}
} // namespace
