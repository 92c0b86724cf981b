#pragma once
// osn::NodeUpdateCheck: the node's one update thread. A run fetches the manifest
// "/latest_versions.json" and its signature "/latest_versions.sig" from the update server over
// HTTPS (30 s each), and hands a manifest whose signature verifies against a trusted signer to
// the node. A run is never started beside a running one, and Term cuts the running one short and
// waits for it, so the thread never outlives the node nor writes behind its back.
//
// Threads: Start, Term and Open from any thread; the handler runs on the update thread.
// On failure: a network, parsing or verification failure ends the run without calling the
// handler; Start answers false while a run goes on, after Term (until Open) or when no update
// server is set.
#include "Nubo/core/os/thread.h"
#include "qmx_vyra/src/nodes/cancellable_fetch.h"

#include <functional>
#include <mutex>
#include <string>

namespace osn
{
class NodeUpdateCheck
{
public:
    using OnVerified = std::function<void(const std::string& manifest)>;

    NodeUpdateCheck() = default;
    ~NodeUpdateCheck() { Term(); }
    NodeUpdateCheck(const NodeUpdateCheck&) = delete;
    NodeUpdateCheck& operator=(const NodeUpdateCheck&) = delete;

    bool Start(OnVerified on_verified);
    // Cancel, then Wait.
    void Term();
    // Cuts the running fetch short and refuses later starts, until Open.
    void Cancel();
    void Open();
    // Waits for the running thread to end.
    void Wait();
    bool IsRunning() const { return _thread.IsRunning(); }

    // The manifest's URL on a host, and its signature's beside it.
    static std::string ManifestUrl(const std::string& host);
    static std::string SignatureUrl(const std::string& manifest_url);

private:
    std::mutex _lock; // orders Start against Term
    bool _closed = false;
    CancellableFetch _fetch;
    os::Thread _thread;

    void _Run(const std::string& host, const OnVerified& on_verified);
};
} // namespace osn
