/*
 * Both public functions hand a one-call lambda to Transfer, which repeats it from the reached
 * offset until len bytes have moved; a zero len succeeds without a system call.
 */
#include "qmx_vyra/src/base/fd_io.h"

#include <cerrno>
#include <unistd.h>

namespace osn
{
namespace
{
constexpr uint64_t MAX_STEP = 1u << 30;

template <typename Step> bool Transfer(uint64_t len, Step&& step)
{
    for(uint64_t at = 0; at < len;)
    {
        ssize_t done = step(at, size_t(len - at > MAX_STEP ? MAX_STEP : len - at));
        if(done < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too: at the end of a file, retrying would loop forever.
        if(done <= 0)
            return false;
        at += uint64_t(done);
    }
    return true;
}
} // namespace

bool WriteAllBytes(int fd, const void* data, uint64_t len)
{
    const char* bytes = static_cast<const char*>(data);
    return Transfer(len, [&](uint64_t at, size_t n) { return write(fd, bytes + at, n); });
}

bool ReadAllBytes(int fd, void* data, uint64_t len)
{
    char* bytes = static_cast<char*>(data);
    return Transfer(len, [&](uint64_t at, size_t n) { return read(fd, bytes + at, n); });
}
} // namespace osn
