#pragma once
// jxq::MrcMessageAssembler: seals one envelope (mrc_envelope.h) at a time. The caller chooses the
// recipients (a contact, a list of contacts, a tiny group, a community, or the sender's
// followers), sets the content, media offloads and observatory data, and calls Finalize, which
// writes the payload records, encrypts them and fills the credential. Every key, signature and
// contact comes from the relay core's contact repository.
//
// Who can read what: a recipient-list or first-contact envelope is encrypted under a content key,
// the SHA-256 of the nonce, every record's plain data and the header, boxed for each recipient
// (and, for a first contact, sealed to the recipient's key and signed); a community envelope and
// a community cast are encrypted under the community's secret, a follower cast under the sender's
// public key, and these three are signed over the SHA-256 of their stored bytes.
//
// Limits: at most 10 listed recipients, plus additional ones up to a credential of 4497 bytes;
// content up to 4000 bytes as UTF-8 text stored as UTF-16 when that is shorter, else 2000; at most
// 39 media offloads (one plain record). The optional attachment parts (tiny-group names, greeting,
// access points) share a budget of 3600 bytes with the envelope, and the attachments record holds
// at most 2032 bytes; a part that does not fit is left out, and its result bit stays clear.
//
// Threads: one thread at a time per assembler; the hashing state is per thread.
// On failure: the creation calls and SetContent answer false; Finalize reports what it wrote.
#include "qmx_net/src/mrc/hash_value.h"
#include "qmx_net/src/mrc/mrc_contacts_repository.h"
#include "qmx_net/src/mrc/mrc_envelope.h"
#include "qmx_net/src/mrc/mrc_media_offload.h"

#include "Nubo/core/rt/buffer.h"

#include <cstdint>

namespace jxq
{
class MessageRelayCore;

enum MrcPayloadOptions : uint32_t
{
    MRC_PAYLOAD_GREETING = 0x2,
    MRC_PAYLOAD_ACCESS_POINTS = 0x4,
    MRC_PAYLOAD_OBSERVATORY_ALWAYS = 0x8, // and its length taken from the optional parts' budget
    MRC_PAYLOAD_GREETING_IF_FITS = 0x20000,
    MRC_PAYLOAD_ACCESS_POINTS_IF_FITS = 0x40000, // when at least 65 bytes of budget remain
};

// Finalize's answer.
enum MrcPayloadWritten : uint32_t
{
    MRC_WROTE_CONTENT = 0x1,
    MRC_WROTE_MEDIA_OFFLOADS = 0x2,
    MRC_WROTE_GREETING = 0x4,
    MRC_WROTE_ACCESS_POINTS = 0x10,
    MRC_WROTE_OBSERVATORY = 0x20,
};

class MrcMessageAssembler
{
public:
    static constexpr uint32_t RECIPIENTS_MAX = 10;
    static constexpr uint32_t CONTENT_MAX = 4000, CONTENT_STORED_MAX = 2000;
    static constexpr uint32_t MEDIA_OFFLOADS_MAX = 39;
    static constexpr uint8_t MEDIA_OFFLOADS_FULL = 0xFF; // AddMediaOffloaded's answer past the 39th
    static constexpr uint32_t BUDGET = 3600;
    static constexpr uint32_t CREDENTIAL_LIST_MAX = 4497;
    static constexpr uint8_t CONTENT_UTF8 = 13, CONTENT_UTF16 = 14;

    explicit MrcMessageAssembler(MessageRelayCore& core) : _core(core) {}
    MrcMessageAssembler(const MrcMessageAssembler&) = delete;
    MrcMessageAssembler& operator=(const MrcMessageAssembler&) = delete;

