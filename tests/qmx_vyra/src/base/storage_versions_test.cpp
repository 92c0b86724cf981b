/*
 * Checks the db_versions record that a storage update leaves in a database directory, from its
 * bytes on disk down to the registry it is built from. The update functions run against temporary
 * folders and the file is read back, while StorageVersionRecord is given hand-made registries to
 * pin how entries are picked by scope. The registry behind the update functions is shared by the
 * whole process, so a test that replaces an entry has to put the real one back.
 */
#include "qmx_vyra/src/base/storage_versions.h"

#include "qmx_vyra/src/base/storage_transformers.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// The UTF-8 byte order mark. The files on disk begin with it, while StorageVersionRecord returns
// its text without it.
const std::string BOM = "\xEF\xBB\xBF";

// A module of the node-wide scope at some version, with no tables.
template <uint32_t VERSION>
class VersionedModule final : public osn::StorageTransformerT<osn::GlobalStorageTransformer, 'a', VERSION>
{
public:
    static osn::StorageTransformer* Create() { return new VersionedModule; }
    rt::String_Ref GetModuleName() const override { return "Versioned"; }
    uint32_t GetTableTransformed(osn::TableIdentifiers& tables) const override
    {
        (void)tables.SetSizeWith(0);
        return 0;
    }
    bool Transform(uint32_t, osn::GlobalDatabase&, osn::GlobalDatabase&,
                   osn::StorageTransformProgess*) override
    {
        return false;
    }
};
} // namespace

TEST(StorageVersions, BothRecordsAreByteExact)
{
    testing_support::TempFolder temp;
    // Nothing here creates data/db beforehand, so the update has to make the directories itself
    // for the record to be found.
    osn::GlobalStorageUpdate(rt::String_Ref(temp / "data/db"));
    osn::UserStorageUpdate(rt::String_Ref(temp / "u/x/db"));
    EXPECT_EQ(testing_support::ReadAll(temp / "data/db/db_versions"), BOM + "{\"DKVS\":1}");
    EXPECT_EQ(testing_support::ReadAll(temp / "u/x/db/db_versions"), BOM + "{\"CHATS\":1}");
    // Rewritten, not appended to, at the next start.
    osn::GlobalStorageUpdate(rt::String_Ref(temp / "data/db"));
    EXPECT_EQ(testing_support::ReadAll(temp / "data/db/db_versions"), BOM + "{\"DKVS\":1}");
}

TEST(StorageVersions, RecordsOfARegistry)
{
    // A registry key is one scope character, 'a' for global or 'A' for user, followed by the name
    // that goes into the record. With AX at 2 and aY at 5, the user scope keeps only AX and gives
    // {"X":2}. The modules are global by type, so that row also shows the key deciding the scope
    // and not the transformer.
    struct Case
    {
        osn::_details::StorageVersionRegistry registry;
        osn::StorageScope scope;
        std::string record;
    } cases[] = {
        {{{"a", &VersionedModule<3>::Create}}, osn::STORAGE_SCOPE_GLOBAL, "{\"\":3}"}, // the scope alone
        {{{"aX", &VersionedModule<3>::Create}}, osn::STORAGE_SCOPE_USER, "{}"},
        {{}, osn::STORAGE_SCOPE_GLOBAL, "{}"},
        {{{"AX", &VersionedModule<2>::Create}, {"aY", &VersionedModule<5>::Create}},
         osn::STORAGE_SCOPE_USER,
         "{\"X\":2}"},
    };
    for(const Case& c : cases)
        EXPECT_EQ(osn::_details::StorageVersionRecord(c.registry, c.scope), c.record) << c.record;
}

TEST(StorageVersions, ARegistrationReplacesTheEntryOfItsKey)
{
    testing_support::TempFolder temp;
    osn::StorageRegisterVersioner(osn::STORAGE_SCOPE_GLOBAL, "DKVS", &VersionedModule<7>::Create);
    osn::GlobalStorageUpdate(rt::String_Ref(temp.path));
    std::string replaced = testing_support::ReadAll(temp / "db_versions");
    // Restored before the expectations, because the registry outlives this test and
    // BothRecordsAreByteExact needs DKVS at version 1 in whatever order the tests run.
    osn::StorageRegisterVersioner(osn::STORAGE_SCOPE_GLOBAL, "DKVS", &osn::DKVS_StorageTransformer::Create);
    EXPECT_EQ(replaced, BOM + "{\"DKVS\":7}");
    // DKVS and CHATS; a registration that added instead of replacing would make it 3.
    EXPECT_EQ(osn::_details::StorageVersioners().size(), 2u);
}

TEST(StorageVersions, TheTransformersAnswers)
{
    osn::StorageTransformer* dkvs = osn::DKVS_StorageTransformer::Create();
    osn::StorageTransformer* chats = osn::CHATS_StorageTransformer::Create();
    EXPECT_EQ(dkvs->GetScope(), osn::STORAGE_SCOPE_GLOBAL);
    EXPECT_EQ(chats->GetScope(), osn::STORAGE_SCOPE_USER);
    EXPECT_EQ(dkvs->GetModuleName(), "DKVS");
    EXPECT_EQ(chats->GetModuleName(), "CHATS");
    EXPECT_EQ(dkvs->GetVersion(), 1u);
    EXPECT_EQ(chats->GetVersion(), 1u);

    // The databases are only named by the signatures; a transformer at its version touches none.
    alignas(8) char scratch[8] = {};
    auto* global = reinterpret_cast<osn::GlobalDatabase*>(scratch);
    auto* user = reinterpret_cast<osn::UserDatabase*>(scratch);
    // Below, at and above the version both transformers report. Only the equal one is answered
    // with true.
    for(uint32_t version : {0u, 1u, 2u})
    {
        EXPECT_EQ(
            static_cast<osn::GlobalStorageTransformer*>(dkvs)->Transform(version, *global, *global, nullptr),
            version == 1);
        EXPECT_EQ(static_cast<osn::UserStorageTransformer*>(chats)->Transform(version, *global, *user, *user,
                                                                              nullptr),
                  version == 1);
    }

    osn::TableIdentifiers tables;
    // The stale entry shows that the list is replaced and not extended: there are 7 entries
    // afterwards, not 8, and the first is a real table.
    tables.push_back(osn::TableIdentifier{'x', "stale"});
    ASSERT_EQ(dkvs->GetTableTransformed(tables), 7u);
    ASSERT_EQ(tables.GetSize(), 7u);
    EXPECT_EQ(tables[0].Database, uint32_t('m'));
    EXPECT_STREQ(tables[0].Name, "dkvs.pending_pow");
    EXPECT_STREQ(tables[1].Name, "dkvs.kvpair_hash_cache");
    EXPECT_EQ(tables[5].Database, uint32_t('c'));
    EXPECT_STREQ(tables[6].Name, "dkvs.kvpair_deciphered_value_metadata_cache");
    // Name is a fixed-size array, so its last byte has to stay zero for even this 43-character
    // name to be a terminated string.
    EXPECT_EQ(tables[6].Name[sizeof(tables[6].Name) - 1], '\0');
    // The same list is used again and has to shrink from 7 entries to 4.
    ASSERT_EQ(chats->GetTableTransformed(tables), 4u);
    EXPECT_EQ(tables[3].Database, uint32_t('M'));
    EXPECT_STREQ(tables[3].Name, "chats.entity.chatrec");
    // Create hands the object to its caller, who gives it back with Release.
    dkvs->Release();
    chats->Release();
}
