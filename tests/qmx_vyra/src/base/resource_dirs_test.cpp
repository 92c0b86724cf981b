/*
 * Packs small zip archives into a temporary folder, points the library's two resource directories
 * at it and checks what is unpacked below the runtime directory. The single test goes through
 * three rounds in one folder: relative paths with a first archive, a folder without an archive,
 * and a changed archive over files already unpacked. Both directories are variables shared by the
 * whole process, so the test empties them at its end for the tests that run after it.
 */
#include "qmx_vyra/src/base/resource_dirs.h"
#include "tests/support/temp_folder.h"

#include "Nubo/core/os/archive/file_zip.h"
#include "Nubo/core/os/file.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
// A failed ASSERT_ returns only from this helper; the calling test goes on and fails at its own
// checks.
void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    os::FileZip zip;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(zip.Open(path.c_str(), os::File::Normal_Write));
    for(auto& [name, data] : entries)
        ASSERT_TRUE(zip.AddFile(name.c_str(), data.data(), uint32_t(data.size()), os::Timestamp::Get()));
    ASSERT_TRUE(zip.Save());
}

std::string Read(const std::string& path)
{
    rt::String bytes;
    return os::File::LoadBinary(path.c_str(), bytes) ? std::string(bytes.Begin(), bytes.GetLength())
                                                     : "<missing>";
}
} // namespace

TEST(ResourceDirectories, MadeAbsoluteAndStickersUnpacked)
{
    testing_support::TempFolder folder;
    MakeZip(folder / "shipped/sticker.zip", {{"cat.webp", "meow"}, {"pack/dog.webp", "woof"}});
    folder.Put("cache/sticker/cat.webp", "old");
    {
        // The two relative paths are resolved against this folder: "shipped" has to be stored as
        // the folder's path plus "/shipped".
        os::CurrentDirectoryScope here(folder.path.c_str());
        osn::SetResourceDirectories("cache/deep/er", "shipped");
    }
    EXPECT_EQ(osn::_details::resource_runtime_dir, (folder / "cache/deep/er").c_str());
    EXPECT_EQ(osn::_details::resource_compact_dir, (folder / "shipped").c_str());
    EXPECT_EQ(Read(folder / "cache/deep/er/sticker/cat.webp"), "meow");
    EXPECT_EQ(Read(folder / "cache/deep/er/sticker/pack/dog.webp"), "woof");

    // A missing archive leaves an empty sticker folder and reports nothing.
    osn::SetResourceDirectories((folder / "other").c_str(), (folder / "nothing").c_str());
    EXPECT_TRUE(os::File::IsDirectory((folder / "other/sticker").c_str()));
    EXPECT_FALSE(
        osn::_details::extract_zip((folder / "nothing/sticker.zip").c_str(), (folder / "x").c_str()));

    // Replacing files of the same names.
    MakeZip(folder / "shipped/sticker.zip", {{"cat.webp", "purr"}});
    osn::SetResourceDirectories((folder / "cache/deep/er").c_str(), (folder / "shipped").c_str());
    EXPECT_EQ(Read(folder / "cache/deep/er/sticker/cat.webp"), "purr");
    osn::_details::resource_runtime_dir = rt::String();
    osn::_details::resource_compact_dir = rt::String();
}
