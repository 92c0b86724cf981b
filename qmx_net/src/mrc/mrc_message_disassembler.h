#pragma once
// jxq::MrcMessageDisassembler: opens an envelope (mrc_envelope.h) for the signed-in user: finds
// whether the user may read it and who the other party is, recovers the keys, decrypts the
// records, checks the content key or the signature, and exposes the content, the media offloads
// and the attachments. Everything about the user comes from the relay core's repository and its
// contact points.
//
// Who reads what: a recipient-list envelope through the first of its records whose contact point
// resolves to a user of a relationship the user keeps and whose boxed key opens; a first contact
// through its one record, or anonymously through the recipient's greeting secret and the sealed
// box, its greeting's key having signed the content key; a community or follower cast through the
// cast's contact point; a community envelope through the community the caller names in the
// context. Recipient-list and first-contact contents must hash to the content key; casts and
// community envelopes must carry a valid signature of their stored bytes.
//
// The attachments are read only where they lie inside their record: a tiny-group description
// with 27 bytes before its flags and all its parts, a greeting whose size byte lies inside and is
// 66 or 69 to 133 (its first 66 bytes and, from 69 on, the name are read), a media hash list, and
// access points with 23 bytes before their counts. Reserved bytes of the credential and the pad
// bytes of encrypted records must be zero. Otherwise unsealing fails.
//
// A UTF-16 text content is handed out as UTF-8 (content type 13); its length is kept beside the
// record, which cannot hold a text past 2046 bytes. Recipient records past the tenth are tried,
// and resolved, but not kept in the table of resolved contacts.
//
// Results point into the object's buffers or into the envelope, which must outlive them; they stay
// valid until the next Unseal, Clear, ReplaceContentPayload or destruction.
//
// Threads: one thread at a time per object.
// On failure: Unseal answers false and the results are cleared (a failed record search keeps the
// resolved contacts of the records tried); nothing is logged.
#include "Nubo/core/rt/buffer.h"
#include "qmx_net/src/mrc/mrc_attachments.h"
#include "qmx_net/src/mrc/mrc_contacts_repository.h"
#include "qmx_net/src/mrc/mrc_envelope.h"
#include "qmx_net/src/mrc/mrc_media_offload.h"
#include "qmx_net/src/mrc/mrc_recv_context.h"
#include "qmx_net/src/mrc/mrc_tiny_group_info.h"

#include <cstdint>

namespace jxq
{
class MessageRelayCore;

class MrcMessageDisassembler
{
public:
    static constexpr uint32_t RESOLVED_MAX = 10;
    static constexpr uint32_t PAYLOAD_TYPES = MrcCipherPayload::TYPE_MAX_BOUNDED + 1;

    explicit MrcMessageDisassembler(MessageRelayCore& core) : _core(core) {}
    ~MrcMessageDisassembler() { Clear(); }
    MrcMessageDisassembler(const MrcMessageDisassembler&) = delete;
    MrcMessageDisassembler& operator=(const MrcMessageDisassembler&) = delete;

    // For an envelope that passed VerifySize; fills the context's contact as described above.
    bool Unseal(const MrcEnvelope* envelope, MrcRecvContext& context);
    // Hands the unsealed message to the relay core's contacts side: tiny-group control, contact
    // upkeep and media discovery (mrc_contacts_control.h); false when it is to be dropped.
    bool HandleControlMessage(MrcRecvContext& context);
    // A recipient-list envelope: resolves the records after the matched one as well.
    void ResolveAllRecipients();
    bool IsSentByOtherUser() const;
    // The content becomes a plain record of this type and data, in the object's buffer.
    void ReplaceContentPayload(const void* data, uint32_t length, uint8_t content_type);
    void Clear();
    MrcContactsRepository* _Contacts() const;

    bool IsUnsealed() const { return _unsealed; }
    const MrcEnvelope* GetEnvelope() const { return _envelope; }
    uint32_t GetEnvelopeType() const { return _type; }
    // 0 for an anonymous first contact.
    uint64_t GetPeer() const { return _peer; }
    uint32_t GetMatchedIndex() const { return _index; }
    bool IsSentByMyself() const { return _sent_by_myself; }
    uint64_t GetTinyGroup() const { return _tiny_group; }
    void SetTinyGroup(uint64_t group) { _tiny_group = group; }
    uint64_t GetResolvedContact(uint32_t i) const { return i < RESOLVED_MAX ? _resolved[i] : 0; }

    // The record of a payload type, decrypted, or null.
    const MrcCipherPayload* GetPayload(uint32_t type) const
    {
        return type < PAYLOAD_TYPES ? _payloads[type] : nullptr;
    }
    bool HasContent() const { return _payloads[MrcCipherPayload::CONTENT] != nullptr; }
    uint8_t GetContentType() const;
    const uint8_t* GetContentData() const;
    uint32_t GetContentLength() const { return _content_length; }
    // The offload records, and their count.
    const MrcMediaOffload* GetMediaOffloads(uint32_t& count) const;
    const MrcAttachmentTinyGroupInfo* GetTinyGroupInfo() const { return _group_info; }
    const MrcAttachmentGreeting* GetGreeting() const { return _greeting; }
    // The count byte, then the 32-byte media hashes.
    const uint8_t* GetMediaHashList() const { return _media_hashes; }
    // The sender's 20-byte device id, then its access points.
    const uint8_t* GetAccessPoints() const { return _access_points; }

private:
    using Bytes = rt::BufferOpBase<rt::_details::BufStgAdjustable<uint8_t, uint32_t>>;

    MessageRelayCore& _core;
    bool _unsealed = false;
    const MrcEnvelope* _envelope = nullptr;
    uint64_t _peer = 0;
    uint32_t _index = 0;
    uint64_t _tiny_group = 0;
    SecretBlock<32> _content_key{};
    bool _sent_by_myself = false;
    const MrcRecipient* _records = nullptr;
    uint32_t _record_count = 0;
    uint64_t _resolved[RESOLVED_MAX] = {};
    uint32_t _type = 0;
    uint8_t _payload_hash[32] = {};
    Bytes _buffers[PAYLOAD_TYPES];
    Bytes _text; // a content converted to UTF-8
    rt::BufferOpBase<rt::_details::BufStgAdjustable<uint16_t, uint32_t>> _units;
    const MrcCipherPayload* _payloads[PAYLOAD_TYPES] = {};
    uint32_t _content_length = 0;
    const MrcAttachmentTinyGroupInfo* _group_info = nullptr;
    const MrcAttachmentGreeting* _greeting = nullptr;
    const uint8_t* _media_hashes = nullptr;
    const uint8_t* _access_points = nullptr;

    void _ClearResults(bool keep_resolved);
    bool _UnsealList(MrcRecvContext& context);
    bool _UnsealFirstContact(MrcRecvContext& context);
    bool _UnsealBroadcast(MrcRecvContext& context);
    bool _UnsealCommunity(MrcRecvContext& context);
    uint64_t _UnsealRecipient(const MrcRecipient& record, bool relationship_required);
    bool _DecryptAll(const uint8_t key[32]);
    bool _Load(const uint8_t key[32]);
    bool _ContentKeyMatches();
    bool _CheckMediaOffloads() const;
    bool _ConvertText();
    bool _ReadAttachments();
    // The greeting's key verifies the signature at the offset over the data.
    bool _GreetingSigned(uint32_t signature_offset, const uint8_t* data) const;
    bool _GreetingIsMine() const;
};
} // namespace jxq
