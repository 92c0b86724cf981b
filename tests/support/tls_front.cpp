/*
 * Terminates TLS on loopback connections and passes the plaintext to a handler or a local port.
 * Both constructors go through _Load, which fills the context and only then starts the server,
 * whose callback runs _Serve for a connection. _Serve does the handshake, counts it and picks the
 * handler if one was set, otherwise _Forward.
 */
#include "tests/support/tls_front.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testing_support
{
namespace
{
constexpr int RECORD_MAX = 16384;
} // namespace

int TlsStream::Read(void* buffer, int size)
{
    int n = SSL_read(_ssl, buffer, size);
    return n > 0 ? n : 0;
}

// Searches all the text so far, so a pattern split between two reads is found; bytes after the
// pattern may be returned too.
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
        // 40000 bytes go out as 16384, 16384 and 7232.
        int n = int(std::min<size_t>(RECORD_MAX, bytes.size() - at));
        if(SSL_write(_ssl, bytes.data() + at, n) != n)
            return false;
        at += size_t(n);
    }
    return true;
}

void TlsStream::Close() { SSL_shutdown(_ssl); }

TlsFront::TlsFront(const TlsIdentity& identity, uint16_t forward_port) : _forward_port(forward_port)
{
    _Load(identity);
}

TlsFront::TlsFront(const TlsIdentity& identity, Handler handler) : _handler(std::move(handler))
{
    _Load(identity);
}

TlsFront::~TlsFront()
{
    // The server goes first, since its connection threads still use the context.
    _server.reset();
    SSL_CTX_free(_ctx);
}

void TlsFront::_Load(const TlsIdentity& identity)
{
    _ctx = SSL_CTX_new(TLS_server_method());
    if(!_ctx)
        throw std::runtime_error("TLS front: no context");
    SSL_CTX_set_min_proto_version(_ctx, TLS1_2_VERSION);
    BIO* cert_bio = BIO_new_mem_buf(identity.certificate.data(), int(identity.certificate.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(identity.key.data(), int(identity.key.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    bool loaded =
        cert && key && SSL_CTX_use_certificate(_ctx, cert) == 1 && SSL_CTX_use_PrivateKey(_ctx, key) == 1;
    // The context holds its own references, so these are released whether or not loading worked.
    X509_free(cert);
    EVP_PKEY_free(key);
    if(!loaded)
    {
        // The destructor does not run when a constructor throws, so the context is freed here.
        SSL_CTX_free(_ctx);
        throw std::runtime_error("TLS front: identity not loaded");
    }
    _server = std::make_unique<LoopbackServer>([this](int fd) { _Serve(fd); });
}

void TlsFront::_Serve(int fd)
{
    SSL* ssl = SSL_new(_ctx);
    SSL_set_fd(ssl, fd);
    if(SSL_accept(ssl) == 1)
    {
        _handshakes++;
        if(_handler)
        {
            TlsStream stream(ssl);
            _handler(stream);
        }
        else
            _Forward(ssl, fd);
        SSL_shutdown(ssl);
    }
    // OpenSSL's error queue belongs to the thread; entries left by a failed handshake or shutdown
    // are dropped.
    ERR_clear_error();
    SSL_free(ssl);
}

// Splices plaintext both ways until either side closes.
void TlsFront::_Forward(SSL* ssl, int fd)
{
    int target = ConnectLoopback(_forward_port);
    if(target < 0)
        return;
    std::vector<char> block(RECORD_MAX);
    for(;;)
    {
        // Plaintext already decrypted inside ssl does not make the socket readable, so polling
        // while some is pending could wait forever; it is read first.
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
