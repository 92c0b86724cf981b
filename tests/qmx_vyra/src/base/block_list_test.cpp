/*
 * Checks two address lists. The block list stores for each address a signed time, positive for a
 * block and negative for an unblock, and merges entries by the size of that time; the hide list
 * stores bare addresses. Both are fed JSON, in which unusable elements are passed over or end the
 * merge, and are read back through lookups, listings in address order and the form that is saved.
 */
#include "qmx_vyra/src/base/address_hide.h"
#include "qmx_vyra/src/base/block_list.h"
#include "tests/qmx_vyra/src/base/fake_preference_host.h"

#include <gtest/gtest.h>

using nlohmann::json;
using osn::AddressBytes;
using vyra_testing::Address;

namespace
{
json Entry(const AddressBytes& a, int64_t tm) { return {{"address", osn::AddressToBase64(a)}, {"tm", tm}}; }

// The time held for an address, or 12345 if the list has none; no test stores that value, so a
// missing entry cannot look like a match.
int64_t HeldTm(const osn::BlockList& list, const AddressBytes& a)
{
    osn::TmEntry e;
    return list.Get(a, e) ? e.tm : 12345;
}
} // namespace

TEST(BlockList, MergeKeepsTheLargerMagnitudeWhateverItsSign)
{
    const AddressBytes a = Address(1);
    osn::BlockList list;
    ASSERT_TRUE(list.Add(a, 400, nullptr));
    // The steps work on one list, starting from 400, so the held value of each row is what the
    // next row is compared with.
    const struct
    {
        int64_t incoming, held;
        int64_t taken;
    } steps[] = {
        {-500, -500, 1}, // 500 > 400: the unblock wins
        {300, -500, 0},  // 300 < 500: skipped
        {500, 500, 1},   // equal magnitude: the incoming entry wins
        {INT64_MIN, INT64_MIN, 1},
        {INT64_MAX, INT64_MIN, 0}, // -2^63 has the larger magnitude
    };
    // Merge returns how many entries it took: 1 if the incoming one replaced the held one, 0 if it
    // was skipped. The magnitude of INT64_MIN is 2^63, one more than an int64_t can hold, so a
    // plain negation would overflow there.
    for(const auto& step : steps)
    {
        EXPECT_EQ(list.Merge(json::array({Entry(a, step.incoming)})), step.taken) << step.incoming;
        EXPECT_EQ(HeldTm(list, a), step.held) << step.incoming;
    }
}

// Eight elements for one address, of which just the last is taken. Its entry is unreadable, but
// that costs only the entry: the time 9 is stored with a zero entry, and a later merge with time
// 10 fills it in.
TEST(BlockList, MergeSkipsWhatItCannotRead)
{
    const AddressBytes a = Address(2), entry = Address(3);
    json incoming = json::array({
        {{"address", osn::AddressToBase64(a)}},              // no tm
        {{"address", osn::AddressToBase64(a)}, {"tm", 1.5}}, // fraction
        {{"address", osn::AddressToBase64(a)}, {"tm", "5"}}, // text
        {{"address", "AAAA"}, {"tm", 5}},                    // 3 bytes
        {{"address", osn::AddressToBase32(a)}, {"tm", 5}},   // not Base64
        {{"tm", 5}},                                         // no address
        7,                                                   // no object
        {{"address", osn::AddressToBase64(a)}, {"tm", 9}, {"entry", "bad"}},
    });
    osn::BlockList list;
    EXPECT_EQ(list.Merge(incoming), 1);
    osn::TmEntry held;
    ASSERT_TRUE(list.Get(a, held));
    EXPECT_EQ(held.tm, 9);
    EXPECT_TRUE(held.IsZeroEntry());
    EXPECT_EQ(
        list.Merge(json::array(
            {{{"address", osn::AddressToBase64(a)}, {"tm", 10}, {"entry", osn::AddressToBase64(entry)}}})),
        1);
    ASSERT_TRUE(list.Get(a, held));
    EXPECT_EQ(held.entry, entry);
    // A value that is no array counts as nothing to merge and gives 0, not an error.
    EXPECT_EQ(list.Merge(json("not an array")), 0);
}

