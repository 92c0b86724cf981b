#pragma once
// The maker's side of the update check for tests: Ed25519 test signers that write signature files,
// and an HTTPS update server on 127.0.0.1 (the test PKI's trusted certificate) that serves the
// manifest and its signature, counts the requests it got, and can hold its answers until the test
// releases them.
#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/os/codec/encoding.h"
#include "qmx_vyra/src/nodes/update_server_settings.h"
#include "tests/support/tls_front.h"

#include <sodium.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace vyra_testing
{
struct ManifestSigner
{
    unsigned char public_key[32];
    unsigned char secret_key[64];

    explicit ManifestSigner(uint8_t seed_byte)
    {
        unsigned char seed[32];
        std::memset(seed, seed_byte, sizeof(seed));
        crypto_sign_ed25519_seed_keypair(public_key, secret_key, seed);
    }
    std::string KeyText() const
    {
        std::string text(os::Base32EncodeLength(32), '\0');
        os::Base32CrockfordEncode(text.data(), public_key, 32);
        return text;
    }
    static std::string Base64(const unsigned char* bytes, size_t length)
    {
        std::string text(os::Base64EncodeLength(length), '\0');
        os::Base64Encode(text.data(), bytes, length);
        return text;
    }
    std::string Signature(const std::string& manifest) const
    {
        unsigned char signature[64];
        crypto_sign_ed25519_detached(signature, nullptr,
                                     reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(),
                                     secret_key);
        return Base64(signature, sizeof(signature));
    }
    // The file the server publishes beside the manifest.
    std::string SignatureFile(const std::string& manifest) const
    {
        return "key:" + KeyText() + "\r\nsignature:" + Signature(manifest) + "\n";
    }
    // Makes this key the only trusted signer.
    void TrustOnly() const
    {
        std::string key(reinterpret_cast<const char*>(public_key), 32);
        osn::settings::SetManifestSignerLookup([key](const uint8_t candidate[32])
                                               { return std::memcmp(candidate, key.data(), 32) == 0; });
    }
};

class FakeUpdateServer
{
public:
    FakeUpdateServer()
        : _front(testing_support::TestPki::Get().good,
                 [this](testing_support::TlsStream& stream) { _Serve(stream); })
    {
        osn::settings::SetUpdateServerHost("127.0.0.1:" + std::to_string(_front.Port()));
    }
    ~FakeUpdateServer()
    {
        Release();
        osn::settings::SetUpdateServerHost("");
    }

    void Publish(const std::string& manifest, const std::string& signature_file)
    {
        std::lock_guard<std::mutex> hold(_lock);
        _files["/latest_versions.json"] = manifest;
        _files["/latest_versions.sig"] = signature_file;
    }
    // Answers wait from now until Release.
    void Hold()
    {
        std::lock_guard<std::mutex> hold(_lock);
        _held = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> hold(_lock);
        _held = false;
        _changed.notify_all();
    }
    // Blocks until the server has been asked `count` requests in all.
    void AwaitRequests(int count)
    {
        std::unique_lock<std::mutex> hold(_lock);
        _changed.wait(hold, [&] { return _requests >= count; });
    }
    int Requests()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _requests;
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    std::map<std::string, std::string> _files;
    bool _held = false;
    int _requests = 0;
    testing_support::TlsFront _front; // last: its threads use the members above

    void _Serve(testing_support::TlsStream& stream)
    {
        std::string request = stream.ReadUntil("\r\n\r\n");
        size_t start = request.find(' ') + 1;
        std::string path = request.substr(start, request.find(' ', start) - start);
        std::unique_lock<std::mutex> hold(_lock);
        _requests++;
        _changed.notify_all();
        _changed.wait(hold, [&] { return !_held; });
        auto file = _files.find(path);
        std::string answer =
            file == _files.end()
                ? std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file->second.size()) +
                      "\r\nConnection: close\r\n\r\n" + file->second;
        hold.unlock();
        stream.Write(answer);
    }
};
} // namespace vyra_testing
