#pragma once
// The store versions: a registry of storage transformers, one per module and scope, from which a
// version record is written next to the node-wide stores at every start and next to the user's
// store at every sign-in. The record, "<dir>/db_versions", is a UTF-8 signature followed by the
// compact JSON object of every registered module of the scope with its version number, e.g.
// {"DKVS":1}. Nothing reads the record back yet; it states what the stores were written as.
//
// Threads: the registry is filled during static initialisation and only read afterwards; the
// updates may run on any thread.
// On failure: a record that cannot be written leaves the old file, or none, and says nothing.
#include "Nubo/core/rt/buffer.h"
#include "Nubo/core/rt/hash_map.h"
#include "Nubo/core/rt/string_ref.h"

#include <cstdint>
#include <string>

namespace osn
{
enum StorageScope : char
{
    STORAGE_SCOPE_GLOBAL = 'a', // the node-wide stores
    STORAGE_SCOPE_USER = 'A',   // the user store
};

// One column family that a transformer names: its database, then its name from the first byte,
// the rest of the field zero.
struct TableIdentifier
{
    enum : uint32_t
    {
        GLOBAL_MAIN = 'm',
        GLOBAL_CACHE = 'c',
        USER_MAIN = 'M',
    };
    uint32_t Database;
    char Name[128];
};
using TableIdentifiers =
    rt::BufferOpBase<rt::_details::BufStgAdjustable<TableIdentifier, unsigned long long>>;

// Parameter types of the migrations; no migration exists yet.
struct GlobalDatabase;
struct UserDatabase;
struct StorageTransformProgess;

// A module's tables and their storage version; created by its registered function and ended by
// Release.
class StorageTransformer
{
public:
    virtual StorageScope GetScope() const = 0;
    // Empties tables, fills it with the module's tables and answers their number.
    virtual uint32_t GetTableTransformed(TableIdentifiers& tables) const = 0;
    virtual rt::String_Ref GetModuleName() const = 0;
    virtual uint32_t GetVersion() const = 0;
    virtual void Release() = 0;

protected:
    ~StorageTransformer() = default;
};

class GlobalStorageTransformer : public StorageTransformer
{
public:
    // Migrates the module's tables from the stored version to the current one.
    virtual bool Transform(uint32_t version, GlobalDatabase& from, GlobalDatabase& to,
                           StorageTransformProgess* progress) = 0;

protected:
    ~GlobalStorageTransformer() = default;
};

class UserStorageTransformer : public StorageTransformer
{
public:
    virtual bool Transform(uint32_t version, GlobalDatabase& global, UserDatabase& from, UserDatabase& to,
                           StorageTransformProgess* progress) = 0;

protected:
    ~UserStorageTransformer() = default;
};

template <typename BASE, char SCOPE, uint32_t VERSION> class StorageTransformerT : public BASE
{
public:
    StorageScope GetScope() const override { return StorageScope(SCOPE); }
    uint32_t GetVersion() const override { return VERSION; }
    void Release() override { delete this; }

protected:
    virtual ~StorageTransformerT() = default;
};

using StorageTransformerCreate = StorageTransformer* (*)();

// Registers (or replaces) the module under the key of its scope character and name.
void StorageRegisterVersioner(StorageScope scope, const rt::String_Ref& module,
                              StorageTransformerCreate create);
// Write the record of scope 'a' or 'A' into dir.
void GlobalStorageUpdate(const rt::String_Ref& dir);
void UserStorageUpdate(const rt::String_Ref& dir);

namespace _details
{
// Scope character and module name to the module's create function.
using StorageVersionRegistry = rt::hash_map<std::string, StorageTransformerCreate>;
// The process-wide registry, holding the social library's own modules from its first use.
StorageVersionRegistry& StorageVersioners();
// The record's text of one scope of a registry, without the signature: a member per module, named
// by the key without its scope character.
std::string StorageVersionRecord(const StorageVersionRegistry& registry, StorageScope scope);
} // namespace _details
} // namespace osn
