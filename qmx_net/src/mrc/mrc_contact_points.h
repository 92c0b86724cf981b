#pragma once
// jxq::MrcContactPoints: the tables through which unsealing finds who an envelope is for. For six
// neighbouring epochs of network time, one table each maps every contact point the signed-in user
// can recognise (all four subbands of every secret) to the contact it stands for.
//
// The window for network time t: E = ((t + 2^24) >> 25) mod 2^28, the epoch of t plus half an
// epoch; the tables cover E - 4 to E + 1, so four epochs back and one ahead in an epoch's first
// half, three back and two ahead in its second.
//
// Which secrets give an entry points: a special entry (type 0) its secret; a community its public
// key and its secret; a user its secret when its relationship has any of bits 0 to 2, and its
// public key when bit 0 is set in both its relationship and its social preference (a followed
// user who publishes). The signed-in user gives its secret, and its public key when bit 0 of its
// own social preference is set.
//
// A value of this class is a snapshot: its tables are shared with the snapshots before and after
// it and never change once built, so readers that still hold an older snapshot read it intact;
// a table goes with the last snapshot that holds it.
//
// Threads: a value read by any number of threads at once; Update, AddContactPoint and
// ReplaceContact change it and belong to its one writer (jxq::MrcContactsControl's writer lock).
// On failure: a table that cannot be built stays missing and resolves nothing.
#include "qmx_net/src/mrc/mrc_contacts_repository.h"
#include "qmx_net/src/mrc/net_timestamp.h"

#include "qmx_net/src/mrc/contact_point_table.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace jxq
{
class MrcContactPoints
{
public:
    static constexpr uint32_t EPOCHS = 6;
    static constexpr uint32_t EPOCHS_BEHIND = 4; // of the window's middle epoch

    // Point to contact for one epoch.
    class ContactPointMap : public ContactPointTable
    {
    public:
        // The points of every secret in all four subbands; a point already present keeps its
        // contact.
        void AddContact(uint32_t epoch, uint64_t contact, const uint8_t (*secrets)[MRC_SECRET_SIZE],
                        uint32_t count);
        // Points of those secrets that are present now stand for this contact.
        void ReplaceContact(uint32_t epoch, uint64_t contact, const uint8_t (*secrets)[MRC_SECRET_SIZE],
                            uint32_t count);
    };

    // A key whose points enter every table at each rebuild.
    struct CommonContactPoint
    {
        uint64_t Contact;
        uint8_t Key[MRC_SECRET_SIZE];
    };

    // The window's first epoch for network time t.
    static uint32_t BaseOf(int64_t t);
    // The secrets that give an entry points (at most two), as above.
    static uint32_t GetContactPointSecrets(MrcContactsRepository& repository, uint64_t contact,
                                           uint8_t (&out)[2][MRC_SECRET_SIZE]);

    // Moves the window to t: full builds all six tables anew; otherwise, only when the window
    // moved, the tables still inside it move to their new places and the missing ones are built.
    void Update(MrcContactsRepository& repository, int64_t t, bool full,
                const std::vector<CommonContactPoint>& common);
    bool IsEpochShifting(int64_t t) const;
    // The tables in place, valid while this value holds them: what a reader keeps at hand.
    struct View
    {
        uint32_t base = 0;
        ContactPointTable::Probe tables[EPOCHS] = {};

        uint64_t Resolve(uint64_t point, const NetTimestamp& time) const
        {
            const uint32_t slot = (time.GetEpoch() - base) & NetTimestamp::EPOCH_MASK;
            return slot < EPOCHS ? tables[slot].Resolve(point) : 0;
        }
    };
    View GetView() const;

    // The contact of a point in the epoch of an envelope's time, 0 outside the window or unknown.
    uint64_t ResolveContact(uint64_t point, const NetTimestamp& time) const
    {
        return GetView().Resolve(point, time);
    }
    void AddContactPoint(const uint8_t key[MRC_SECRET_SIZE], uint64_t contact);
    // The contact's points, in every table, now stand for this handle.
    void ReplaceContact(MrcContactsRepository& repository, uint64_t contact);

    uint32_t GetBase() const { return _base; }
    bool HasTables() const { return _tables[0] != nullptr; }
    // Points in the table of the window's first epoch.
    uint32_t GetFirstTableCount() const { return _tables[0] ? uint32_t(_tables[0]->size()) : 0; }

private:
    using Table = std::shared_ptr<const ContactPointMap>;
    uint32_t _base = 0;
    Table _tables[EPOCHS];

    static Table _CreateContactPointMap(MrcContactsRepository& repository, uint32_t epoch,
                                        const std::vector<CommonContactPoint>& common);
};
} // namespace jxq
