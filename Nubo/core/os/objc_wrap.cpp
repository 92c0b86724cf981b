/*
 * Answers the framework's platform calls from the kernel and from PreferenceFile, behind C
 * linkage. With no native views, a view's size is reported as 0 by 0.
 */
#include "Nubo/core/os/objc_wrap.h"

#include "Nubo/core/os/preference_file.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>
#include <unistd.h>

extern "C"
{
    bool _objc_randomize(void* buf, uint64_t len)
    {
        auto* p = static_cast<uint8_t*>(buf);
        // getrandom may deliver fewer bytes than asked, so the loop goes on with the rest.
        while(len)
        {
            ssize_t got = getrandom(p, len, 0);
            if(got < 0)
            {
                // A signal interrupted the call before it delivered bytes, so it is simply
                // repeated.
                if(errno == EINTR)
                    continue;
                return false;
            }
            p += got, len -= uint64_t(got);
        }
        return true;
    }

    void _objc_preference_save_string(const char* name, const char* value)
    {
        os::_details::PreferenceFile::Get().Save(name, value);
    }

    int _objc_preference_load_string(const char* name, char* buf, int size)
    {
        std::string value;
        // A size of 1024 takes at most 1023 characters, leaving room for the NUL.
        if(!os::_details::PreferenceFile::Get().Load(name, value) || size <= 0 ||
           value.size() >= size_t(size))
            return 0;
        std::memcpy(buf, value.c_str(), value.size() + 1);
        return int(value.size());
    }

    int _objc_get_bundle_path(char* buf, int size)
    {
        if(size <= 1)
            return 0;
        ssize_t len = readlink("/proc/self/exe", buf, size_t(size));
        // readlink adds no NUL and cuts long paths silently, so a result that fills the buffer is
        // refused.
        if(len <= 0 || len >= size)
            return 0;
        buf[len] = '\0';
        return int(len);
    }

    void _objc_view_get_size(void*, int* width, int* height) { *width = *height = 0; }
    void _objc_view_accept_mousemove(void*, bool) {}
}
