#pragma once
// The settings every TLS channel of the process shares: the trusted roots, the policy and a
// session manager that keeps nothing. The roots are the PEM certificates of the file that
// SSL_CERT_FILE names, else of the system bundle; they are read once, when first asked for.
//
// Threads: each object is made once on first use (safe from any thread) and never changes.
// On failure: an unreadable bundle gives no roots, and reading stops at the first entry that does
// not parse; servers chaining to roots left out fail verification.
#include <botan/credentials_manager.h>
#include <botan/tls_policy.h>
#include <botan/tls_session_manager.h>

#include <string>
#include <vector>

namespace sec
{
// Botan's default policy, with static RSA key exchange accepted as the last choice for servers
// that offer nothing better. Revocation data is checked when the server staples it, but its
// absence does not fail the chain: Botan's default demands it for every certificate below the
// root, which fails every server that does not staple.
class HttpsPolicy : public Botan::TLS::Policy
{
public:
    std::vector<std::string> allowed_key_exchange_methods() const override;
    bool require_cert_revocation_info() const override { return false; }
};

namespace _details
{
// Supplies the trusted roots for verifying servers and no client certificate.
Botan::Credentials_Manager& SharedCredentials();
const HttpsPolicy& SharedPolicy();
Botan::TLS::Session_Manager& SharedSessionManager();
} // namespace _details
} // namespace sec
