/*
 * Builds one point table per epoch from a contacts repository and keeps the six slots in step with
 * network time. Slot i stands for epoch _base + i, wrapped to the epoch bits, and every writer
 * here relies on that. Update shifts table pointers and builds what is missing, while
 * AddContactPoint and ReplaceContact change a copy and then swap it into the slot, since other
 * snapshots may share the old table. GetContactPointSecrets alone picks the secrets for the
 * signed-in user, the scanned contacts and replacements, so all of them agree on which points
 * exist.
 */
#include "qmx_net/src/mrc/mrc_contact_points.h"

#include "qmx_net/src/mrc/contact_point.h"

#include <cstring>
#include <new>

namespace jxq
{
namespace
{
constexpr uint32_t EPOCH_BITS_MASK = NetTimestamp::EPOCH_MASK;
constexpr int64_t HALF_EPOCH_MS = int64_t(1) << (CONTACT_POINT_EPOCH_SHIFT - 1);

// Adds the points of every entry the repository reports.
class TableFill final : public MrcContactIterator
{
public:
    TableFill(MrcContactsRepository& repository, MrcContactPoints::ContactPointMap& table, uint32_t epoch)
        : _repository(repository), _table(table), _epoch(epoch)
    {
    }
    bool OnContact(uint64_t contact) override
    {
        uint8_t secrets[2][MRC_SECRET_SIZE];
        // Only the first n rows are filled; AddContact reads no further.
        uint32_t n = MrcContactPoints::GetContactPointSecrets(_repository, contact, secrets);
        _table.AddContact(_epoch, contact, secrets, n);
        return true;
    }

private:
    MrcContactsRepository& _repository;
    MrcContactPoints::ContactPointMap& _table;
    uint32_t _epoch;
};

// A null source gives a new empty table; a null result means memory ran out.
std::shared_ptr<MrcContactPoints::ContactPointMap> _Copy(const MrcContactPoints::ContactPointMap* table)
{
    try
    {
        return table ? std::make_shared<MrcContactPoints::ContactPointMap>(*table)
                     : std::make_shared<MrcContactPoints::ContactPointMap>();
    }
    catch(const std::bad_alloc&)
    {
        return nullptr;
    }
}
} // namespace

void MrcContactPoints::ContactPointMap::AddContact(uint32_t epoch, uint64_t contact,
                                                   const uint8_t (*secrets)[MRC_SECRET_SIZE], uint32_t count)
{
    for(uint32_t i = 0; i < count; i++)
        for(uint32_t sb = 0; sb < CONTACT_POINT_SUBBANDS; sb++)
            Insert(GetContactPointByEpochWithSubband(secrets[i], MRC_SECRET_SIZE, epoch, sb), contact);
}

// Overwrites values in place and adds no absent point. The table must therefore be a copy that no
// reader holds yet.
void MrcContactPoints::ContactPointMap::ReplaceContact(uint32_t epoch, uint64_t contact,
                                                       const uint8_t (*secrets)[MRC_SECRET_SIZE],
                                                       uint32_t count)
{
    for(uint32_t i = 0; i < count; i++)
        for(uint32_t sb = 0; sb < CONTACT_POINT_SUBBANDS; sb++)
        {
            if(uint64_t* stored =
                   Find(GetContactPointByEpochWithSubband(secrets[i], MRC_SECRET_SIZE, epoch, sb)))
                *stored = contact;
        }
}

// Adding half an epoch rounds t to the nearest epoch start. With t at 10 epochs the middle is 10
// and the base 6, covering 6 to 11; at 10.5 epochs they are 11 and 7. The second mask wraps a
// middle below 4: 2 - 4 becomes 2^28 - 2.
uint32_t MrcContactPoints::BaseOf(int64_t t)
{
    const uint32_t middle =
        uint32_t(uint64_t(t + HALF_EPOCH_MS) >> CONTACT_POINT_EPOCH_SHIFT) & EPOCH_BITS_MASK;
    return (middle - EPOCHS_BEHIND) & EPOCH_BITS_MASK;
}

uint32_t MrcContactPoints::GetContactPointSecrets(MrcContactsRepository& repository, uint64_t contact,
                                                  uint8_t (&out)[2][MRC_SECRET_SIZE])
{
    uint32_t n = 0;
    auto put = [&](const void* secret)
    {
        // Null secrets are passed over, so n counts filled rows; no case below calls put more than
        // twice, which is the room out has.
        if(secret)
            std::memcpy(out[n++], secret, MRC_SECRET_SIZE);
    };
    const bool myself = contact == repository.GetMyself();
    switch(repository.GetType(contact))
    {
    case MRC_CONTACT_SPECIAL: put(repository.GetSecret(contact)); break;
    case MRC_CONTACT_COMMUNITY:
        put(repository.GetPublicKey(contact));
        put(repository.GetSecret(contact));
        break;
    case MRC_CONTACT_USER:
    {
        const uint32_t relation = repository.GetRelationship(contact);
        const bool publishes = repository.GetSocialPreference(contact) & 1;
        if(myself || (relation & MRC_RELATION_USER_BITS))
            put(repository.GetSecret(contact));
        if(publishes && (myself || (relation & MRC_RELATION_MUTUAL)))
            put(repository.GetPublicKey(contact));
        break;
    }
    // A type not named above gives no points.
    default: break;
    }
    return n;
}

MrcContactPoints::Table
MrcContactPoints::_CreateContactPointMap(MrcContactsRepository& repository, uint32_t epoch,
                                         const std::vector<CommonContactPoint>& common)
{
    std::shared_ptr<ContactPointMap> table = _Copy(nullptr);
    if(!table)
        return nullptr;
    try
    {
        // The order settles clashes, because an existing point keeps its contact: the signed-in
        // user comes first, then scanned contacts, then the common keys.
        if(uint64_t me = repository.GetMyself())
        {
            uint8_t secrets[2][MRC_SECRET_SIZE];
            table->AddContact(epoch, me, secrets, GetContactPointSecrets(repository, me, secrets));
        }
        TableFill fill(repository, *table, epoch);
        // The scan is handed the epoch's start as a network time, so epoch 3 passes 3 * 2^25.
        repository.ScanContacts(fill, int64_t(epoch) << CONTACT_POINT_EPOCH_SHIFT);
        for(const CommonContactPoint& c : common)
            table->AddContact(epoch, c.Contact, &c.Key, 1);
    }
    catch(const std::bad_alloc&)
    {
        // A partly filled table is dropped, leaving the slot empty.
        return nullptr;
    }
    return table;
}

void MrcContactPoints::Update(MrcContactsRepository& repository, int64_t t, bool full,
                              const std::vector<CommonContactPoint>& common)
{
    const uint32_t base = BaseOf(t);
    if(!full && base == _base && HasTables())
        return;
    // Pointers are gathered before any slot is written, or the shift would overwrite tables still
    // to be read. When the base goes from 6 to 7, new slots 0 to 4 take old slots 1 to 5, and slot
    // 5 is built. When it goes back from 7 to 6, the masked difference for slot 0 is huge, so that
    // slot is built. A full update leaves this array empty.
    Table moved[EPOCHS];
    if(!full)
        for(uint32_t i = 0; i < EPOCHS; i++)
        {
            const uint32_t from = (base + i - _base) & EPOCH_BITS_MASK; // this epoch's slot before
            if(from < EPOCHS)
                moved[i] = _tables[from];
        }
    for(uint32_t i = 0; i < EPOCHS; i++)
        _tables[i] =
            moved[i] ? moved[i] : _CreateContactPointMap(repository, (base + i) & EPOCH_BITS_MASK, common);
    // Set last, since the slot arithmetic above needs the old base.
    _base = base;
}

MrcContactPoints::View MrcContactPoints::GetView() const
{
    View view;
    view.base = _base;
    for(uint32_t i = 0; i < EPOCHS; i++)
        if(_tables[i])
            view.tables[i] = _tables[i]->GetProbe();
    return view;
}

// Turns true as t passes the middle of an epoch, not its start: base 6 holds from 9.5 epochs up to
// 10.5.
bool MrcContactPoints::IsEpochShifting(int64_t t) const { return BaseOf(t) != _base; }

// The key itself is not kept, so a table built later has its points only if the repository or the
// common list supplies them.
void MrcContactPoints::AddContactPoint(const uint8_t key[MRC_SECRET_SIZE], uint64_t contact)
{
    for(uint32_t i = 0; i < EPOCHS; i++)
        if(std::shared_ptr<ContactPointMap> table = _Copy(_tables[i].get()))
        {
            table->AddContact((_base + i) & EPOCH_BITS_MASK, contact,
                              reinterpret_cast<const uint8_t(*)[MRC_SECRET_SIZE]>(key), 1);
            _tables[i] = table;
        }
}

// The secrets come from the repository, so it must already know the contact under this handle. A
// failed copy leaves the old table in its slot.
void MrcContactPoints::ReplaceContact(MrcContactsRepository& repository, uint64_t contact)
{
    uint8_t secrets[2][MRC_SECRET_SIZE];
    const uint32_t n = GetContactPointSecrets(repository, contact, secrets);
    for(uint32_t i = 0; i < EPOCHS; i++)
        if(_tables[i])
            if(std::shared_ptr<ContactPointMap> table = _Copy(_tables[i].get()))
            {
                table->ReplaceContact((_base + i) & EPOCH_BITS_MASK, contact, secrets, n);
                _tables[i] = table;
            }
}
} // namespace jxq
