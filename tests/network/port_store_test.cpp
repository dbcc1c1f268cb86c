// The open-ports store's save: the list is read while a save waits on the disk.

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "network/port_forwards.h"
#include "persistence/store.h"
#include "support/temp_dir.h"

namespace veltra::network {
namespace {

using namespace std::chrono_literals;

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

// A disk whose writes wait until the test lets them go (or 10 s pass).
struct HeldDisk {
    std::mutex mutex;
    std::condition_variable changed;
    int writing = 0;
    bool released = false;

    persistence::StoreSaver::Write write() {
        return [this](const std::filesystem::path& path, const json::Json& value) -> Result<> {
            {
                std::unique_lock lock(mutex);
                ++writing;
                changed.notify_all();
                changed.wait_for(lock, 10s, [&] { return released; });
            }
            return persistence::save_json_store(path, value);
        };
    }
    bool wait_for_writer() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return writing > 0; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST(PortStoreTest, TheListAnswersWhileAForwardsSaveIsHeld) {
    test::TempDir dir;
    HeldDisk disk;
    PortService service(dir / "open-ports.json", std::make_shared<OpenRouter>(),
                        std::make_shared<persistence::ActivityLog>(dir / "activity.json"), disk.write());

    auto opening = std::async(std::launch::async,
                              [&] { return service.open_port_forward(8080, PortProtocol::Tcp, 30); });
    auto listing = std::async(std::launch::async, [&] {
        EXPECT_TRUE(disk.wait_for_writer()) << "the forward was never saved";
        return service.clone_open_ports();
    });
    // Let the save go whatever happens, before the futures wait for their threads.
    struct Release {
        HeldDisk& disk;
        ~Release() { disk.release(); }
    } release{disk};

    ASSERT_EQ(listing.wait_for(7s), std::future_status::ready) << "the list waited for the disk";
    const auto listed = listing.get();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].port, 8080);

    disk.release();
    const auto opened = opening.get();
    ASSERT_TRUE(opened) << app_error_message(opened.error());
    const auto stored = json::parse_strict(persistence::read_store_text(dir / "open-ports.json").text);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ((*stored)[0]["id"], opened->id);
}

}  // namespace
}  // namespace veltra::network
