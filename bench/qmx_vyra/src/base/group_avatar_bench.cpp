// A nine-member group's mosaic: DrawMosaic (decode, bilinear resize onto the canvas, lossless
// WebP) against libvips doing the same work on the same nine 256 x 256 PNG avatars (load from
// memory, resize to the 105-pixel tile, embed at the tile's gap, arrayjoin 3 x 3, lossless WebP
// save), in the process's CPU time (libvips works on threads of its own). Then the cached avatar,
// LoadGroupAvatar on a RocksDB family holding it in its table files, against a bare RocksDB Get
// of the same value.
#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/base/group_avatar.h"

#include "Nubo/core/ext/ipp/image_encoder.h"
#include "Nubo/core/ext/rocksdb/rocks_storage.h"
#include "tests/qmx_vyra/support/record_ptr.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <rocksdb/db.h>
#include <vips/vips.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int AVATAR_SIDE = 256;

// A smooth picture with some noise, as a PNG (what members publish is photos, not flat colour).
std::string Avatar(uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> pixels(size_t(AVATAR_SIDE) * AVATAR_SIDE * 3);
    for(int y = 0; y < AVATAR_SIDE; y++)
        for(int x = 0; x < AVATAR_SIDE; x++)
        {
            uint8_t* p = &pixels[(size_t(y) * AVATAR_SIDE + x) * 3];
            p[0] = uint8_t(x + seed * 20 + gen() % 8);
            p[1] = uint8_t(y + seed * 7 + gen() % 8);
            p[2] = uint8_t((x + y) / 2 + gen() % 8);
        }
    ipp::ImageEncoder encoder;
    if(!encoder.Encode(pixels.data(), 3, AVATAR_SIDE, AVATAR_SIDE, AVATAR_SIDE * 3, ipp::IMAGE_CODEC_PNG))
        return {};
    return std::string(reinterpret_cast<const char*>(encoder.GetOutput()), encoder.GetOutputSize());
}

const std::vector<std::string>& Avatars()
{
    static const std::vector<std::string> avatars = []
    {
        std::vector<std::string> a;
        for(uint32_t i = 0; i < 9; i++)
            a.push_back(Avatar(i + 1));
        return a;
    }();
    return avatars;
}

void Mosaic_Quorvel(benchmark::State& state)
{
    for(auto _ : state)
        benchmark::DoNotOptimize(osn::DrawMosaic(Avatars()));
}
BENCHMARK(Mosaic_Quorvel)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The same nine tiles through libvips: each avatar resized to the tile, padded with the gap on its
// right and bottom (the last column and row without), joined 3 x 3, saved as lossless WebP.
void Mosaic_Libvips(benchmark::State& state)
{
    if(VIPS_INIT("bench"))
    {
        state.SkipWithError("vips_init");
        return;
    }
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    const std::vector<osn::MosaicTile> tiles = osn::MosaicLayout(9);
    const int tile = int(tiles[0].size), step = int(tiles[1].x);
    for(auto _ : state)
    {
        VipsImage* cells[9] = {};
        bool ok = true;
        for(int i = 0; i < 9 && ok; i++)
        {
            VipsImage *in = nullptr, *small = nullptr;
            ok = (in = vips_image_new_from_buffer(Avatars()[i].data(), Avatars()[i].size(), "", nullptr)) &&
                 !vips_resize(in, &small, double(tile) / AVATAR_SIDE, nullptr) &&
                 !vips_embed(small, &cells[i], 0, 0, i % 3 == 2 ? tile : step, i / 3 == 2 ? tile : step,
                             "extend", VIPS_EXTEND_BACKGROUND, nullptr);
            if(small)
                g_object_unref(small);
            if(in)
                g_object_unref(in);
        }
        VipsImage* joined = nullptr;
        void* out = nullptr;
        size_t size = 0;
        ok = ok && !vips_arrayjoin(cells, &joined, 9, "across", 3, nullptr) &&
             !vips_webpsave_buffer(joined, &out, &size, "lossless", TRUE, nullptr);
        benchmark::DoNotOptimize(size);
        g_free(out);
        if(joined)
            g_object_unref(joined);
        for(VipsImage* c : cells)
            if(c)
                g_object_unref(c);
        if(!ok)
        {
            state.SkipWithError(vips_error_buffer());
            return;
        }
    }
}
BENCHMARK(Mosaic_Libvips)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Nine people and a group of them, the way the book answers.
struct Members final : osn::GroupAvatarHost
{
    std::map<osn::ContactAddress, vyra_testing::RecordPtr<osn::ContactUser>> people;
    const osn::Contact* FindContact(const osn::ContactAddress& a) const override
    {
        auto found = people.find(a);
        return found == people.end() ? nullptr : found->second.get();
    }
    std::string LoadAvatar(const osn::Contact& person) const override
    {
        return Avatars()[person.GetAddress().Bytes[0] % 9];
    }
};

void CachedAvatar(benchmark::State& state, bool bare)
{
    testing_support::TempFolder folder;
    ext::RocksStorage storage;
    if(!storage.Open((folder / "db").c_str()))
    {
        state.SkipWithError("open");
        return;
    }
    ext::RocksDB cache;
    cache = storage.Get("group_avatar", true);
    Members members;
    vyra_testing::RecordPtr<osn::ContactGroup> group(
        osn::ContactGroup::AllocateTinyGroup("g", 9, false, "", 1));
    std::memset(group->GroupId, 0xAA, sizeof(group->GroupId));
    group->GroupFlags = osn::GROUP_FLAG_TINY;
    for(uint8_t i = 0; i < 9; i++)
    {
        osn::ContactUser* person = osn::ContactUser::Allocate("p", "", 1);
        std::memset(person->Address, i, 32);
        person->SetModified(100 + i);
        members.people[person->GetAddress()].reset(person);
        std::memcpy(group->GetMembers()[i].Address, person->Address, 32);
        group->GetMembers()[i].JoinTimeLow = i + 1u;
    }
    const std::string first = osn::LoadGroupAvatar(*group, members, cache);
    // Read back from the table files, as after the next start, not from the write buffer.
    if(!cache.GetDB()->Flush(rocksdb::FlushOptions(), cache.GetCF()).ok())
    {
        state.SkipWithError("flush");
        return;
    }
    const rocksdb::Slice key(reinterpret_cast<const char*>(group->GroupId), sizeof(group->GroupId));
    std::string value;
    for(auto _ : state)
    {
        if(bare)
        {
            benchmark::DoNotOptimize(cache.GetDB()->Get(rocksdb::ReadOptions(), cache.GetCF(), key, &value));
            benchmark::DoNotOptimize(value);
        }
        else
            benchmark::DoNotOptimize(osn::LoadGroupAvatar(*group, members, cache));
    }
    state.counters["bytes"] = double(first.size());
}
void CachedAvatar_Quorvel(benchmark::State& state) { CachedAvatar(state, false); }
void CachedAvatar_RocksDBGet(benchmark::State& state) { CachedAvatar(state, true); }
BENCHMARK(CachedAvatar_Quorvel)->Unit(benchmark::kMicrosecond);
BENCHMARK(CachedAvatar_RocksDBGet)->Unit(benchmark::kMicrosecond);
} // namespace
