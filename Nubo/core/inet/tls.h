#pragma once
// sec::TLS: a TLS 1.2 client channel over any byte transport, given as a receive and a send
// callback with one context. Create runs the whole handshake, checking the server's chain against
// the process's trusted roots (tls_trust.h) and its name against the server name; Send and Recv
// then carry plaintext. No session is stored or resumed, and Destroy sends no closing alert.
//
// Threads: one thread at a time drives a channel; the shared roots, policy and session manager
// never change once made.
// On failure: Create, Send and Recv answer false. IsUsable turns false for good (until the next
// Create) when the transport failed or the server's key is not the expected one;
// IsCertificateInvalid tells that the server's certificate was the reason.
#include "Nubo/core/rt/string.h"

#include <botan/tls_callbacks.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Botan
{
class AutoSeeded_RNG;
namespace TLS
{
class Client;
}
} // namespace Botan

namespace sec
{
class TLS : public Botan::TLS::Callbacks
{
public:
    // Receives at most capacity bytes; true when at least one byte came.
    using RecvCallback = bool (*)(void* buffer, uint32_t capacity, uint32_t& got, void* context);
    // True when every byte was sent.
    using SendCallback = bool (*)(const void* data, uint32_t length, void* context);

    TLS(RecvCallback recv, SendCallback send, void* context);
    ~TLS() override;
    TLS(const TLS&) = delete;
    TLS& operator=(const TLS&) = delete;

    // Opens the channel for server_name (also sent as the server name indication) and completes
    // the handshake; true when the channel is up.
    bool Create(const rt::String_Ref& server_name);
    // True when the channel is still usable after sending.
    bool Send(const void* data, uint32_t length);
    // Hands out received plaintext, reading the transport only when none is held. A server that
    // ends the session with its closing alert gives true with got 0, as a closed socket does.
    bool Recv(void* buffer, uint32_t size, uint32_t& got);
    // Drops the connection state and any plaintext not yet read.
    void Destroy();
    // The subject public key bits the server's certificate must carry; length 0 removes the pin.
    bool SetExpectedServerPublicKey(const void* key, uint32_t length);

    bool IsUsable() const { return _usable; }
    bool IsCertificateInvalid() const { return _certificate_invalid; }
    bool IsActive() const { return _active; }

private:
    static constexpr uint32_t RECV_BLOCK = 2048;

    std::vector<uint8_t> _plaintext;
    uint32_t _read_pos = 0;
    std::vector<uint8_t> _expected_key;
    bool _usable = true;
    bool _certificate_invalid = false;
    bool _active = false;
    std::unique_ptr<Botan::AutoSeeded_RNG> _rng;
    std::unique_ptr<Botan::TLS::Client> _client;
    RecvCallback _recv;
    SendCallback _send;
    void* _context;

    // One receive from the transport handed to the client; false when the transport failed.
    bool _Pump();
    bool _HandshakeDone() const;

    void tls_emit_data(const uint8_t data[], size_t size) override;
    void tls_record_received(uint64_t seq_no, const uint8_t data[], size_t size) override;
    void tls_alert(Botan::TLS::Alert alert) override;
    bool tls_session_established(const Botan::TLS::Session& session) override;
    void tls_session_activated() override;
    void tls_verify_cert_chain(const std::vector<Botan::X509_Certificate>& chain,
                               const std::vector<std::shared_ptr<const Botan::OCSP::Response>>& ocsp,
                               const std::vector<Botan::Certificate_Store*>& trusted, Botan::Usage_Type usage,
                               const std::string& hostname, const Botan::TLS::Policy& policy) override;
};
} // namespace sec
