/*
 * Exercises the thin wrappers over system services: stored preferences, shared libraries, page
 * memory and the check that guards the browser launch. The tests are independent of each other.
 * They concentrate on the answers given for missing, malformed or refused input, since callers see
 * only a return value, an output argument or a log line.
 */
#include "Nubo/core/os/dynamic_library.h"
#include "Nubo/core/os/platform_services.h"
#include "Nubo/core/os/preferences.h"
#include "Nubo/core/os/virtual_memory.h"

#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/mman.h>
#include <unistd.h>

TEST(Preferences, SaveAndLoadInTheirFile)
{
    testing_support::TempFolder tmp;
    std::string path = tmp / "config/app/preferences";
    // The folders config/app do not exist yet, so the first save has to create them.
    os::SetPreferenceLocation(path.c_str());

    rt::String value;
    // A missing key answers false but still fills the output with the fallback.
    EXPECT_FALSE(os::LoadPreferenceString("never", value, "fallback"));
    EXPECT_EQ(std::string(value.Begin(), value.GetLength()), "fallback");
    EXPECT_EQ(os::LoadPreference("never", 7), 7);

    // The equals sign, backslashes and newline would be taken for structure in a plain text file
    // of keys and values, so they must survive the round trip unchanged.
    EXPECT_TRUE(os::SavePreferenceString("a=b\\c", "line one\nline two = \\"));
    EXPECT_TRUE(os::SavePreference("count", -42));
    EXPECT_TRUE(os::SavePreferenceString("words", "no digits"));
    EXPECT_TRUE(std::filesystem::exists(path));

    EXPECT_TRUE(os::LoadPreferenceString("a=b\\c", value));
    EXPECT_EQ(std::string(value.Begin(), value.GetLength()), "line one\nline two = \\");
    EXPECT_EQ(os::LoadPreference("count", 7), -42);
    // The default 7 stands in for a missing key only; a stored text without digits reads as 0.
    EXPECT_EQ(os::LoadPreference("words", 7), 0);

    // Values of 1024 bytes or more are not answered.
    EXPECT_TRUE(os::SavePreferenceString("long", std::string(1024, 'x')));
    EXPECT_FALSE(os::LoadPreferenceString("long", value));

    os::SetPreferenceLocation("");
}

TEST(DynamicLibrary, BareNamesGetTheExtension)
{
    void* z = os::LoadDynamicLibrary("libz");
    ASSERT_NE(z, nullptr);
    EXPECT_NE(os::GetDynamicLibrarySymbol(z, "crc32"), nullptr);
    EXPECT_EQ(os::GetDynamicLibrarySymbol(z, "no_such_symbol"), nullptr);
    os::UnloadDynamicLibrary(z);

    testing_support::LogCapture log;
    EXPECT_EQ(os::LoadDynamicLibrary("libnothing_here.so.9"), nullptr);
    ASSERT_EQ(log.lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The rest of the message comes from the system's linker, so only the library name is
    // looked for in it.
    EXPECT_EQ(log.lines[0].text.rfind("Dynamic linking error: ", 0), 0u);
    EXPECT_NE(log.lines[0].text.find("libnothing_here.so.9"), std::string::npos);
    EXPECT_EQ(log.lines[0].type, 0x302);
}

TEST(VirtualMemory, PagesAreUsableAndLockable)
{
    EXPECT_GE(os::_details::MemoryPageSize(), 1024u);
    auto* p = static_cast<char*>(os::VMAlloc(10));
    // Failure is reported as MAP_FAILED, not as a null pointer.
    ASSERT_NE(static_cast<void*>(p), MAP_FAILED);
    p[0] = 1, p[os::_details::MemoryPageSize() - 1] = 2; // the whole page is there
    // The system may refuse to lock pages when the process has a low limit, so unlocking is
    // checked only after a successful lock.
    if(os::VMLock(p, 10))
    {
        EXPECT_TRUE(os::VMUnlock(p, 10));
    }
    os::VMFree(p, 10);
}

TEST(PlatformServices, OnlyUrlsGoToTheBrowser)
{
    // In turn: nothing at all, no scheme, a leading dash that a command could take for an option,
    // nothing after the colon, a scheme starting with a digit, a space, and an empty scheme.
    for(const char* not_url : {"", "example.com", "-rf:x", "http:", "1http://x", "http://a b", ":x"})
    {
        EXPECT_FALSE(os::_details::IsUrl(not_url)) << not_url;
        EXPECT_FALSE(os::OpenDefaultBrowser(not_url)) << not_url;
    }
    // Only the check is called here, because opening these would start a real browser.
    for(const char* url : {"https://example.com/a?b=c", "mailto:a@b.c", "x-app+1.2:thing"})
        EXPECT_TRUE(os::_details::IsUrl(url)) << url;
    rt::String out;
    EXPECT_FALSE(os::EncryptData(out, "x"));
    EXPECT_FALSE(os::DecryptData(out, "x"));
}
