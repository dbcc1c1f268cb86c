// Setting, restoring and flushing DNS on a scripted system: the backup's life, the activity
// entries, and what is kept when a change, the backup file or its save goes wrong.

#include "network/dns.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "support/held_disk.h"
#include "support/temp_dir.h"

namespace veltra::network {
namespace {

using persistence::ActivityOutcome;
using Servers = std::vector<std::string>;

// An in-memory system whose adapter list changes as requests are applied. The mutex guards the
// list and the counter because the concurrent tests list and change adapters from several threads.
// It is mutable, like the counter, since the listing methods are const.
class FakeNetwork final : public NetworkOs {
  public:
    Result<std::vector<AdapterInfo>> adapters() const override {
        std::lock_guard lock(mutex);
        // Counting the listings lets a test prove that a refusal came before the adapters were
        // looked up.
        ++listings;
        return list;
    }
    // A default Result is success; a test assigns a failure to flush to change the outcome.
    Result<> flush_dns_cache() const override { return flush; }

    void set_static(const std::string& id, const Servers& v4, const Servers& v6) {
        std::lock_guard lock(mutex);
        for (auto& a : list) {
            if (a.id == id) {
                a.static_ipv4 = v4;
                a.static_ipv6 = v6;
            }
        }
    }

    mutable std::mutex mutex;
    std::vector<AdapterInfo> list;
    mutable int listings = 0;
    Result<> flush;
};

// The defaulted comparison lets a whole sequence of requests be checked in one assertion, order
// included.
struct Change {
    std::string adapter;
    Servers ipv4;
    Servers ipv6;
    bool operator==(const Change&) const = default;
};

// Each test gets its own directory, backup store, activity log and fake system. The request
// callback plays the step that really changes the servers: it records the request, then either
// returns the prepared failure or updates the fake adapter, so the next listing shows the new
// servers.
class DnsToolsTest : public ::testing::Test {
  protected:
    DnsToolsTest() {
        tools.os = os;
        tools.backups = std::make_shared<DnsBackupStore>(dir / "dns-backups.json");
        tools.activity = std::make_shared<persistence::ActivityLog>(
            dir / "activity.json", std::vector<persistence::ActivityEntry>{});
        tools.request_change = [this](const std::string& id, const Servers& v4,
                                      const Servers& v6) -> Result<> {
            {
                // The scope ends before set_static takes the network's own mutex, so the two locks
                // are never held together here.
                std::lock_guard lock(changes_mutex);
                changes.push_back({id, v4, v6});
            }
            // Recording comes first, so a declined request is still listed in changes while the
            // adapter keeps its servers.
            if (!answer)
                return answer;
            os->set_static(id, v4, v6);
            return {};
        };
        // Starting with a static server gives the backup a value that no provider in these tests
        // uses, so a restore can be told from a provider change.
        add_adapter(kEth, "eth", {"192.168.1.53"});
    }

    // This appends to the list without taking the mutex, so adapters must be added before any
    // thread uses the fake system.
    void add_adapter(const std::string& id, const std::string& name, Servers static_ipv4 = {}) {
        AdapterInfo a;
        a.id = id;
        a.name = name;
        a.connected = true;
        a.static_ipv4 = std::move(static_ipv4);
        os->list.push_back(std::move(a));
    }

    std::vector<std::pair<std::string, std::string>> titles_and_details() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : tools.activity->entries())
            out.emplace_back(e.title, e.detail);
        return out;
    }

    // The id contains lowercase hex letters, so upper-casing it gives a different text; the letter
    // case tests depend on that.
    inline static const std::string kEth = "6b29fc40-ca47-1067-b31d-00dd010662da";
    // Declared before tools, the directory is created before the stores that point into it and
    // removed after them.
    test::TempDir dir;
    std::shared_ptr<FakeNetwork> os = std::make_shared<FakeNetwork>();
    DnsTools tools;
    Result<> answer;
    std::mutex changes_mutex;
    std::vector<Change> changes;
};

