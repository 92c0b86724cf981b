/*
 * Runs one update check at a time on a thread: the manifest first, then its signature, and the
 * caller's handler gets the manifest only once the signature verifies. _lock covers the closed
 * flag and the starting of and waiting for the thread. After Cancel, later starts are refused
 * until Open.
 */
#include "qmx_vyra/src/nodes/node_update_check.h"

#include "Nubo/core/rt/string.h"
#include "qmx_vyra/src/nodes/update_manifest.h"
#include "qmx_vyra/src/nodes/update_server_settings.h"

namespace osn
{
namespace
{
constexpr long long FETCH_TIMEOUT_MS = 30000;
} // namespace

std::string NodeUpdateCheck::ManifestUrl(const std::string& host)
{
    std::string url = "https://";
    url += host;
    url += "/latest_versions.json";
    return url;
}

std::string NodeUpdateCheck::SignatureUrl(const std::string& manifest_url)
{
    // The extension is replaced, not added to: latest_versions.json becomes latest_versions.sig.
    rt::String_Ref cut = rt::String_Ref(manifest_url).TrimExtName();
    std::string url(cut.Begin(), size_t(cut.GetLength()));
    url += ".sig";
    return url;
}

bool NodeUpdateCheck::Start(OnVerified on_verified)
{
    std::string host = settings::UpdateServerHost();
    std::lock_guard<std::mutex> hold(_lock);
    if(_closed || host.empty() || _thread.IsRunning())
        return false;
    _thread.Create([this, host, on_verified = std::move(on_verified)] { _Run(host, on_verified); });
    return _thread.IsRunning();
}

void NodeUpdateCheck::Term()
{
    Cancel();
    Wait();
}

void NodeUpdateCheck::Cancel()
{
    std::lock_guard<std::mutex> hold(_lock);
    _closed = true;
    _fetch.Cancel();
}

void NodeUpdateCheck::Wait()
{
    // _Run takes no _lock, so the thread can end while this holds it. The handler runs on that
    // thread and must not call Start, Cancel, Wait, Term or Open, which would wait for the same
    // lock.
    std::lock_guard<std::mutex> hold(_lock);
    if(_thread.IsRunning())
        _thread.WaitForEnding();
}

void NodeUpdateCheck::Open()
{
    std::lock_guard<std::mutex> hold(_lock);
    _closed = false;
    _fetch.Reset();
}

void NodeUpdateCheck::_Run(const std::string& host, const OnVerified& on_verified)
{
    const std::string manifest_url = ManifestUrl(host);
    std::string manifest, signature;
    if(!_fetch.Get(manifest_url, manifest, FETCH_TIMEOUT_MS) ||
       !_fetch.Get(SignatureUrl(manifest_url), signature, FETCH_TIMEOUT_MS))
        return;
    if(VerifyUpgradeManifest(rt::String_Ref(manifest), rt::String_Ref(signature), settings::IsManifestSigner))
        on_verified(manifest);
}
} // namespace osn
