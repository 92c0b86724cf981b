/*
 * Replaces a directory variable shared by the whole process and puts the old value back on
 * destruction. The path helpers start from the same folder as the replaced variable, so a test and
 * the code it calls see the same files. Scopes that overlap must end in reverse order, or the
 * wrong value is restored.
 */
#pragma once
// A sticker folder of its own: the runtime resource directory points into a fresh folder while
// the fixture lives.
#include "Nubo/core/os/file.h"
#include "qmx_vyra/src/base/resource_dirs.h"
#include "tests/support/temp_folder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support
{
class StickerFolderScope
{
public:
    StickerFolderScope()
    {
        _kept = osn::_details::resource_runtime_dir;
        osn::_details::resource_runtime_dir = rt::String_Ref(folder / "cache");
        // Made by hand, because the variable is assigned directly and nothing is unpacked.
        std::filesystem::create_directories(folder / "cache/sticker");
    }
    ~StickerFolderScope() { osn::_details::resource_runtime_dir = _kept; }
    StickerFolderScope(const StickerFolderScope&) = delete;
    StickerFolderScope& operator=(const StickerFolderScope&) = delete;

    std::string Sticker(const std::string& name) const { return folder / ("cache/sticker/" + name); }
    // The order is whatever the file system gives, so callers that expect several names must sort
    // them.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for(const auto& entry : std::filesystem::directory_iterator(folder / "cache/sticker"))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TempFolder folder;

private:
    rt::String _kept;
};
} // namespace testing_support