TEST_F(DnsToolsTest, FirstChangeIsBackedUpOnceAndRestoreBringsItBack) {
    const std::string& eth = kEth;
    auto first = set_dns_provider(tools, eth, "quad9");
    ASSERT_TRUE(first) << app_error_debug(first.error());
    EXPECT_EQ(first->provider, "quad9");
    EXPECT_TRUE(first->has_backup);
    auto second = set_dns_provider(tools, eth, "automatic");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->provider, "automatic");
    EXPECT_EQ(tools.backups->load(), (DnsBackupMap{{eth, DnsBackup{{"192.168.1.53"}, {}}}}));

    auto restored = restore_dns(tools, eth);
    ASSERT_TRUE(restored) << app_error_debug(restored.error());
    EXPECT_FALSE(restored->has_backup);
    EXPECT_EQ(restored->info.static_ipv4, Servers{"192.168.1.53"});
    // A successful restore removes the adapter's entry, and the file remains as an empty object.
    EXPECT_EQ(test::read_text(dir / "dns-backups.json"), "{}");
    // Automatic is requested as two empty lists. The last request carries the saved servers, not
    // those of the provider set before it.
    EXPECT_EQ(changes,
              (std::vector<Change>{{eth, {"9.9.9.9", "149.112.112.112"}, {"2620:fe::fe", "2620:fe::9"}},
                                   {eth, {}, {}},
                                   {eth, {"192.168.1.53"}, {}}}));
    EXPECT_EQ(titles_and_details(), (std::vector<std::pair<std::string, std::string>>{
                                        {"DNS on eth: Quad9", ""},
                                        {"DNS on eth: Automatic (from your router)", ""},
                                        {"Restored original DNS on eth", ""}}));

    // Nothing left to restore, and no helper is started for it.
    auto again = restore_dns(tools, eth);
    ASSERT_FALSE(again);
    EXPECT_EQ(app_error_message(again.error()), "Not found: saved DNS settings for this adapter");
    // Still three requests: the missing backup is noticed before a change is asked for.
    EXPECT_EQ(changes.size(), 3u);
}

TEST_F(DnsToolsTest, RefusalsComeBeforeTheirLaterSteps) {
    auto unknown_provider = set_dns_provider(tools, kEth, "nextdns");
    ASSERT_FALSE(unknown_provider);
    EXPECT_EQ(app_error_message(unknown_provider.error()), "Invalid input: unknown DNS provider");
    // The provider name is checked before the adapters are listed.
    EXPECT_EQ(os->listings, 0);

    // Letter case counts: no adapter, no backup.
    auto unknown_adapter = set_dns_provider(tools, ascii_uppered(kEth), "quad9");
    ASSERT_FALSE(unknown_adapter);
    EXPECT_EQ(app_error_message(unknown_adapter.error()), "Not found: network adapter");
    // An unknown adapter is refused before the store writes anything, so a mistyped id leaves no
    // file, no request and no activity entry.
    EXPECT_FALSE(std::filesystem::exists(dir / "dns-backups.json"));
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(tools.activity->entries().empty());
}

TEST_F(DnsToolsTest, DeclinedChangeKeepsTheBackupAndRecordsTheFailure) {
    answer = fail(AppError::cancelled("Administrator permission was not granted. Nothing was changed."));
    auto declined = set_dns_provider(tools, kEth, "cloudflare");
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error().kind(), ErrorKind::Cancelled);
    // The backup is saved before the change is requested, so it outlives the refusal. That is
    // harmless for a later attempt, as the servers it holds are still the original ones.
    EXPECT_EQ(tools.backups->load().size(), 1u);
    const auto entries = tools.activity->entries();
    ASSERT_EQ(entries.size(), 1u);
    // The entry bears the title of the attempted change; the outcome and the detail tell that it
    // failed and why.
    EXPECT_EQ(entries[0].title, "DNS on eth: Cloudflare");
    EXPECT_EQ(entries[0].outcome, ActivityOutcome::Failed);
    EXPECT_EQ(entries[0].detail, "Cancelled: Administrator permission was not granted. Nothing was changed.");

    // A failed restore keeps the backup too.
    auto restore = restore_dns(tools, kEth);
    ASSERT_FALSE(restore);
    EXPECT_EQ(tools.backups->load().size(), 1u);
}

