/*
 * Wraps dlopen, dlsym and dlclose, completing the file name before loading and logging a failed
 * load.
 */
#include "Nubo/core/os/dynamic_library.h"

#include "Nubo/core/os/log.h"

#include <dlfcn.h>
#include <string>

namespace os
{
namespace
{
bool LastComponentHasExtension(const std::string& path)
{
    // Only a dot after the last separator counts: "/opt/v1.2/foo" still gets ".so", "libfoo.so.1"
    // stays as it is.
    size_t slash = path.find_last_of("/\\");
    return path.find('.', slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
}
} // namespace

void* LoadDynamicLibrary(const char* path)
{
    std::string name = path;
    if(!LastComponentHasExtension(name))
        name += ".so";
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if(!library)
    {
        // Read once, since dlerror clears the message it returns; a null must not reach
        // std::string.
        const char* error = dlerror();
        std::string line = std::string("Dynamic linking error: ") + (error ? error : "");
        LogWrite(line.c_str(), __FILE__, __LINE__, __func__, LOG_CONSOLE | LOG_FILE | LOG_NORMAL);
    }
    return library;
}

void* GetDynamicLibrarySymbol(void* library, const char* name) { return dlsym(library, name); }
void UnloadDynamicLibrary(void* library) { dlclose(library); }
} // namespace os
