#pragma once
// The plain C functions through which the framework reaches the desktop platform: random bytes,
// the preference store, the executable's path and view facts. Here they sit on Linux's own
// services (getrandom, a preferences file, /proc/self/exe); there are no native views.
#include <cstdint>

extern "C"
{
    // Cryptographically strong random bytes from the kernel; false when it can't supply them.
    bool _objc_randomize(void* buf, uint64_t len);
    void _objc_preference_save_string(const char* name, const char* value);
    // Copies the stored value with its NUL when its length is below size; answers that length, or 0
    // when nothing is stored or it does not fit.
    int _objc_preference_load_string(const char* name, char* buf, int size);
    // The running executable's path with its NUL when shorter than size; its length, or 0.
    int _objc_get_bundle_path(char* buf, int size);
    void _objc_view_get_size(void* view, int* width, int* height);
    void _objc_view_accept_mousemove(void* view, bool accept);
}