// Each change reads the shared backup file, adds one entry and writes it back. If two of them
// interleaved, the later save would drop the other's entry, and the map would end with fewer than
// 16.
TEST_F(DnsToolsTest, ConcurrentChangesOnManyAdaptersKeepEveryBackup) {
    constexpr int kAdapters = 16;
    std::vector<std::string> ids;
    for (int i = 0; i < kAdapters; ++i) {
        // The index is padded to twelve digits, so 3 gives the last group 000000000003 and the id
        // keeps its GUID shape.
        ids.push_back(fmt::format("00000000-0000-0000-0000-{:012}", i));
        add_adapter(ids.back(), fmt::format("if{}", i), {fmt::format("10.0.0.{}", i)});
    }
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (const auto& id : ids) {
        // The id is copied into the thread because the loop variable is gone or reused by the time
        // the body runs.
        threads.emplace_back([&, id] {
            // Waiting on one flag makes the threads start together, which raises the chance of
            // overlap.
            while (!go.load())
                std::this_thread::yield();
            EXPECT_TRUE(set_dns_provider(tools, id, "google"));
        });
    }
    go = true;
    for (auto& t : threads)
        t.join();
    const DnsBackupMap map = tools.backups->load();
    // The fixture's eth adapter is not changed, so it has no entry here.
    ASSERT_EQ(map.size(), ids.size());
    for (int i = 0; i < kAdapters; ++i)
        EXPECT_EQ(map.at(ids[i]).ipv4, Servers{fmt::format("10.0.0.{}", i)});
}

TEST_F(DnsToolsTest, DamagedBackupFileNamingTheAdapterNeedsAConfirmation) {
    const std::string other = "11111111-2222-3333-4444-555555555555";
    add_adapter(other, "wlan");
    // Cut short while it held eth's entry; written in another letter case.
    test::write_text(dir / "dns-backups.json",
                     "{\n  \"" + ascii_uppered(kEth) + "\": {\n    \"ipv4\": [\"192.16");

    auto refused = set_dns_provider(tools, kEth, "quad9");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Conflict);
    // The damaged file is renamed rather than overwritten, and the message names the copy. The id
    // is found in its raw text regardless of letter case. Going ahead silently would record the
    // current servers as the original ones although an older backup existed.
    EXPECT_NE(refused.error().detail().find("dns-backups.json.corrupt-"), std::string::npos)
        << refused.error().detail();
    EXPECT_TRUE(changes.empty());
    // Asking again finds the set-aside copy, not a fresh empty store.
    EXPECT_FALSE(set_dns_provider(tools, kEth, "quad9"));

    // An adapter that the damaged file does not name goes ahead.
    EXPECT_TRUE(set_dns_provider(tools, other, "quad9"));
    // Confirmed, the current servers become the original; the set-aside copy stays.
    ASSERT_TRUE(set_dns_provider(tools, kEth, "quad9", true));
    EXPECT_EQ(tools.backups->load().at(kEth).ipv4, Servers{"192.168.1.53"});
    int copies = 0;
    for (const auto& name : dir.names())
        copies += name.starts_with("dns-backups.json.corrupt-") ? 1 : 0;
    // Repeated requests reuse the one set-aside copy, and confirming does not delete it.
    EXPECT_EQ(copies, 1);
}

