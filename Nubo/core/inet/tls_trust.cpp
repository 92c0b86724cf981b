/*
 * Builds the shared TLS settings when they are first asked for. Making the credentials object
 * parses the certificate bundle into one in-memory store, which Botan then gets from that object
 * when it verifies a server. The accessors hand out function-local statics, so a channel can hold
 * references to them until the process ends.
 */
#include "Nubo/core/inet/tls_trust.h"

#include <botan/certstor.h>
#include <botan/data_src.h>

#include <algorithm>
#include <cstdlib>

namespace sec
{
namespace
{
constexpr const char* SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

class RootCredentials : public Botan::Credentials_Manager
{
    Botan::Certificate_Store_In_Memory _roots;

public:
    RootCredentials()
    {
        const char* named = std::getenv("SSL_CERT_FILE");
        // A variable set to an empty text counts as unset.
        _Load(named && *named ? named : SYSTEM_BUNDLE);
    }

    std::vector<Botan::Certificate_Store*> trusted_certificate_authorities(const std::string&,
                                                                           const std::string&) override
    {
        // The store stays owned by this object; the caller gets a bare pointer.
        return {&_roots};
    }

private:
    void _Load(const char* path)
    {
        try
        {
            Botan::DataSource_Stream bundle(path);
            while(!bundle.end_of_data())
                if(!_LoadOne(bundle))
                    return;
        }
        catch(const std::exception&)
        {
            // No bundle: no roots.
        }
    }

    // False once the bundle holds nothing more that parses.
    bool _LoadOne(Botan::DataSource& bundle)
    {
        try
        {
            // Text after the last certificate ends the reading here too, and the roots added so
            // far stay.
            _roots.add_certificate(Botan::X509_Certificate(bundle));
            return true;
        }
        catch(const std::exception&)
        {
            return false;
        }
    }
};
} // namespace

std::vector<std::string> HttpsPolicy::allowed_key_exchange_methods() const
{
    std::vector<std::string> methods = Botan::TLS::Policy::allowed_key_exchange_methods();
    // A list that already names RSA keeps it where it stands, without a duplicate.
    if(std::find(methods.begin(), methods.end(), "RSA") == methods.end())
        methods.push_back("RSA");
    return methods;
}

namespace _details
{
Botan::Credentials_Manager& SharedCredentials()
{
    static RootCredentials credentials;
    return credentials;
}

const HttpsPolicy& SharedPolicy()
{
    static const HttpsPolicy policy;
    return policy;
}

Botan::TLS::Session_Manager& SharedSessionManager()
{
    static Botan::TLS::Session_Manager_Noop none;
    return none;
}
} // namespace _details
} // namespace sec
