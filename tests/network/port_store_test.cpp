// The open-ports store's save: the list is read while a save waits on the disk.

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "network/port_forwards.h"
#include "persistence/store.h"
#include "support/held_disk.h"
#include "support/temp_dir.h"

namespace veltra::network {
namespace {

using namespace std::chrono_literals;

// This router agrees to everything at once and keeps no state, so the only thing that can hold up
// an open is the save.
class OpenRouter : public RouterAccess {
  public:
    Result<RouterInfo> discover_router() override {
        return RouterInfo{
            .router = "203.0.113.254", .method = RouterMethod::Upnp, .local_ip = "203.0.113.10"};
    }
    Result<PortMapping> add_port_mapping(RouterMethod, MappingProtocol, std::uint16_t port,
                                         const std::string&, std::uint32_t lease,
                                         const std::string&) override {
        return PortMapping{lease, port};
    }
    Result<> remove_port_mapping(RouterMethod, MappingProtocol, std::uint16_t, std::uint16_t) override {
        return {};
    }
};

TEST(PortStoreTest, TheListAnswersWhileAForwardsSaveIsHeld) {
    test::TempDir dir;
    test::HeldDisk disk;
    PortService service(dir / "open-ports.json", std::make_shared<OpenRouter>(),
                        std::make_shared<persistence::ActivityLog>(dir / "activity.json"), disk.write());

    // This call gets its mapping at once and then stays inside the save until the disk is
    // released, so it needs a thread of its own.
    auto opening = std::async(std::launch::async,
                              [&] { return service.open_port_forward(8080, PortProtocol::Tcp, 30); });
    // The list is read only after the save has started. Reading it earlier could return before
    // there was any save to wait for, and prove nothing.
    auto listing = std::async(std::launch::async, [&] {
        EXPECT_TRUE(disk.wait_for_writer()) << "the forward was never saved";
        return service.clone_open_ports();
    });
    // Let the save go whatever happens, before the futures wait for their threads.
    struct Release {
        test::HeldDisk& disk;
        // As the last local declared, this is destroyed before both futures. When an assertion
        // returns early, the save is thus let go before a future's destructor waits for it.
        ~Release() { disk.release(); }
    } release{disk};

    ASSERT_EQ(listing.wait_for(7s), std::future_status::ready) << "the list waited for the disk";
    const auto listed = listing.get();
    ASSERT_EQ(listed.size(), 1u);
    // The new forward is already in the list although its save has not finished.
    EXPECT_EQ(listed[0].port, 8080);

    // The guard calls release() again at the end of the test, so a second release has to be
    // harmless.
    disk.release();
    const auto opened = opening.get();
    ASSERT_TRUE(opened) << app_error_message(opened.error());
    // The file is read only after the open has returned, which is when its save must be complete.
    const auto stored = json::parse_strict(persistence::read_store_text(dir / "open-ports.json").text);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ((*stored)[0]["id"], opened->id);
}

}  // namespace
}  // namespace veltra::network