// One list with a blocked, an unblocked and a time-zero address is read in every form. The
// addresses 4, 5 and 6 are added out of order, so the listings also show the sorting.
TEST(BlockList, AddRemoveAndBothListForms)
{
    const AddressBytes blocked = Address(5), unblocked = Address(6), plain = Address(4), entry = Address(9);
    osn::BlockList list;
    EXPECT_TRUE(list.Add(blocked, 100, &entry));
    EXPECT_FALSE(list.Add(blocked, 200, &entry));  // same entry: nothing to do
    EXPECT_FALSE(list.Add(blocked, 200, nullptr)); // no entry given
    EXPECT_TRUE(list.Add(unblocked, 50, nullptr));
    // Remove keeps the entry and stores its time negated, 70 as -70, so that the unblock can win a
    // later merge. A second Remove, or one for an unknown address, changes nothing and returns
    // false.
    EXPECT_TRUE(list.Remove(unblocked, 70));
    EXPECT_FALSE(list.Remove(unblocked, 80));
    EXPECT_FALSE(list.Remove(Address(7), 80));
    EXPECT_TRUE(list.Add(plain, 0, nullptr));
    EXPECT_TRUE(list.Add(plain, 0, nullptr)); // tm 0 counts as not blocked: set again
    EXPECT_TRUE(list.Find(blocked));
    EXPECT_FALSE(list.Find(unblocked));
    EXPECT_FALSE(list.Find(plain));
    EXPECT_EQ(HeldTm(list, unblocked), -70);

    json all;
    // An empty first argument asks for the whole list; true leaves out unblocked addresses, those
    // with a negative time. Time 0 is not negative, so plain is listed although Find says it is
    // not blocked.
    ASSERT_TRUE(list.List({}, true, all));
    ASSERT_EQ(all.size(), 2u); // tm 0 stays, the unblocked one goes
    EXPECT_EQ(all[0]["address"], osn::AddressToBase64(plain));
    EXPECT_EQ(all[0], (json{{"address", osn::AddressToBase64(plain)},
                            {"address_base16", osn::AddressToBase16(plain)},
                            {"address_base32", osn::AddressToBase32(plain)},
                            {"tm", 0}}));
    EXPECT_EQ(all[1]["entry"], osn::AddressToBase64(entry));
    // The open address is the address followed by its entry, both in Base32. 32 bytes are 256
    // bits, which takes 52 characters at 5 bits each, so the pair has 104.
    EXPECT_EQ(all[1]["open_address"], osn::AddressToBase32(blocked) + osn::AddressToBase32(entry));
    EXPECT_EQ(all[1]["open_address"].get<std::string>().size(), 104u);
    ASSERT_TRUE(list.List({}, false, all));
    EXPECT_EQ(all.size(), 3u);

    // A single address that is missing, or unblocked when just blocked ones are wanted, makes List
    // return false and leaves the output as it was.
    json one = "untouched";
    EXPECT_FALSE(list.List(unblocked, true, one));
    EXPECT_FALSE(list.List(Address(8), false, one));
    EXPECT_EQ(one, "untouched");
    ASSERT_TRUE(list.List(unblocked, false, one));
    EXPECT_EQ(one, json::array({{{"address", osn::AddressToBase64(unblocked)},
                                 {"address_base16", osn::AddressToBase16(unblocked)},
                                 {"address_base32", osn::AddressToBase32(unblocked)},
                                 {"tm", -70}}}));

    // The published form: address order, no text forms.
    json profile = {{"name", "me"}};
    // SaveTo adds its key to the object it is given and leaves the other keys alone. The unblocked
    // address is saved too, with its negative time.
    list.SaveTo(profile);
    EXPECT_EQ(profile["name"], "me");
    EXPECT_EQ(profile["blocklist"], json::array({Entry(plain, 0),
                                                 {{"address", osn::AddressToBase64(blocked)},
                                                  {"entry", osn::AddressToBase64(entry)},
                                                  {"tm", 100}},
                                                 Entry(unblocked, -70)}));
}

TEST(BlockList, ListsInBytewiseAddressOrder)
{
    // Bytewise, 0x01ff.. sorts before 0x0200..; as little-endian words it would not.
    osn::BlockList list;
    // Added in the wrong order, so the expected first place comes from sorting and not from
    // insertion.
    ASSERT_TRUE(list.Add(Address(0x00, 0x02), 1, nullptr));
    ASSERT_TRUE(list.Add(Address(0xff, 0x01), 1, nullptr));
    json all;
    ASSERT_TRUE(list.List({}, false, all));
    EXPECT_EQ(all[0]["address"], osn::AddressToBase64(Address(0xff, 0x01)));
}

// Of six texts two count. Lengths 51 and 53 and the one with a foreign character are skipped, the
// upper-case text is accepted, and the repeated address counts once. The callback is told of the
// new addresses in the order of the input, b before a.
TEST(AddressHide, MergeTakesOnlyWholeAddressesInEitherCase)
{
    const AddressBytes a = Address(0x11), b = Address(0x22);
    std::string upper = osn::AddressToBase32(b);
    for(char& c : upper)
        c = char(std::toupper(c));
    const std::string good = osn::AddressToBase32(a);
    osn::AddressHide hide;
    std::vector<AddressBytes> told;
    EXPECT_EQ(
        hide.Merge(json::array({good.substr(0, 51), good + "0", upper, good, good, "!" + good.substr(1)}),
                   [&](const AddressBytes& x) { told.push_back(x); }),
        2);
    EXPECT_EQ(told, (std::vector<AddressBytes>{b, a}));
    EXPECT_TRUE(hide.Find(a));
    EXPECT_TRUE(hide.Find(b));
    // A non-text element stops the merge; what came before stays.
    EXPECT_EQ(hide.Merge(
                  json::array({osn::AddressToBase32(Address(0x33)), 5, osn::AddressToBase32(Address(0x44))})),
              -1);
    EXPECT_TRUE(hide.Find(Address(0x33)));
    EXPECT_FALSE(hide.Find(Address(0x44)));
}

// The export drops exactly the two uniform patterns: the last address differs from all ones in a
// single byte and stays. SaveTo has no such rule and writes all four.
TEST(AddressHide, ExportLeavesOutTheAllZeroAndAllOnesAddresses)
{
    osn::AddressHide hide;
    for(const AddressBytes& a : {Address(0), Address(0xff), Address(7), Address(0xff, 0xfe)})
        ASSERT_TRUE(hide.Add(a));
    EXPECT_EQ(hide.ExportAddress(), (std::vector<AddressBytes>{Address(7), Address(0xff, 0xfe)}));
    json saved;
    hide.SaveTo(saved);
    EXPECT_EQ(saved.size(), 4u);
    EXPECT_EQ(saved[0], osn::AddressToBase32(Address(0)));
}
