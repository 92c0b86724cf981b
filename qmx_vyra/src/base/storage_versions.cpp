#include "qmx_vyra/src/base/storage_versions.h"

#include "Nubo/core/os/file.h"
#include "Nubo/core/rt/json_builder.h"
#include "qmx_vyra/src/base/storage_transformers.h"

namespace osn
{
namespace _details
{
namespace
{
void WriteRecord(StorageScope scope, const rt::String_Ref& dir)
{
    std::string path = std::string(dir.Begin() ? dir.Begin() : "", dir.GetLength()) + "/db_versions";
    std::string record = StorageVersionRecord(StorageVersioners(), scope);
    (void)os::File::SaveText(path.c_str(), rt::String_Ref(record.data(), record.size()), true, false);
}
} // namespace

// Made at first use, so registrations from other files' static initialisers find it; the library's
// own modules are put in here rather than by initialisers of their own, which the linker would drop
// from a program that names nothing else of their file.
StorageVersionRegistry& StorageVersioners()
{
    static StorageVersionRegistry registry = []
    {
        StorageVersionRegistry made;
        RegisterBuiltInTransformers(made);
        return made;
    }();
    return registry;
}

std::string StorageVersionRecord(const StorageVersionRegistry& registry, StorageScope scope)
{
    rt::Json json;
    json.Object();
    for(const auto& [key, create] : registry)
        if(key[0] == char(scope))
            if(StorageTransformer* transformer = create())
            {
                json.AppendKey(rt::String_Ref(key.data() + 1, key.size() - 1), transformer->GetVersion());
                transformer->Release();
            }
    return std::string(json.Begin(), json.GetLength());
}
} // namespace _details

void StorageRegisterVersioner(StorageScope scope, const rt::String_Ref& module,
                              StorageTransformerCreate create)
{
    std::string key(1, char(scope));
    key.append(module.Begin() ? module.Begin() : "", module.GetLength());
    _details::StorageVersioners()[key] = create;
}

void GlobalStorageUpdate(const rt::String_Ref& dir) { _details::WriteRecord(STORAGE_SCOPE_GLOBAL, dir); }
void UserStorageUpdate(const rt::String_Ref& dir) { _details::WriteRecord(STORAGE_SCOPE_USER, dir); }
} // namespace osn
