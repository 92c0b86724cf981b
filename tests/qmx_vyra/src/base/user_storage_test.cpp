/*
 * Checks that a user's storage keeps its RocksDB database in db/main under the user directory and
 * that Init and Term open and close it, partly by probing the path with a second RocksStorage,
 * which cannot open a database that is still held.
 */
#include "qmx_vyra/src/base/user_storage.h"

#include "tests/qmx_vyra/support/rocks_families.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

using vyra_testing::ListFamilies;

namespace
{
// The probe is a local object and is gone again when the answer comes back.
bool Opens(const std::string& path)
{
    ext::RocksStorage storage;
    return storage.Open(path.c_str());
}
} // namespace

TEST(UserStorage, OpensMainWithRuntimeUnderTheUserDirectory)
{
    testing_support::TempFolder temp;
    osn::UserStorage store;
    ASSERT_TRUE(store.Init(rt::String_Ref(temp / "u/x/")));
    // The trailing slash given to Init is dropped.
    EXPECT_EQ(store.GetUserDirectory(), temp / "u/x");
    EXPECT_TRUE(store.IsOpen());
    EXPECT_FALSE(store.GetRuntime().IsEmpty());
    ASSERT_TRUE(store.GetRuntime().Set("last_obs", "12345678"));
    store.Term();
    EXPECT_FALSE(store.IsOpen());
    EXPECT_TRUE(store.GetRuntime().IsEmpty());
    EXPECT_EQ(ListFamilies(temp / "u/x/db/main"), (std::vector<std::string>{"default", "runtime"}));
}

TEST(UserStorage, ASecondInitClosesTheFirst)
{
    testing_support::TempFolder temp;
    osn::UserStorage store;
    ASSERT_TRUE(store.Init(rt::String_Ref(temp / "first")));
    ASSERT_TRUE(store.Init(rt::String_Ref(temp / "second")));
    EXPECT_TRUE(Opens(temp / "first/db/main"));
    EXPECT_FALSE(Opens(temp / "second/db/main")); // held by the store
    EXPECT_EQ(store.GetUserDirectory(), temp / "second");
}

TEST(UserStorage, ADatabaseThatDoesNotOpenLeavesItClosed)
{
    testing_support::TempFolder temp;
    // A plain file at db/main leaves no room for the database directory, so Init has to fail.
    temp.Put("u/db/main", "a file where the database belongs");
    osn::UserStorage store;
    ASSERT_TRUE(store.Init(rt::String_Ref(temp / "good")));
    EXPECT_FALSE(store.Init(rt::String_Ref(temp / "u")));
    EXPECT_FALSE(store.IsOpen());
    EXPECT_TRUE(store.GetRuntime().IsEmpty());
    // The failed Init had already let go of the earlier database.
    EXPECT_TRUE(Opens(temp / "good/db/main"));
}
