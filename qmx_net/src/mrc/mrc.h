#pragma once
// jxq::MessageRelayCore: the facade of the relay of sealed user messages. In its present form it
// holds what sealing and unsealing need of it: the network service core it belongs to (network
// time, this node's access points), the contacts side with its repository and contact points, and
// the 20-byte device id and flag byte that whoever signs a user in writes and the message builder
// copies into every message.
//
// Missing until the relay runs as a module of the core: the swarms and their stores, the media
// store, the cloud client, Init, Term, the tick (which drives the contacts side's 10-second
// tick) and the receive road.
//
// Threads: GetTime, GetAccessPoints and UpdateContactPoints from any thread; the device id and
// the flag byte are set before sealing begins and read by any number of threads.
// On failure: without a repository or a signed-in user UpdateContactPoints does nothing.
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/mrc/hash_value.h"
#include "qmx_net/src/mrc/mrc_contacts_control.h"

#include <cstdint>
#include <string>

namespace jxq
{
class NetworkServiceCore;
struct NodeAccessPoints;
struct MrcEnvelope;

class MessageRelayCore
{
public:
    explicit MessageRelayCore(NetworkServiceCore& core) : _core(core) {}
    MessageRelayCore(const MessageRelayCore&) = delete;
    MessageRelayCore& operator=(const MessageRelayCore&) = delete;

    NetworkServiceCore& GetCore() const { return _core; }
    MrcContactsControl& GetContactsControl() { return _contacts; }
    const MrcContactsControl& GetContactsControl() const { return _contacts; }
    MrcContactsRepository* GetContactsRepository() const { return _contacts.GetRepository(); }

    const DhtAddress& GetDeviceId() const { return _device_id; }
    void SetDeviceId(const DhtAddress& id) { _device_id = id; }
    uint8_t GetFlagByte() const { return _flag_byte; }
    void SetFlagByte(uint8_t flags) { _flag_byte = flags; }

    // The core's network time in ms.
    int64_t GetTime() const;
    // This node's access points within `limit` bytes, as the core reports them for swarm 1.
    bool GetAccessPoints(NodeAccessPoints& out, uint32_t limit) const;
    // With a repository that has a signed-in user: the contact points at the network time.
    void UpdateContactPoints(bool full);

    // Declared for unsealing; they need the media store, which lands with the relay as a module
    // of the core, and are not defined until then.
    // Hands the offloads of an envelope this node cannot read to the media store, without keys.
    void DiscoverOffloadsMediaFromAnonymousMessage(const MrcEnvelope* envelope, const DhtAddress* swarm);
    // Loads a media blob through the media store (priority 95); false without one.
    bool LoadMedia(const HashValue& hash, std::string& out);

private:
    NetworkServiceCore& _core;
    MrcContactsControl _contacts;
    DhtAddress _device_id = {};
    uint8_t _flag_byte = 0;
};
} // namespace jxq
