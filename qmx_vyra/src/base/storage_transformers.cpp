/*
 * Lists the tables that the replicated store and the chat store own and hands them out through
 * transformer objects. The registry holds each class's Create; a caller creates an object, asks it
 * for its tables or version and ends it with Release. Both table queries go through FillTables,
 * which copies a constant list into the caller's buffer.
 */
#include "qmx_vyra/src/base/storage_transformers.h"

#include <cstring>
#include <new>

namespace osn
{
namespace
{
struct TableName
{
    uint32_t Database;
    const char* Name;
};

constexpr TableName DKVS_TABLES[] = {
    {TableIdentifier::GLOBAL_MAIN, "dkvs.pending_pow"},
    {TableIdentifier::GLOBAL_MAIN, "dkvs.kvpair_hash_cache"},
    {TableIdentifier::GLOBAL_MAIN, "dkvs.kvpair_entry"},
    {TableIdentifier::GLOBAL_MAIN, "dkvs.kvpair_value"},
    {TableIdentifier::GLOBAL_MAIN, "dkvs.maintained_key"},
    {TableIdentifier::GLOBAL_CACHE, "dkvs.kvpair_deciphered_value_cache"},
    {TableIdentifier::GLOBAL_CACHE, "dkvs.kvpair_deciphered_value_metadata_cache"},
};
constexpr TableName CHATS_TABLES[] = {
    {TableIdentifier::USER_MAIN, "chats.entity-time-crc.msg"},
    {TableIdentifier::USER_MAIN, "chats.entity-time-crc.offloads"},
    {TableIdentifier::USER_MAIN, "chats.uid.time"},
    {TableIdentifier::USER_MAIN, "chats.entity.chatrec"},
};

// Names are zero-filled to the field's end, so a reader finds each one's end at its first NUL.
template <size_t N> uint32_t FillTables(const TableName (&names)[N], TableIdentifiers& tables)
{
    // Emptying first keeps a reused buffer's old entries out of the result and the count.
    if(!tables.SetSizeWith(0))
        return 0;
    for(const TableName& name : names)
    {
        // The braces zero the whole name, and copying at most 127 of its 128 bytes keeps a final
        // NUL.
        TableIdentifier table{name.Database, {}};
        std::memcpy(table.Name, name.Name, strnlen(name.Name, sizeof(table.Name) - 1));
        tables.push_back(table);
    }
    return uint32_t(tables.GetSize());
}
} // namespace

// Without memory this answers null, which StorageVersionRecord skips.
StorageTransformer* DKVS_StorageTransformer::Create() { return new(std::nothrow) DKVS_StorageTransformer; }
StorageTransformer* CHATS_StorageTransformer::Create() { return new(std::nothrow) CHATS_StorageTransformer; }

uint32_t DKVS_StorageTransformer::GetTableTransformed(TableIdentifiers& tables) const
{
    return FillTables(DKVS_TABLES, tables);
}

uint32_t CHATS_StorageTransformer::GetTableTransformed(TableIdentifiers& tables) const
{
    return FillTables(CHATS_TABLES, tables);
}

namespace _details
{
void RegisterBuiltInTransformers(StorageVersionRegistry& registry)
{
    // The first character is the scope: StorageVersionRecord filters on it and writes only the
    // rest, "DKVS", as the member name.
    registry["aDKVS"] = &DKVS_StorageTransformer::Create;
    registry["ACHATS"] = &CHATS_StorageTransformer::Create;
}
} // namespace _details
} // namespace osn