    // time_ms 0: the network time when sealing. A user (type 16) or community (18) as a list of one;
    // a tiny group (17) to its members.
    bool Create(uint64_t contact, uint16_t app, uint16_t action, uint64_t time_ms = 0);
    bool Create(const uint64_t* contacts, uint32_t count, uint16_t app, uint16_t action,
                uint64_t time_ms = 0);
    bool CreateCommunityCast(uint64_t community, uint16_t app, uint16_t action, uint64_t time_ms = 0);
    bool CreateFollowerCast(uint16_t app, uint16_t action, uint64_t time_ms = 0);
    // Users appended to every later recipient list; the array is the caller's and must outlive them.
    void SetAdditionalRecipients(const uint64_t* contacts, uint32_t count);
    // The data stays the caller's until Finalize.
    bool SetContent(uint8_t content_type, const void* data, uint32_t length);
    // The offload's index in the message; an offload of a blob already listed answers that entry's.
    uint8_t AddMediaOffloaded(const MrcMediaOffload& offload, const HashValue& media_hash);
    // The data stays the caller's until Finalize.
    void SetObservatoryData(const void* data, uint32_t length);
    // Seals; answers MrcPayloadWritten bits, 0 also for a sealed envelope that carries none of
    // those parts (a bare notice), which IsSealed tells apart from a failure.
    uint32_t Finalize(uint32_t options);
    bool IsSealed() const { return _sealed; }

    // The envelope, the assembler's until the next creation.
    const MrcEnvelope* GetEnvelope() const { return reinterpret_cast<const MrcEnvelope*>(_envelope.Begin()); }
    uint32_t GetEnvelopeSize() const { return _envelope.GetSize(); }

private:
    using Bytes = rt::BufferOpBase<rt::_details::BufStgAdjustable<uint8_t, uint32_t>>;

    MessageRelayCore& _core;
    uint32_t _record_start = 0;
    uint64_t _recipients[RECIPIENTS_MAX] = {};
    uint32_t _recipient_count = 0; // listed ones
    const uint64_t* _additional = nullptr;
    uint32_t _additional_count = 0;
    bool _community_cast = false;
    uint64_t _tiny_group = 0;
    MrcGroupInfo _group_info;
    MrcGroupMember _group_members[MRC_GROUP_MEMBERS_MAX];
    Bytes _envelope;
    uint32_t _payload_start = 0;
    rt::BufferOpBase<rt::_details::BufStgAdjustable<MrcMediaOffload, uint32_t>> _offloads;
    rt::BufferOpBase<rt::_details::BufStgAdjustable<HashValue, uint32_t>> _media_hashes;
    const uint8_t* _content = nullptr;
    uint32_t _content_length = 0;
    uint8_t _content_type = 0;
    rt::BufferOpBase<rt::_details::BufStgEmbeddable<129, uint16_t, uint32_t>> _utf16;
    bool _has_content = false;
    const uint8_t* _observatory = nullptr;
    uint32_t _observatory_length = 0;
    bool _out_of_memory = false; // a record could not grow
    bool _sealed = false;        // the last Finalize sealed the envelope

    MrcContactsRepository& _Contacts() const;
    MrcEnvelope* _Header() { return reinterpret_cast<MrcEnvelope*>(_envelope.Begin()); }
    bool _Reset(uint16_t app, uint16_t action, uint64_t time_ms);
    bool _Reserve(uint32_t credential);
    bool _AllocateSealedBox(uint32_t primary);
    bool _CreateForTinyGroup(uint64_t group, uint16_t app, uint16_t action, uint64_t time_ms);
    uint64_t _RecipientAt(uint32_t i) const;

    // Payload records.
    bool _BeginPayload(uint32_t type, bool encrypted);
    uint8_t* _AppendPayload(uint32_t n);
    void _EndPayload();
    uint32_t _RecordDataLength() const
    {
        return _envelope.GetSize() - _record_start - MrcCipherPayload::HEADER_SIZE;
    }
    void _WriteContent();
    void _WriteMediaOffloads();
    void _WriteAttachments(uint32_t options, uint32_t& result);
    uint32_t _GreetingSize(uint32_t options, MrcContactProfile& me);
    void _WriteGreeting(uint32_t size, const MrcContactProfile& me);
    // Within room bytes: the device id, then this node's access points.
    bool _WriteAccessPoints(int64_t room);
    bool _WriteObservatory(uint32_t options);

    // Sealing.
    bool _Seal();
    bool _EncryptRecords(const uint8_t key[32]);
    void _FillRecipient(uint32_t offset, uint64_t contact, const uint8_t content_key[32]);
};
} // namespace jxq
