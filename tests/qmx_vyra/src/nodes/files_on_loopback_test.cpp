// Two node processes on loopback, two users who are each other's mutual contacts: the first offers
// a file to the second, which fetches it over a tunnel between the processes. The sides start
// through osn_init (with "node": no LAN discovery, no UPnP) and sign in from seeds of their own;
// each writes a card (its address, public-data key, device and access points) into its folder and
// reads the other's, as a contact's message would tell them; the first then writes the file's
// metadata beside its card. Each side is this test program run again on one disabled test, told
// its folder and bootstrap by the environment; it prints its port, then the second prints
// "fetched" with the result.
#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_net/src/mrc/mrc_contacts_repository.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "tests/qmx_vyra/src/nodes/child_check.h"
#include "tests/qmx_vyra/src/nodes/local_user_fixture.h"
#include "tests/qmx_vyra/src/nodes/loopback_sides.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace
{
constexpr vyra_testing::LoopbackSides SIDES = {"QUORVEL_FILES_SIDE", "QUORVEL_FILES_BOOTSTRAP",
                                               "FilesOnLoopback.DISABLED_Side"};
constexpr int DEADLINE_MS = 120000; // a last guard against a hang, far beyond the usual seconds
constexpr size_t FILE_SIZE = 3'000'000;

struct Card
{
    jxq::PublicKey address, data_key;
    jxq::DhtAddress device;
    jxq::NodeAccessPoints aps;
};

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Written whole or not at all, as the other side may read it any time.
void Publish(const std::string& path, const void* data, size_t size)
{
    std::ofstream(path + ".part", std::ios::binary)
        .write(static_cast<const char*>(data), std::streamsize(size));
    std::filesystem::rename(path + ".part", path);
}

// The other side's file once it is there, else empty.
std::string Await(const std::string& path, size_t size)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DEADLINE_MS);
    std::string bytes;
    while((bytes = Read(path)).size() != size && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return bytes.size() == size ? bytes : std::string();
}

std::string Bytes(size_t size)
{
    std::string bytes(size, '\0');
    for(size_t i = 0; i < size; i++)
        bytes[i] = char(i * 131 + i / 251);
    return bytes;
}

// One side, run as a process of its own: "a" offers, "b" fetches.
TEST(FilesOnLoopback, DISABLED_Side)
{
    const char* folder = std::getenv(SIDES.folder_variable);
    CHILD_CHECK(folder != nullptr);
    const std::string mine(folder);
    const bool offers = mine.back() == 'a';
    const std::string theirs = mine.substr(0, mine.size() - 1) + (offers ? "b" : "a");
    const std::string data = vyra_testing::PrepareSide(folder, std::getenv(SIDES.bootstrap_variable));
    const osn_cstr dir = {uint32_t(data.size()), data.data()};
    CHILD_CHECK(osn_init(&dir, nullptr, nullptr, nullptr, false));
    osn::QuorvelFullNode& node = *osn::StartedNode();
    const jxq::MrcRootSecretSeed seed = local_user_testing::SeedOf(offers ? 0x21 : 0x43);
    CHILD_CHECK(node.GetUserSessions().UserCreate(rt::String_Ref("main"), 0, &seed));
    vyra_testing::PrintSidePort();
    jxq::NetworkServiceCore& core = *osn::g_pNetCore.load();

    Card card{};
    std::memcpy(card.address.Bytes, node.GetMyAddress().Bytes, 32);
    card.data_key = node.GetDataKey(osn::DATA_KEY_PUBLIC_DATA);
    card.device = core.GetNodeId();
    CHILD_CHECK(core.GetNodeAccessPoints(card.aps, ~0u, 1));
    Publish(mine + "/card", &card, sizeof(card));
    const std::string other_bytes = Await(theirs + "/card", sizeof(Card));
    CHILD_CHECK(!other_bytes.empty());
    Card other;
    std::memcpy(&other, other_bytes.data(), sizeof(other));

    // The other user as a mutual contact, and where its device is.
    osn::NodeUserModules& modules = node.GetUserModules();
    const osn_contact contact = modules.GetContacts().AddUserByAddress(other.address, other.data_key, {});
    CHILD_CHECK(contact != 0);
    auto* person = const_cast<osn::ContactUser*>(
        static_cast<const osn::ContactUser*>(modules.GetContacts().GetContact(contact)));
    CHILD_CHECK(person != nullptr);
    person->SetRelationship(person->GetRelationship() | jxq::MRC_RELATION_MUTUAL);
    osn::PeerTunnelsCore& tunnels = modules.GetPeerTunnels();
    tunnels.OnAccessPointsObserved(contact, other.device, other.aps, 1);

    if(offers)
    {
        const std::string offered = mine + "/offered.bin";
        std::ofstream(offered, std::ios::binary) << Bytes(FILE_SIZE);
        osn::FileMetadata metadata;
        CHILD_CHECK(osn::PeerTunnelsCore::ComputeFileHash(offered.c_str(), metadata.hash, nullptr));
        CHILD_CHECK(tunnels.AddFileSource(offered.c_str(), metadata.hash, "", metadata, contact));
        Publish(mine + "/offer", &metadata, sizeof(metadata));
        std::printf("offered\n");
        std::fflush(stdout);
        // Stays up for the other side until the test ends it.
        while(true)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string offer = Await(theirs + "/offer", sizeof(osn::FileMetadata));
    CHILD_CHECK(!offer.empty());
    osn::FileMetadata metadata;
    std::memcpy(&metadata, offer.data(), sizeof(metadata));
    tunnels.AddDownload(metadata, "fetched.bin", "", contact, other.device);
    CHILD_CHECK(tunnels.ControlDownload(metadata.hash, false));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DEADLINE_MS);
    osn::FileRecord record;
    while(!(tunnels.GetDownloadRecord(metadata.hash, record) && record.state == osn::DOWNLOAD_COMPLETED) &&
          std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool same = Read(tunnels.GetBaseDirectory() + "fetched.bin") == Bytes(FILE_SIZE);
    std::printf(same ? "fetched whole\n" : "fetched nothing like it\n");
    std::fflush(stdout);
    osn_term();
}

TEST(FilesOnLoopback, AContactFetchesAFileTheOtherProcessOffers)
{
    testing_support::TempFolder temp;
    auto [first, second] = vyra_testing::StartPair(SIDES, temp);
    ASSERT_NE(second, nullptr) << first->ReadUntil("port=");
    const std::string said_first = first->ReadUntil("\noffered\n", DEADLINE_MS);
    EXPECT_NE(said_first.find("\noffered\n"), std::string::npos) << said_first;
    const std::string said_second = second->ReadUntil("\nfetched ", DEADLINE_MS);
    EXPECT_NE(second->ReadUntil("whole\n").find("\nfetched whole\n"), std::string::npos) << said_second;
}
} // namespace
