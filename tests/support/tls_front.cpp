#include "tests/support/tls_front.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testing_support
{
namespace
{
constexpr int RECORD_MAX = 16384;

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool SendAll(int fd, const char* data, size_t n)
{
    while(n)
    {
        ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
        if(sent <= 0)
            return false;
        data += sent;
        n -= size_t(sent);
    }
    return true;
}

void NoDelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}
} // namespace

struct TlsFront::Impl
{
    SSL_CTX* ctx = nullptr;
    int listener = -1;
    uint16_t forward_port = 0;
    Handler handler;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::mutex lock;
    std::set<int> open; // connections to shut down at the end
    std::vector<std::thread> connections;

    ~Impl() { SSL_CTX_free(ctx); }
};

int TlsStream::Read(void* buffer, int size)
{
    int n = SSL_read(_ssl, buffer, size);
    return n > 0 ? n : 0;
}

std::string TlsStream::ReadUntil(const std::string& pattern)
{
    std::string text;
    char block[4096];
    while(text.find(pattern) == std::string::npos)
    {
        int n = Read(block, sizeof(block));
        if(n == 0)
            break;
        text.append(block, size_t(n));
    }
    return text;
}

bool TlsStream::Write(const std::string& bytes)
{
    for(size_t at = 0; at < bytes.size();)
    {
        int n = int(std::min<size_t>(RECORD_MAX, bytes.size() - at));
        if(SSL_write(_ssl, bytes.data() + at, n) != n)
            return false;
        at += size_t(n);
    }
    return true;
}

void TlsStream::Close()
{
    SSL_shutdown(_ssl);
}

TlsFront::TlsFront(const TlsIdentity& identity, uint16_t forward_port) : _impl(std::make_unique<Impl>())
{
    _impl->forward_port = forward_port;
    _Start(identity);
}

TlsFront::TlsFront(const TlsIdentity& identity, Handler handler) : _impl(std::make_unique<Impl>())
{
    _impl->handler = std::move(handler);
    _Start(identity);
}

void TlsFront::_Start(const TlsIdentity& identity)
{
    Impl& s = *_impl;
    s.ctx = SSL_CTX_new(TLS_server_method());
    if(!s.ctx)
        throw std::runtime_error("TLS front: no context");
    SSL_CTX_set_min_proto_version(s.ctx, TLS1_2_VERSION);
    BIO* cert_bio = BIO_new_mem_buf(identity.certificate.data(), int(identity.certificate.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(identity.key.data(), int(identity.key.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    bool loaded =
        cert && key && SSL_CTX_use_certificate(s.ctx, cert) == 1 && SSL_CTX_use_PrivateKey(s.ctx, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if(!loaded)
        throw std::runtime_error("TLS front: identity not loaded");

    s.listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = Loopback(0);
    socklen_t len = sizeof(any);
    if(bind(s.listener, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0 || listen(s.listener, 64) != 0 ||
       getsockname(s.listener, reinterpret_cast<sockaddr*>(&any), &len) != 0)
        throw std::runtime_error("TLS front: cannot listen");
    _port = ntohs(any.sin_port);
    s.acceptor = std::thread(
        [this]
        {
            for(;;)
            {
                int fd = accept(_impl->listener, nullptr, nullptr);
                if(fd < 0)
                    return; // shut down
                std::lock_guard<std::mutex> hold(_impl->lock);
                if(_impl->stopping)
                {
                    close(fd);
                    return;
                }
                _impl->open.insert(fd);
                _impl->connections.emplace_back([this, fd] { _Serve(fd); });
            }
        });
}

TlsFront::~TlsFront()
{
    Impl& s = *_impl;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.stopping = true;
        for(int fd : s.open)
            shutdown(fd, SHUT_RDWR);
    }
    shutdown(s.listener, SHUT_RDWR);
    s.acceptor.join();
    close(s.listener);
    for(std::thread& t : s.connections)
        t.join();
}

void TlsFront::_Serve(int fd)
{
    NoDelay(fd);
    SSL* ssl = SSL_new(_impl->ctx);
    SSL_set_fd(ssl, fd);
    if(SSL_accept(ssl) == 1)
    {
        _handshakes++;
        if(_impl->handler)
        {
            TlsStream stream(ssl);
            _impl->handler(stream);
        }
        else
            _Forward(ssl, fd);
        SSL_shutdown(ssl);
    }
    else
        _failed_handshakes++;
    ERR_clear_error();
    SSL_free(ssl);
    {
        std::lock_guard<std::mutex> hold(_impl->lock);
        _impl->open.erase(fd);
    }
    close(fd);
}

// Splices plaintext both ways until either side closes.
void TlsFront::_Forward(SSL* ssl, int fd)
{
    int target = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = Loopback(_impl->forward_port);
    if(connect(target, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0)
    {
        close(target);
        return;
    }
    NoDelay(target);
    std::vector<char> block(RECORD_MAX);
    for(;;)
    {
        if(SSL_pending(ssl) == 0)
        {
            pollfd both[2] = {{fd, POLLIN, 0}, {target, POLLIN, 0}};
            if(poll(both, 2, -1) <= 0)
                break;
            if(both[1].revents)
            {
                ssize_t n = recv(target, block.data(), block.size(), 0);
                if(n <= 0 || SSL_write(ssl, block.data(), int(n)) != int(n))
                    break;
            }
            if(!both[0].revents)
                continue;
        }
        int n = SSL_read(ssl, block.data(), int(block.size()));
        if(n <= 0 || !SendAll(target, block.data(), size_t(n)))
            break;
    }
    close(target);
}
} // namespace testing_support
