#pragma once
// Shared libraries loaded at run time. A bare name gets the platform's ".so".
namespace os
{
// Null on failure, after logging the system's message.
void* LoadDynamicLibrary(const char* path);
void* GetDynamicLibrarySymbol(void* library, const char* name);
void UnloadDynamicLibrary(void* library);
} // namespace os