TEST_F(DnsToolsTest, RestoreWhoseBackupCannotBeRemovedStillAnswersTheRestore) {
    // A store name so long that the save's temporary file name cannot be made.
    const auto path = dir / (std::string(240, 'b') + ".json");
    tools.backups = std::make_shared<DnsBackupStore>(path);
    test::write_text(path, R"({")" + kEth + R"(": {"ipv4": ["192.168.1.1"], "ipv6": []}})");
    // The current server differs from the saved one, so the restore has a visible effect.
    os->set_static(kEth, {"1.1.1.1"}, {});

    auto restored = restore_dns(tools, kEth);
    ASSERT_TRUE(restored) << app_error_debug(restored.error());
    EXPECT_EQ(restored->info.static_ipv4, Servers{"192.168.1.1"});
    // The servers are back, so the call answers success, but the entry could not be removed and
    // the adapter truthfully still reports a backup.
    EXPECT_TRUE(restored->has_backup);
    const auto entries = tools.activity->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].title, "Restored original DNS on eth");
    EXPECT_EQ(entries[0].outcome, ActivityOutcome::Success);
    // The outcome stays Success and the cleanup problem goes into the detail, where the user can
    // still see it.
    EXPECT_TRUE(entries[0].detail.starts_with("The saved DNS settings could not be removed: File error: "))
        << entries[0].detail;
}

TEST_F(DnsToolsTest, AdaptersAnswerWhileABackupSaveIsHeld) {
    using namespace std::chrono_literals;
    test::HeldDisk disk;
    // The store gets a write function that the test can hold, which freezes the change in the
    // middle of its save.
    tools.backups = std::make_shared<DnsBackupStore>(dir / "dns-backups.json", disk.write());
    auto changing = std::async(std::launch::async, [&] { return set_dns_provider(tools, kEth, "quad9"); });
    // Declared after the future, this is destroyed first. A future from std::async waits in its
    // destructor, so an early return from the next assertion would hang if the writer were still
    // held.
    test::ReleaseAtExit release{disk};
    ASSERT_TRUE(disk.wait_for_writer()) << "the backup was never saved";

    // Listing runs on its own thread so that a store lock kept during the disk write shows as a
    // timeout instead of blocking the test itself.
    auto listing = std::async(std::launch::async, [&] { return list_network_adapters(*os, *tools.backups); });
    ASSERT_EQ(listing.wait_for(7s), std::future_status::ready) << "the adapters waited for the disk";
    const auto during = listing.get();
    ASSERT_TRUE(during);
    EXPECT_FALSE(during->at(0).has_backup) << "a backup counts once it is on disk";
    // With the save still held, an empty list proves the order: if the program stopped here, no
    // server would have been changed without a backup on disk.
    EXPECT_TRUE(changes.empty()) << "the servers change only after their backup is saved";

    disk.release();
    const auto changed = changing.get();
    ASSERT_TRUE(changed) << app_error_debug(changed.error());
    EXPECT_TRUE(changed->has_backup);
    EXPECT_EQ(test::read_text(dir / "dns-backups.json"),
              "{\n  \"" + kEth +
                  "\": {\n    \"ipv4\": [\n      \"192.168.1.53\"\n    ],"
                  "\n    \"ipv6\": []\n  }\n}");
}

TEST_F(DnsToolsTest, FlushAnswersOneFixedTextOnAnyFailure) {
    EXPECT_TRUE(flush_dns_cache(tools));
    os->flush = fail(AppError::os("ipconfig /flushdns ended with exit code 1"));
    auto failed = flush_dns_cache(tools);
    ASSERT_FALSE(failed);
    // The tool's name and exit code from the underlying error are replaced by one sentence; only
    // the prefix for the error kind is added.
    EXPECT_EQ(app_error_message(failed.error()),
              "Windows reported an error: Windows could not clear the DNS cache.");
    const auto entries = tools.activity->entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
        EXPECT_EQ(e.title, "DNS cache cleared");
        // The failed entry has no detail either, so the raw text does not reach the activity list.
        EXPECT_EQ(e.detail, "");
    }
    EXPECT_EQ(entries[0].outcome, ActivityOutcome::Success);
    EXPECT_EQ(entries[1].outcome, ActivityOutcome::Failed);
}

}  // namespace
}  // namespace veltra::network
