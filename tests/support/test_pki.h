#pragma once
// Certificates made at run time for TLS tests: a trusted CA, whose certificate alone makes the
// bundle that SSL_CERT_FILE names, and leaves issued by it or by a CA nobody trusts. Keys are
// ECDSA P-256, so making them costs little.
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support
{
// A certificate and its private key, both in PEM.
struct TlsIdentity
{
    std::string certificate;
    std::string key;

    // What a client pins: the DER SubjectPublicKeyInfo of the certificate without its outer
    // SEQUENCE header (the algorithm identifier followed by the key's bit string).
    std::vector<uint8_t> PublicKeyBits() const;
};

class TestPki
{
public:
    // Made on first use in the process; SSL_CERT_FILE is set then, before any TLS client reads it.
    static const TestPki& Get();
    ~TestPki();

    TlsIdentity good;       // localhost and 127.0.0.1, from the trusted CA
    TlsIdentity wrong_host; // another host name only, from the trusted CA
    TlsIdentity untrusted;  // localhost and 127.0.0.1, from a CA outside the bundle
    std::string bundle_path;

    // A leaf from the trusted CA for a subjectAltName list such as "DNS:localhost,IP:127.0.0.1".
    TlsIdentity IssueLeaf(const std::string& alt_names) const;

private:
    TestPki();
    TlsIdentity _trusted_ca;
    TlsIdentity _untrusted_ca;
};
} // namespace testing_support
