// The server's life: listeners, threads, the endpoint map and the bound addresses.
#include "Nubo/core/inet/tiny_httpd.h"

#include "Nubo/core/inet/tiny_httpd_worker.h"
#include "Nubo/core/inet/tos_ip.h"
#include "Nubo/core/os/log.h"
#include "Nubo/core/os/sysinfo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace inet
{
namespace
{
constexpr int LISTEN_BACKLOG = 1024;
// Request threads that wait on one epoll set: more of them spend their time taking turns on it.
constexpr uint32_t THREADS_PER_SHARD = 4;

void Log(const rt::String& line, int type) { os::LogWrite(line.Begin(), __FILE__, __LINE__, __func__, type); }
} // namespace

TinyHttpd::TinyHttpd() = default;

TinyHttpd::~TinyHttpd()
{
    // All threads must have ended before the maps and the queue they share are released.
    Stop();
    _endpoints.Clear();
    _allowed_origins.Clear();
    _queue.reset();
}

bool TinyHttpd::_Listen(const InetAddr& address, listening_port& port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if(fd == -1)
        return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(InetAddr)) != 0 ||
       listen(fd, LISTEN_BACKLOG) != 0)
    {
        // Saved before close and the logging, either of which may overwrite errno.
        int error = errno;
        close(fd);
        Log(rt::String_Ref("HTTPD Socket Error = ") + error, os::LOG_CONSOLE | os::LOG_FILE | os::LOG_NORMAL);
        return false;
    }
    port.owner = this;
    port.requested = address;
    socklen_t length = sizeof(InetAddr);
    // For a requested port 0 this is where the port the system chose becomes known.
    getsockname(fd, reinterpret_cast<sockaddr*>(&port.bound), &length);
    port.socket = fd;
    Log(rt::String_Ref("HTTPD m_BindedAddr = ") + rt::tos::ip(port.bound), os::LOG_CONSOLE | os::LOG_NORMAL);
    return true;
}

// Binds first and starts threads last, so a failure needs only the sockets closed. An address that
// cannot be bound is skipped, so positions in _listeners need not match those in addresses.
bool TinyHttpd::Start(const InetAddr* addresses, int count, int concurrency, unsigned int pending_limit)
{
    if(!_listeners.empty())
        return false;
    _active_requests = 0;
    uint32_t processors = uint32_t(std::max(1, os::GetNumberOfProcessors()));
    // With 4 processors the default is min(8, 16) = 8 threads per listener; with 12 it is 16.
    _concurrency = concurrency > 0 ? uint32_t(concurrency) : std::min(2 * processors, 16u);
    // The extra thread is there to answer 503 while the others are inside handlers.
    if(_restricted)
        _concurrency++;
    _pending_limit = pending_limit ? pending_limit : std::max(2 * processors, _concurrency);
    _queue = std::make_shared<HttpConnectionQueue>();

    for(int i = 0; i < count; i++)
    {
        auto port = std::make_unique<listening_port>();
        if(_Listen(addresses[i], *port))
            _listeners.push_back(std::move(port));
    }
    _request_threads = uint32_t(_listeners.size()) * _concurrency;
    // Two listeners with 8 threads each make 16 threads and 4 shards; fewer than 4 threads still
    // get one shard.
    const uint32_t shards = std::max(1u, _request_threads / THREADS_PER_SHARD);
    if(_listeners.empty() || !_ready.Open(shards))
    {
        for(auto& port : _listeners)
            close(port->socket.exchange(-1));
        _listeners.clear();
        return false;
    }

    // Reset before the first thread starts, since a flag left raised by an earlier Stop would tell
    // the new threads to end.
    _stopping = false;
    _handling = 0;
    for(auto& port : _listeners)
    {
        // The lambda keeps this plain pointer, which stays valid because Stop clears _listeners
        // only after the threads have ended.
        listening_port* listener = port.get();
        _accept_threads.push_back(std::make_unique<os::Thread>());
        _accept_threads.back()->Create([this, listener] { _accept_handling_thread(*listener); });
        for(uint32_t i = 0; i < _concurrency; i++)
        {
            _request_workers.push_back(std::make_unique<_RequestWorker>());
            _RequestWorker* worker = _request_workers.back().get();
            // Round robin over the shards: 11 threads on 2 shards split into 6 and 5.
            worker->shard = uint32_t(_request_workers.size() - 1) % shards;
            worker->thread.Create([this, worker] { _request_handling_thread(*worker); });
        }
    }
    return true;
}

