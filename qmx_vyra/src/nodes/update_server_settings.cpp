/*
 * Keeps the update server's host and the manifest signer lookup in one process-wide object, whose
 * mutex is taken for each read and change.
 */
#include "qmx_vyra/src/nodes/update_server_settings.h"

#include <mutex>

namespace osn::settings
{
namespace
{
// The build's update server; empty: no update check.
constexpr const char* UPDATE_SERVER_HOST = "";

struct UpdateServer
{
    std::mutex lock;
    std::string host = UPDATE_SERVER_HOST;
    TrustedSignerLookup signers;
};

UpdateServer& Server()
{
    static UpdateServer server;
    return server;
}
} // namespace

std::string UpdateServerHost()
{
    std::lock_guard<std::mutex> hold(Server().lock);
    return Server().host;
}

void SetUpdateServerHost(const std::string& host)
{
    std::lock_guard<std::mutex> hold(Server().lock);
    Server().host = host;
}

bool IsManifestSigner(const uint8_t public_key[32])
{
    // The lookup is copied under the lock and called outside it, so it may itself use these
    // settings without deadlock, and replacing it meanwhile does not disturb the running call.
    // With none set, no key is accepted.
    TrustedSignerLookup lookup;
    {
        std::lock_guard<std::mutex> hold(Server().lock);
        lookup = Server().signers;
    }
    return lookup && lookup(public_key);
}

void SetManifestSignerLookup(TrustedSignerLookup lookup)
{
    std::lock_guard<std::mutex> hold(Server().lock);
    Server().signers = std::move(lookup);
}
} // namespace osn::settings
