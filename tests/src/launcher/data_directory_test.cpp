/*
 * Checks the default data path against the environment, then Prepare on a path it can create and
 * on paths it must refuse. Environment variables and the working folder belong to the whole
 * process, so the tests that change them put them back. Files and folders are made under a
 * TempFolder.
 */
#include "src/launcher/data_directory.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace
{
using qmx::DataDirectory;
using testing_support::TempFolder;

// Sets or removes an environment variable while it lives.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : _name(name)
    {
        // Copied because a later setenv or unsetenv may invalidate getenv's pointer. An empty old
        // value stays distinct from an unset one.
        if(const char* old = std::getenv(name))
            _old = old;
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~ScopedVariable() { _old ? setenv(_name, _old->c_str(), 1) : unsetenv(_name); }

private:
    // Not a copy: the name must outlive this object, as the literals below do.
    const char* _name;
    std::optional<std::string> _old;
};

TEST(DataDirectory, TheDefaultLiesUnderXdgDataHomeElseUnderTheHomeFolder)
{
    struct Case
    {
        std::optional<std::string> xdg, home;
        std::string path;
    } cases[] = {
        {"/x/data", "/home/u", "/x/data/Quorvel"},
        {"relative/data", "/home/u", "/home/u/.local/share/Quorvel"}, // not absolute: ignored
        {"", "/home/u", "/home/u/.local/share/Quorvel"},
        {std::nullopt, "/home/u", "/home/u/.local/share/Quorvel"},
    };
    for(const Case& c : cases)
    {
        // Both end with each pass, so no case sees the previous one's values.
        ScopedVariable xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
        EXPECT_EQ(DataDirectory::DefaultPath(), c.path) << c.xdg.value_or("(unset)");
    }
}

TEST(DataDirectory, PrepareMakesTheFolderAndItsParentsAndMakesItAbsolute)
{
    TempFolder temp;
    std::filesystem::create_directories(temp / "work");
    std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(temp / "work");
    // From temp/work this resolves to temp/a/b/c, where even a is missing.
    DataDirectory data("../a/b/c");
    bool prepared = data.Prepare();
    // Comes before the ASSERT, which returns on failure and would leave later tests in temp/work.
    std::filesystem::current_path(was);
    ASSERT_TRUE(prepared) << data.Why();
    EXPECT_EQ(data.Path(), temp / "a/b/c");
    EXPECT_TRUE(std::filesystem::is_directory(temp / "a/b/c"));
    EXPECT_TRUE(std::filesystem::is_empty(temp / "a/b/c")); // the write test leaves nothing
}

TEST(DataDirectory, PrepareFailsWithAReason)
{
    TempFolder temp;
    temp.Put("file", "x");
    struct Case
    {
        std::string path, why;
    } cases[] = {
        {temp / "file/sub", "cannot create the data directory " + temp / "file/sub" + ": Not a directory"},
        {temp / "file", "cannot create the data directory " + temp / "file" + ": "},
        {"/proc", "cannot write in the data directory /proc: "},
        {"", "no data directory: "},
    };
    for(const Case& c : cases)
    {
        DataDirectory data(c.path);
        EXPECT_FALSE(data.Prepare()) << c.path;
        // Compares only the prefix, so a why ending in ": " leaves the reason after it open.
        EXPECT_EQ(data.Why().substr(0, c.why.size()), c.why);
    }
}

} // namespace
