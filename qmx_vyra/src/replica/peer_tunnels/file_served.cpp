/*
 * Shares one open descriptor among several tunnels: each bind, unbind and read renews the last-use
 * time, while the list of bound tunnels tells whether the file is still wanted.
 */
#include "qmx_vyra/src/replica/peer_tunnels/file_served.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace osn
{
// _last_use is declared before _clock and so is initialised first, while the clock parameter has
// not yet been moved from.
FileServed::FileServed(const sec::DataBlock<32>& hash, uint64_t size, Clock clock)
    : _last_use(clock()), _hash(hash), _size(size), _clock(std::move(clock))
{
}

FileServed::~FileServed()
{
    if(_fd >= 0)
        ::close(_fd);
}

bool FileServed::Open(const std::string& path)
{
    _fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return _fd >= 0;
}

bool FileServed::HasTunnels()
{
    os::CriticalSection::Holder hold(_lock);
    return !_tunnels.empty();
}

FileServed* FileServed::BindTunnel(jxq::MLT_TUNNEL_HANDLE tunnel)
{
    os::CriticalSection::Holder hold(_lock);
    _last_use = _clock();
    _tunnels.push_back(tunnel);
    return this;
}

void FileServed::UnbindTunnel(jxq::MLT_TUNNEL_HANDLE tunnel)
{
    os::CriticalSection::Holder hold(_lock);
    _last_use = _clock();
    // Removes one binding at most; a tunnel that was never bound changes only the last-use time.
    auto found = std::find(_tunnels.begin(), _tunnels.end(), tunnel);
    if(found != _tunnels.end())
        _tunnels.erase(found);
}

uint32_t FileServed::Read(uint64_t offset, uint32_t length, uint8_t* buffer)
{
    if(_fd < 0)
        return 0;
    _last_use = _clock();
    os::CriticalSection::Holder hold(_lock);
    uint32_t done = 0;
    while(done < length)
    {
        // pread may return less than asked, so the loop continues at offset + done until the
        // length is reached, the file ends or an error occurs.
        const ssize_t got = ::pread(_fd, buffer + done, length - done, off_t(offset + done));
        if(got < 0 && errno == EINTR)
            continue;
        if(got <= 0)
            break;
        done += uint32_t(got);
    }
    return done;
}
} // namespace osn
