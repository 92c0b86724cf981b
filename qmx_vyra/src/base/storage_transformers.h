#pragma once
// The social library's storage transformers: the replicated store's tables in the node-wide
// databases ('a', "DKVS") and the chat store's in the user store ('A', "CHATS"), both at version 1.
// Version 1 is the only one there has been, so Transform has nothing to do for it and refuses any
// other.
// Threads: values; any thread.
#include "qmx_vyra/src/base/storage_versions.h"

namespace osn
{
class DKVS_StorageTransformer final
    : public StorageTransformerT<GlobalStorageTransformer, STORAGE_SCOPE_GLOBAL, 1>
{
public:
    static StorageTransformer* Create();
    rt::String_Ref GetModuleName() const override { return "DKVS"; }
    uint32_t GetTableTransformed(TableIdentifiers& tables) const override;
    bool Transform(uint32_t version, GlobalDatabase&, GlobalDatabase&, StorageTransformProgess*) override
    {
        return version == 1;
    }
};

class CHATS_StorageTransformer final
    : public StorageTransformerT<UserStorageTransformer, STORAGE_SCOPE_USER, 1>
{
public:
    static StorageTransformer* Create();
    rt::String_Ref GetModuleName() const override { return "CHATS"; }
    uint32_t GetTableTransformed(TableIdentifiers& tables) const override;
    bool Transform(uint32_t version, GlobalDatabase&, UserDatabase&, UserDatabase&,
                   StorageTransformProgess*) override
    {
        return version == 1;
    }
};

namespace _details
{
// Puts the two transformers above into the registry, DKVS first.
void RegisterBuiltInTransformers(StorageVersionRegistry& registry);
} // namespace _details
} // namespace osn
