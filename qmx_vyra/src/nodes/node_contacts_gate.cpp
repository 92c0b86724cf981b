/*
 * Lets calls through to the contact book while the gate is open and gives them a fixed empty
 * answer while it is not. The operations forward through _Pass with that answer and a lambda for
 * the real call; _Pass builds a Passage, which counts the call in _in_flight, and only then reads
 * _open. Close clears _open and waits for the count to fall, so no other thread is in the book
 * when it returns. The thread-local pair t_gate and t_depth tells Close how many of the counted
 * calls are its own thread's.
 */
#include "qmx_vyra/src/nodes/node_contacts_gate.h"

#include <chrono>
#include <thread>

namespace osn
{
namespace
{
// The calls of this thread under way in a gate, innermost gate only: a thread nests calls into one
// gate (the book calling back through the relay), never into two.
thread_local const NodeContactsGate* t_gate = nullptr;
// Depth of those nested calls, 0 when the thread is in no gate. An operation during which the book
// calls back into the gate makes it 2.
thread_local int t_depth = 0;

// One call past the entry, counted in the gate and in the thread until it returns. The count rises
// before the gate is looked at, and Close shuts before it reads the count (both in one total order),
// so either the call sees the gate shut or Close sees the call.
class Passage
{
public:
    Passage(const NodeContactsGate* gate, std::atomic<int>& in_flight) : _in_flight(in_flight)
    {
        _in_flight.fetch_add(1);
        // True for the thread's first call and for one nested in the same gate, the two cases in
        // which t_gate and t_depth describe this gate.
        _mine = t_gate == gate || t_depth == 0;
        if(_mine)
            t_gate = gate, t_depth++;
    }
    ~Passage()
    {
        // Only a Passage that raised the depth lowers it, and the outermost one clears t_gate, so
        // a later Close on this thread finds no calls of its own.
        if(_mine && --t_depth == 0)
            t_gate = nullptr;
        _in_flight.fetch_sub(1);
    }
    // A copy would lower the counts twice for a single rise.
    Passage(const Passage&) = delete;
    Passage& operator=(const Passage&) = delete;

private:
    std::atomic<int>& _in_flight;
    bool _mine;
};
} // namespace

void NodeContactsGate::Close()
{
    // Cleared before the count is read: a call that enters after this finds the gate shut and
    // leaves without touching the book, though it is still counted for a moment.
    _open.store(false);
    // Calls of this thread cannot end while it waits here, so they are allowed for. With 3 calls
    // counted and 1 of them this thread's, the loop runs until the count is 1; waiting for 0 would
    // never end.
    const int own = t_gate == this ? t_depth : 0;
    while(_in_flight.load() > own)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Answer is deduced from the type of closed, hence the casts at the callers: a plain 0 where the
// book returns a 64-bit handle would make Answer int and cut the handle short. The lambdas capture
// by reference, which holds because call runs before _Pass returns.
template <typename Answer, typename Call> Answer NodeContactsGate::_Pass(Answer closed, Call&& call)
{
    // Built before _open is read and destroyed after the book's answer is in hand, so the count
    // covers the whole call.
    Passage passage(this, _in_flight);
    return _open.load() ? call(_book) : closed;
}

bool NodeContactsGate::GetNonce(uint8_t nonce[jxq::BOX_NONCE_SIZE])
{
    return _Pass(false, [&](jxq::MrcContactsRepository& b) { return b.GetNonce(nonce); });
}

void NodeContactsGate::SignOnBehalfOfMe(uint8_t signature[jxq::SIGNATURE_SIZE], const void* data,
                                        uint32_t len)
{
    // _Pass needs a value to return, so the lambda gives a 0 that is dropped. While the gate is
    // closed, signature keeps its former bytes.
    _Pass(0,
          [&](jxq::MrcContactsRepository& b)
          {
              b.SignOnBehalfOfMe(signature, data, len);
              return 0;
          });
}

bool NodeContactsGate::DecryptAnonymousDataToMe(const void* data, uint32_t len, uint8_t* out)
{
    return _Pass(false,
                 [&](jxq::MrcContactsRepository& b) { return b.DecryptAnonymousDataToMe(data, len, out); });
}

bool NodeContactsGate::IsMyself(uint64_t contact)
{
    return _Pass(false, [&](jxq::MrcContactsRepository& b) { return b.IsMyself(contact); });
}

uint64_t NodeContactsGate::GetMyself()
{
    return _Pass(uint64_t(0), [&](jxq::MrcContactsRepository& b) { return b.GetMyself(); });
}

bool NodeContactsGate::SetMyself(const jxq::MrcRootSecretSeed& seed, const jxq::MrcContactProfile* profile)
{
    return _Pass(false, [&](jxq::MrcContactsRepository& b) { return b.SetMyself(seed, profile); });
}

int32_t NodeContactsGate::GetType(uint64_t contact)
{
    // The enumerator is cast so that Answer becomes int32_t, this method's return type, and not
    // the enumerator's own type.
    return _Pass(int32_t(jxq::MRC_CONTACT_NONE),
                 [&](jxq::MrcContactsRepository& b) { return b.GetType(contact); });
}

uint32_t NodeContactsGate::GetRelationship(uint64_t contact)
{
    return _Pass(uint32_t(0), [&](jxq::MrcContactsRepository& b) { return b.GetRelationship(contact); });
}

uint16_t NodeContactsGate::GetSocialPreference(uint64_t contact)
{
    return _Pass(uint16_t(0), [&](jxq::MrcContactsRepository& b) { return b.GetSocialPreference(contact); });
}

uint64_t NodeContactsGate::GetContact(const jxq::PublicKey& key)
{
    return _Pass(uint64_t(0), [&](jxq::MrcContactsRepository& b) { return b.GetContact(key); });
}

const jxq::PublicKey* NodeContactsGate::GetPublicKey(uint64_t contact)
{
    // A bare nullptr would make Answer std::nullptr_t, to which the book's pointer does not
    // convert.
    return _Pass(static_cast<const jxq::PublicKey*>(nullptr),
                 [&](jxq::MrcContactsRepository& b) { return b.GetPublicKey(contact); });
}

int64_t NodeContactsGate::GetLastModified(uint64_t contact)
{
    return _Pass(int64_t(0), [&](jxq::MrcContactsRepository& b) { return b.GetLastModified(contact); });
}

bool NodeContactsGate::GetProfile(uint64_t contact, jxq::MrcContactProfile& out)
{
    return _Pass(false, [&](jxq::MrcContactsRepository& b) { return b.GetProfile(contact, out); });
}

uint32_t NodeContactsGate::ScanContacts(jxq::MrcContactIterator& it, int64_t time_ms)
{
    return _Pass(uint32_t(0), [&](jxq::MrcContactsRepository& b) { return b.ScanContacts(it, time_ms); });
}

const uint8_t* NodeContactsGate::GetSecret(uint64_t contact)
{
    return _Pass(static_cast<const uint8_t*>(nullptr),
                 [&](jxq::MrcContactsRepository& b) { return b.GetSecret(contact); });
}

const uint8_t* NodeContactsGate::GetUserGreetingSecret(uint64_t contact)
{
    return _Pass(static_cast<const uint8_t*>(nullptr),
                 [&](jxq::MrcContactsRepository& b) { return b.GetUserGreetingSecret(contact); });
}

bool NodeContactsGate::EncryptKeyToUser(uint64_t contact, const uint8_t nonce[jxq::BOX_NONCE_SIZE],
                                        const uint8_t key[32], uint8_t out[jxq::BOX_MAC_SIZE + 32])
{
    return _Pass(false,
                 [&](jxq::MrcContactsRepository& b) { return b.EncryptKeyToUser(contact, nonce, key, out); });
}

bool NodeContactsGate::DecryptKeyFromUser(uint64_t contact, const uint8_t nonce[jxq::BOX_NONCE_SIZE],
                                          const uint8_t in[jxq::BOX_MAC_SIZE + 32], uint8_t key[32])
{
    return _Pass(false, [&](jxq::MrcContactsRepository& b)
                 { return b.DecryptKeyFromUser(contact, nonce, in, key); });
}

bool NodeContactsGate::VerifySignature(uint64_t contact, const void* data, uint32_t len,
                                       const uint8_t signature[jxq::SIGNATURE_SIZE])
{
    // False from a closed gate means that the signature was not checked, not that it is wrong.
    return _Pass(false, [&](jxq::MrcContactsRepository& b)
                 { return b.VerifySignature(contact, data, len, signature); });
}

uint64_t NodeContactsGate::CreateUser(const jxq::MrcContactProfile& profile, bool with_greeting,
                                      const uint8_t greeting_secret[jxq::MRC_SECRET_SIZE])
{
    return _Pass(uint64_t(0), [&](jxq::MrcContactsRepository& b)
                 { return b.CreateUser(profile, with_greeting, greeting_secret); });
}

void NodeContactsGate::RemoveContact(uint64_t contact)
{
    // A removal that meets a closed gate is dropped, not kept for the next Open.
    _Pass(0,
          [&](jxq::MrcContactsRepository& b)
          {
              b.RemoveContact(contact);
              return 0;
          });
}

uint64_t NodeContactsGate::SetProfile(uint64_t contact, const jxq::MrcContactProfile& profile,
                                      jxq::NetTimestamp time)
{
    return _Pass(uint64_t(0),
                 [&](jxq::MrcContactsRepository& b) { return b.SetProfile(contact, profile, time); });
}

uint32_t NodeContactsGate::SetRelationship(uint64_t contact, uint32_t relationship)
{
    return _Pass(uint32_t(0),
                 [&](jxq::MrcContactsRepository& b) { return b.SetRelationship(contact, relationship); });
}

uint64_t NodeContactsGate::GetGroup(const uint8_t group_id[jxq::MRC_GROUP_ID_SIZE])
{
    return _Pass(uint64_t(0), [&](jxq::MrcContactsRepository& b) { return b.GetGroup(group_id); });
}

bool NodeContactsGate::GetGroupInfo(uint64_t group, jxq::MrcGroupInfo& out)
{
    return _Pass(false, [&](jxq::MrcContactsRepository& b) { return b.GetGroupInfo(group, out); });
}

uint32_t NodeContactsGate::GetGroupMembers(uint64_t group, jxq::MrcGroupMember* out, uint32_t max)
{
    // A closed gate reports 0 members and leaves out unwritten.
    return _Pass(uint32_t(0),
                 [&](jxq::MrcContactsRepository& b) { return b.GetGroupMembers(group, out, max); });
}

int32_t NodeContactsGate::GetGroupMemberIndex(uint64_t group, const jxq::PublicKey& key)
{
    // The closed answer is -1 because 0 would read as a member's index.
    return _Pass(int32_t(-1),
                 [&](jxq::MrcContactsRepository& b) { return b.GetGroupMemberIndex(group, key); });
}

uint64_t NodeContactsGate::CreateGroup(const jxq::MrcContactProfile& profile, const jxq::MrcGroupInfo& info,
                                       const jxq::PublicKey* keys, const jxq::PublicKey* data_keys,
                                       jxq::NetTimestamp time, const jxq::MrcRootSecretSeed* seed)
{
    return _Pass(uint64_t(0), [&](jxq::MrcContactsRepository& b)
                 { return b.CreateGroup(profile, info, keys, data_keys, time, seed); });
}

uint64_t NodeContactsGate::SetGroupMembership(uint64_t group, const jxq::MrcGroupInfo& info,
                                              const jxq::MrcGroupMember* members, jxq::NetTimestamp time)
{
    return _Pass(uint64_t(0), [&](jxq::MrcContactsRepository& b)
                 { return b.SetGroupMembership(group, info, members, time); });
}

bool NodeContactsGate::SetGroupCoJoinContacts(uint64_t group, const jxq::MrcGroupMember* members,
                                              const jxq::PublicKey* data_keys, const rt::String_Ref* names,
                                              uint32_t count)
{
    return _Pass(false, [&](jxq::MrcContactsRepository& b)
                 { return b.SetGroupCoJoinContacts(group, members, data_keys, names, count); });
}

void NodeContactsGate::UnsetGroupCoJoinContacts(uint64_t group, const uint64_t* contacts, uint32_t count)
{
    _Pass(0,
          [&](jxq::MrcContactsRepository& b)
          {
              b.UnsetGroupCoJoinContacts(group, contacts, count);
              return 0;
          });
}

uint64_t NodeContactsGate::GetRepositoryRevisionNumber()
{
    // Reads 0 while closed, so a caller that compares revisions can see the number drop at Close
    // and change again after Open.
    return _Pass(uint64_t(0), [&](jxq::MrcContactsRepository& b) { return b.GetRepositoryRevisionNumber(); });
}
} // namespace osn
