/*
 * Runs a TLS 1.2 client over a transport reached only through two caller-supplied callbacks, with
 * Botan doing the protocol work. Incoming bytes are pulled in blocks and fed to the Botan client,
 * which calls back into this object with ciphertext to send, decrypted records to buffer and the
 * certificate chain to check. A failed transport callback clears a shared flag, which stops
 * further traffic until the next Create. An expected public key has to be set before Create, since
 * the chain is checked during the handshake.
 */
#include "Nubo/core/inet/tls.h"

#include "Nubo/core/inet/tls_trust.h"

#include <botan/auto_rng.h>
#include <botan/system_rng.h>
#include <botan/tls_client.h>
#include <botan/tls_exceptn.h>

#include <algorithm>
#include <cstring>

namespace sec
{
namespace
{
constexpr size_t RESEED_INTERVAL = 1024;
} // namespace

TLS::TLS(RecvCallback recv, SendCallback send, void* context) : _recv(recv), _send(send), _context(context) {}

TLS::~TLS() { Destroy(); }

bool TLS::Create(const rt::String_Ref& server_name)
{
    Destroy();
    // Set before the client is built: its constructor already emits the first handshake message
    // through tls_emit_data, which sends nothing while this is false.
    _usable = true;
    _certificate_invalid = false;
    try
    {
        _rng = std::make_unique<Botan::AutoSeeded_RNG>(Botan::system_rng(), RESEED_INTERVAL);
        _client = std::make_unique<Botan::TLS::Client>(
            *this, _details::SharedSessionManager(), _details::SharedCredentials(), _details::SharedPolicy(),
            *_rng,
            Botan::TLS::Server_Information(std::string(server_name.Begin(), server_name.GetLength()), 0),
            Botan::TLS::Protocol_Version::TLS_V12);
        _active = true;
        while(!_HandshakeDone() && !_client->is_closed())
            if(!_Pump())
                break;
        // The last handshake message may have failed to go out even though Botan counts the
        // session as active, so both are checked.
        if(_usable && _HandshakeDone())
            return true;
    }
    catch(const std::exception&)
    {
        // A rejected certificate has set its flag in tls_verify_cert_chain.
    }
    // Leaves _certificate_invalid as it is, so the reason for the failure outlasts the client.
    Destroy();
    return false;
}

bool TLS::_HandshakeDone() const { return _client && !_client->is_closed() && _client->is_active(); }

bool TLS::_Pump()
{
    uint8_t block[RECV_BLOCK];
    uint32_t got = 0;
    if(!_usable || !_recv(block, sizeof(block), got, _context))
    {
        _usable = false;
        return false;
    }
    // Calls back into this object before it returns; one block may yield several records, or none.
    _client->received_data(block, got);
    return true;
}

bool TLS::Send(const void* data, uint32_t length)
{
    if(!_usable || !_client)
        return false;
    try
    {
        _client->send(static_cast<const uint8_t*>(data), length);
    }
    catch(const std::exception&)
    {
        return false;
    }
    return _usable;
}

bool TLS::Recv(void* buffer, uint32_t size, uint32_t& got)
{
    got = 0;
    if(!_client)
        return false;
    try
    {
        while(_plaintext.empty())
        {
            // A closed session is the end of the stream: true with got at 0, unlike a failure.
            if(_client->is_closed())
                return true;
            if(!_Pump())
                return false;
        }
    }
    catch(const std::exception&)
    {
        return false;
    }
    // With 10 bytes buffered and a size of 4, successive calls give 4, 4 and 2; the last one
    // empties the buffer.
    got = std::min<uint32_t>(size, uint32_t(_plaintext.size()) - _read_pos);
    std::memcpy(buffer, _plaintext.data() + _read_pos, got);
    _read_pos += got;
    if(_read_pos == _plaintext.size())
    {
        _plaintext.clear();
        _read_pos = 0;
    }
    return true;
}

void TLS::Destroy()
{
    if(!_active && !_client)
        return;
    // The client goes first because it holds a reference to the generator.
    _client.reset();
    _rng.reset();
    _active = false;
    _plaintext.clear();
    _read_pos = 0;
}

bool TLS::SetExpectedServerPublicKey(const void* key, uint32_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(key);
    // An empty key turns the comparison off; Destroy keeps the key for later sessions.
    _expected_key.assign(bytes, bytes + length);
    return true;
}

void TLS::tls_emit_data(const uint8_t data[], size_t size)
{
    if(_usable)
        _usable = _send(data, uint32_t(size), _context);
}

void TLS::tls_record_received(uint64_t, const uint8_t data[], size_t size)
{
    if(_usable)
        _plaintext.insert(_plaintext.end(), data, data + size);
}

void TLS::tls_alert(Botan::TLS::Alert) {}

// False tells Botan not to cache the session for resumption.
bool TLS::tls_session_established(const Botan::TLS::Session&) { return false; }

void TLS::tls_session_activated() {}

void TLS::tls_verify_cert_chain(const std::vector<Botan::X509_Certificate>& chain,
                                const std::vector<std::shared_ptr<const Botan::OCSP::Response>>& ocsp,
                                const std::vector<Botan::Certificate_Store*>& trusted,
                                Botan::Usage_Type usage, const std::string& hostname,
                                const Botan::TLS::Policy& policy)
{
    try
    {
        Botan::TLS::Callbacks::tls_verify_cert_chain(chain, ocsp, trusted, usage, hostname, policy);
    }
    catch(const std::exception&)
    {
        _certificate_invalid = true;
        // Rethrown because returning normally would accept the chain.
        throw;
    }
    if(_expected_key.empty())
        return;
    if(chain.empty() || chain.back().subject_public_key_bits() != _expected_key)
    {
        _usable = false;
        _certificate_invalid = true;
        throw Botan::TLS::TLS_Exception(Botan::TLS::Alert::BAD_CERTIFICATE,
                                        "Server certificate is not valid: unexpected public key");
    }
}
} // namespace sec
