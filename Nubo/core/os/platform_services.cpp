/*
 * Opens a URL by checking its form and starting xdg-open, with a detached thread to collect the
 * ended child. The data protection calls answer false and leave their output alone.
 */
#include "Nubo/core/os/platform_services.h"

#include <cctype>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace os
{
namespace _details
{
bool IsUrl(const rt::String_Ref& text)
{
    uint64_t len = text.GetLength(), i = 0;
    // The cast matters because the character tests are undefined for negative char values.
    if(!len || !std::isalpha(uint8_t(text[0])))
        return false;
    while(i < len && (std::isalnum(uint8_t(text[i])) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
        i++;
    // Something must follow the colon: "a:b" passes, "a:" and "a" do not.
    if(i + 1 >= len || text[i] != ':')
        return false;
    for(uint64_t j = 0; j < len; j++)
        if(uint8_t(text[j]) <= ' ' || uint8_t(text[j]) >= 127)
            return false;
    return true;
}
} // namespace _details

bool OpenDefaultBrowser(const rt::String_Ref& url)
{
    if(!_details::IsUrl(url))
        return false;
    // The copy supplies the NUL-terminated, writable text that argv needs.
    std::string text(url.Begin(), url.GetLength());
    char opener[] = "xdg-open";
    char* argv[] = {opener, text.data(), nullptr};
    pid_t pid;
    if(posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) != 0)
        return false;
    // The opener returns quickly; reap it off the caller's thread.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

bool EncryptData(rt::String&, const rt::String_Ref&) { return false; }
bool DecryptData(rt::String&, const rt::String_Ref&) { return false; }
} // namespace os