// Loopback only: what listens on the machine's other addresses is open to every machine that
// reaches them.
bool TinyHttpd::Start(int port, int concurrency, unsigned int pending_limit)
{
    InetAddr loopback;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    loopback.SetPort(uint16_t(port));
    return Start(&loopback, 1, concurrency, pending_limit);
}

void TinyHttpd::Stop()
{
    // An empty list means not running, so a second Stop, or the destructor after one, does
    // nothing.
    if(_listeners.empty())
        return;
    // Every thread is told first and waited for after, so they end together.
    _stopping = true;
    std::vector<int> listening;
    // The exchange takes each descriptor out once, leaving -1, and shutdown wakes an accept
    // blocked on it while the number stays reserved until close.
    for(auto& port : _listeners)
        if(int fd = port->socket.exchange(-1); fd != -1)
            shutdown(fd, SHUT_RDWR), listening.push_back(fd);
    _ready.WakeAll();

    for(auto& thread : _accept_threads)
        thread->WaitForEnding();
    _accept_threads.clear();
    // Closed only now: an accept thread could still have been about to use the descriptor.
    for(int fd : listening)
        close(fd);
    for(auto& worker : _request_workers)
        worker->thread.WaitForEnding();
    _request_workers.clear();
    // Only now does no server thread use the ready set or refer to a listener; emptying the list
    // also lets Start run again.
    _ready.Close();
    _listeners.clear();
}

// The map keeps the plain pointer and a key that views the endpoint's path, so the endpoint must
// outlive its mapping and its path must not change meanwhile.
bool TinyHttpd::AddEndpoint(HttpEndpoint* endpoint)
{
    os::ThreadSafeMutable<EndpointMap>::Updater update(_endpoints);
    EndpointMap* map = update._Clone();
    if(!map || !map->emplace(endpoint->path, endpoint).second)
    {
        update.Revert();
        return false;
    }
    return true;
}

bool TinyHttpd::SetEndpoints(HttpEndpoint** endpoints, unsigned int count)
{
    os::ThreadSafeMutable<EndpointMap>::Updater update(_endpoints);
    EndpointMap* map = update._CreateNew();
    // A duplicate path sets map to null, which both ends the loop and selects the revert below.
    for(unsigned int i = 0; map && i < count; i++)
        if(!map->emplace(endpoints[i]->path, endpoints[i]).second)
            map = nullptr;
    if(!map)
        update.Revert();
    return map != nullptr;
}

void TinyHttpd::ReplaceEndpoint(HttpEndpoint* endpoint)
{
    os::ThreadSafeMutable<EndpointMap>::Updater update(_endpoints);
    if(!update._ConstObject().count(endpoint->path))
        return update.Revert();
    // The key views the endpoint's own path, so it moves to the new endpoint too.
    if(EndpointMap* map = update._Clone())
    {
        map->erase(endpoint->path);
        map->emplace(endpoint->path, endpoint);
    }
}

// Asks the system each time, unlike GetBindedAddresses, which copies what was recorded at binding.
// When the query fails the whole sockaddr_in is zeroed, family included.
InetAddr TinyHttpd::GetBindedAddress() const
{
    InetAddr address;
    socklen_t length = sizeof(address);
    if(_listeners.empty() ||
       getsockname(_listeners[0]->socket.load(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::memset(static_cast<sockaddr_in*>(&address), 0, sizeof(sockaddr_in));
    return address;
}

uint32_t TinyHttpd::GetBindedPort() const { return _listeners.empty() ? 0 : GetBindedAddress().GetPort(); }

uint32_t TinyHttpd::GetBindedAddresses(InetAddr* out, uint32_t size) const
{
    uint32_t n = std::min(uint32_t(_listeners.size()), size);
    for(uint32_t i = 0; i < n; i++)
        out[i] = _listeners[i]->bound;
    return n;
}
} // namespace inet
