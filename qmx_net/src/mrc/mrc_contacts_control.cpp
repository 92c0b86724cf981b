/*
 * Rebuilds or shifts the contact-point tables on a copy, publishes it, and then takes a new
 * publication number by which reading threads notice the change. The tick and explicit updates go
 * through UpdateContactPoints, which combines the repository's contacts with the common keys;
 * ReplaceContact and Term publish without it. The common list's lock is let go before the tables'
 * writer lock is taken.
 */
#include "qmx_net/src/mrc/mrc_contacts_control.h"

#include <cstring>

namespace jxq
{
namespace
{
// Numbers of publications, unique across every control of the process.
std::atomic<uint64_t> g_publications{0};
} // namespace

// A thread keeps one copy for all controls, so a number shared by two of them would let it resolve
// against the wrong tables.
void MrcContactsControl::_Published() { _publication.store(g_publications.fetch_add(1) + 1); }

void MrcContactsControl::UpdateContactPoints(int64_t network_ms, bool full)
{
    MrcContactsRepository* repository = GetRepository();
    if(!repository)
        return;
    // Read before the scan: a change made while the tables are built leaves the repository's
    // number above this one, and the next tick rebuilds.
    _revision.store(repository->GetRepositoryRevisionNumber());
    std::vector<MrcContactPoints::CommonContactPoint> common;
    {
        os::CriticalSection::Holder hold(_common_lock);
        full = full || _common_changed;
        _common_changed = false;
        common = _common;
    }
    {
        os::ThreadSafeMutable<MrcContactPoints>::Updater update(_points);
        const MrcContactPoints& current = update._ConstObject();
        if(!full && current.HasTables() && !current.IsEpochShifting(network_ms))
            return update.Revert();
        if(MrcContactPoints* copy = update._Clone())
            copy->Update(*repository, network_ms, full, common);
    }
    // Comes after the updater's scope, as a thread that saw the number sooner could copy the old
    // tables and keep them until the next publication.
    _Published();
}

void MrcContactsControl::_10SecondTick(int64_t network_ms)
{
    MrcContactsRepository* repository = GetRepository();
    if(repository && repository->GetMyself())
        UpdateContactPoints(network_ms, repository->GetRepositoryRevisionNumber() > _revision.load());
}

MrcContactPoints::View MrcContactsControl::_ThreadTables() const
{
    // Outlives the snapshot below, so the view stays usable after the return.
    thread_local MrcContactPoints held;
    os::ThreadSafeMutable<MrcContactPoints>::Snapshot points(_points);
    held = *points;
    return held.GetView();
}

void MrcContactsControl::AddCommonContactPoint(const uint8_t key[MRC_SECRET_SIZE], uint64_t contact)
{
    MrcContactPoints::CommonContactPoint entry{contact, {}};
    std::memcpy(entry.Key, key, MRC_SECRET_SIZE);
    os::CriticalSection::Holder hold(_common_lock);
    _common.push_back(entry);
    _common_changed = true;
}

void MrcContactsControl::ClearCommonContactPoints()
{
    os::CriticalSection::Holder hold(_common_lock);
    // Clearing an empty list forces no full rebuild, but a change still pending is kept.
    _common_changed = _common_changed || !_common.empty();
    _common.clear();
}

void MrcContactsControl::ReplaceContact(uint64_t contact, uint64_t)
{
    MrcContactsRepository* repository = GetRepository();
    if(!repository)
        return;
    {
        os::ThreadSafeMutable<MrcContactPoints>::Updater update(_points);
        if(!update._ConstObject().HasTables())
            return update.Revert();
        if(MrcContactPoints* copy = update._Clone())
            copy->ReplaceContact(*repository, contact);
    }
    _Published();
}

uint32_t MrcContactsControl::GetContactPointCount() const
{
    os::ThreadSafeMutable<MrcContactPoints>::Snapshot points(_points);
    return points->GetFirstTableCount();
}

void MrcContactsControl::Term()
{
    ClearCommonContactPoints();
    _points.Clear();
    _Published();
}
} // namespace jxq
