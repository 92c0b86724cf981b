#pragma once
// testing_support::TlsFront: a TLS server on 127.0.0.1 for client tests, over OpenSSL's server
// side (TLS 1.2 and later). It presents the certificate and key the test gives and either forwards
// each connection's plaintext to a local TCP port and back, or hands the connection to a handler
// the test supplies. Every connection runs on a thread of its own.
//
// Threads: the handler runs on the connection's thread; the counters may be read from any thread.
// The destructor shuts every connection down and joins all threads.
// On failure: a failed handshake closes that connection; the constructor throws
// std::runtime_error when it cannot listen or load the identity.
#include "tests/support/loopback_server.h"
#include "tests/support/test_pki.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace testing_support
{
// One accepted TLS connection, as a handler sees it.
class TlsStream
{
public:
    explicit TlsStream(SSL* ssl) : _ssl(ssl) {}

    // Up to size bytes; 0 once the client closed or the connection failed.
    int Read(void* buffer, int size);
    // Reads until the bytes read so far contain pattern; answers them all (also when the client
    // stopped first).
    std::string ReadUntil(const std::string& pattern);
    // Each call is one record of at most 16384 bytes; longer texts take several.
    bool Write(const std::string& bytes);
    // Sends the closing alert.
    void Close();

private:
    SSL* _ssl;
};

class TlsFront
{
public:
    using Handler = std::function<void(TlsStream&)>;

    // Forwards every connection to 127.0.0.1:forward_port.
    TlsFront(const TlsIdentity& identity, uint16_t forward_port);
    // Runs the handler for every connection after its handshake; the connection closes when the
    // handler returns.
    TlsFront(const TlsIdentity& identity, Handler handler);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    uint16_t Port() const { return _server->Port(); }
    // Handshakes completed so far.
    int Handshakes() const { return _handshakes.load(); }

private:
    SSL_CTX* _ctx = nullptr;
    uint16_t _forward_port = 0;
    Handler _handler;
    std::atomic<int> _handshakes{0};
    std::unique_ptr<LoopbackServer> _server; // last: its threads use the members above

    void _Load(const TlsIdentity& identity);
    void _Serve(int fd);
    void _Forward(SSL* ssl, int fd);
};
} // namespace testing_support
