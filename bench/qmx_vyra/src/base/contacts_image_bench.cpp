// Packing the contact database image of a book of 5 000 persons (serializing the snapshot, then
// LZMA at level 9 with a 512 KiB dictionary), beside liblzma's raw LZMA1 packing the same raw image
// at the same settings; and merging that image into a book that holds it already.
#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/base/contacts.h"
#include "tests/qmx_vyra/support/fake_social_node.h"
#include "tests/qmx_vyra/support/liblzma_reference.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace
{
constexpr uint32_t PERSONS = 5000;

// A person with a synthetic identity and the fields a real one has: keys, names, times.
osn::ContactUser* SyntheticPerson(uint32_t n, std::mt19937& gen)
{
    std::string display = "Friend " + std::to_string(gen() % 100000);
    osn::ContactUser* person = osn::ContactUser::Allocate("user" + std::to_string(n), display, 0);
    for(uint8_t* field : {person->Secret, person->Address, person->DataKey, person->GreetingSecret})
        for(int i = 0; i < 32; i++)
            field[i] = uint8_t(gen());
    person->SetRelationship(0x0002);
    person->Added = 1'700'000'000'000 + gen() % 1'000'000'000;
    person->SetModified(person->Added + gen() % 1'000'000);
    return person;
}

struct FullBook
{
    vyra_testing::FakeSocialNode node;
    osn::Contacts book{node};
    std::string packed, raw;

    FullBook()
    {
        (void)book.Init(false, 0);
        std::mt19937 gen(11);
        {
            os::ThreadSafeMutable<osn::ContactList>::Updater update(
                const_cast<os::ThreadSafeMutable<osn::ContactList>&>(book.GetList()));
            osn::ContactList* list = update._Clone();
            for(uint32_t n = 0; n < PERSONS; n++)
                book._InsertContact(SyntheticPerson(n, gen), *list);
        }
        (void)book._SerializeContactDatabase(packed);
        (void)osn::Contacts::DecompressContactsData(reinterpret_cast<const unsigned char*>(packed.data()),
                                                    unsigned(packed.size()), raw);
    }
};

FullBook& Book()
{
    static FullBook book;
    return book;
}

void ContactImagePack_Quorvel(benchmark::State& state)
{
    FullBook& b = Book(); // made before the clock runs
    std::string packed;
    for(auto _ : state)
        benchmark::DoNotOptimize(b.book._SerializeContactDatabase(packed));
    state.SetBytesProcessed(int64_t(state.iterations() * Book().raw.size()));
    state.counters["packed"] = double(packed.size());
}

void ContactImagePack_Liblzma(benchmark::State& state)
{
    const std::string& raw = Book().raw;
    std::string out(raw.size() + raw.size() / 2 + 1024, '\0');
    size_t size = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(size = vyra_testing::LiblzmaEncode(raw, out));
    state.SetBytesProcessed(int64_t(state.iterations() * raw.size()));
    state.counters["packed"] = double(size + 9);
}

void ContactImageMerge_Quorvel(benchmark::State& state)
{
    FullBook& b = Book();
    const std::string& packed = b.packed;
    for(auto _ : state)
        benchmark::DoNotOptimize(b.book._DeserializeAndMerge(
            reinterpret_cast<const unsigned char*>(packed.data()), unsigned(packed.size())));
    state.SetBytesProcessed(int64_t(state.iterations() * Book().raw.size()));
}
} // namespace

BENCHMARK(ContactImagePack_Quorvel)->Unit(benchmark::kMillisecond);
BENCHMARK(ContactImagePack_Liblzma)->Unit(benchmark::kMillisecond);
BENCHMARK(ContactImageMerge_Quorvel)->Unit(benchmark::kMillisecond);
