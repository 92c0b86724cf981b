#pragma once
// qmx::DataDirectory: the folder where a node keeps what outlives a run: its node identifier
// ("nodeid.conf", 40 lower-case hexadecimal digits), the DHT's "bootstrap.nodes" and the swarm
// node files. Option "datadir" names it; by default it is "Quorvel" under $XDG_DATA_HOME, else
// under ~/.local/share.
//
// Threads: the launcher's main thread, before the node starts.
// On failure: Prepare and LoadOrMakeNodeId answer false and leave the reason in Why(); nothing is
// written outside the folder.
#include "qmx_net/src/dht/dht_address.h"

#include <string>

namespace qmx
{
class DataDirectory
{
public:
    static constexpr const char* NODE_ID_FILE = "nodeid.conf";

    // $XDG_DATA_HOME/Quorvel when that is an absolute path, else $HOME/.local/share/Quorvel (the
    // password database's home when HOME is unset); empty when there is no home at all.
    static std::string DefaultPath();

    explicit DataDirectory(std::string path) : _path(std::move(path)) {}

    // Creates the folder and its parents when missing and makes sure a file can be written there.
    bool Prepare();
    // The identifier kept in the folder, or a new random one written there, so that a restarted
    // node keeps it; `made` tells which.
    bool LoadOrMakeNodeId(jxq::DhtAddress& id, bool& made);

    // Absolute once Prepare succeeded.
    const std::string& Path() const { return _path; }
    const std::string& Why() const { return _why; }

private:
    std::string _path;
    std::string _why;

    std::string _File(const char* name) const { return _path + "/" + name; }
    bool _Fail(const std::string& what, int error);
};
} // namespace qmx
