// The storage analysis against `du -s` on the same generated profile of 200,000 files.
// Both run on a warm cache after the first iteration; compare their times per iteration.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <random>
#include <system_error>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/ids.h"
#include "optimizer/storage.h"
#include "platform/emulated/path_map.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace veltra;

class NoDisks final : public monitoring::DiskReader {
  public:
    std::vector<monitoring::DiskInfo> refresh_disks() const override { return {}; }
};

// C:\Users\bench with 200,000 sparse files in folders of 100, spread over the known folders.
class GeneratedProfile {
  public:
    GeneratedProfile() : m_root(fs::temp_directory_path() / fmt::format("veltra-bench-{}", new_uuid_v4())) {
        const std::array<std::pair<std::string_view, int>, 8> shares{{{"Desktop", 50},
                                                                      {"Documents", 600},
                                                                      {"Downloads", 300},
                                                                      {"Pictures", 250},
                                                                      {"Videos", 50},
                                                                      {"Music", 150},
                                                                      {"AppData/Local", 500},
                                                                      {"AppData/Roaming", 100}}};
        std::mt19937_64 random(42);
        for (const auto& [sub, dirs] : shares) {
            for (int d = 0; d < dirs; ++d) {
                const fs::path dir = home() / sub / fmt::format("a{}", d % 7) / fmt::format("b{}", d % 13) /
                                     fmt::format("c{}", d);
                fs::create_directories(dir);
                for (int f = 0; f < 100; ++f) {
                    const fs::path file = dir / fmt::format("file{:03}.dat", f);
                    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                    if (fd >= 0) {
                        (void)::ftruncate(fd, static_cast<off_t>((random() % 64) * 65536));
                        ::close(fd);
                    }
                }
            }
        }
    }
    ~GeneratedProfile() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    fs::path drive() const { return m_root / "C"; }
    fs::path home() const { return drive() / "Users" / "bench"; }

  private:
    fs::path m_root;
};

const GeneratedProfile& profile() {
    static const GeneratedProfile generated;
    return generated;
}

void BM_AnalyzeStorage(benchmark::State& state) {
    const auto& p = profile();
    const platform::emulated::PathMap paths(p.drive());
    const sys::EnvironmentLookup environment = [](std::string_view name) -> std::optional<std::string> {
        if (name == "USERPROFILE")
            return std::string(R"(C:\Users\bench)");
        return std::nullopt;
    };
    const sys::PathResolver resolve = [&](std::string_view path) { return paths.to_linux(path); };
    sys::CancelToken cancel;
    const NoDisks disks;
    std::uint64_t files = 0;
    for (auto _ : state) {
        const auto report = optimizer::analyze_storage(
            cancel, environment, resolve, disks,
            optimizer::StorageLimits{.threads = static_cast<std::size_t>(state.range(0))});
        files = 0;
        for (const auto& folder : report.folders)
            files += folder.files;
        benchmark::DoNotOptimize(files);
    }
    state.counters["files"] = static_cast<double>(files);
}

void BM_DuSummary(benchmark::State& state) {
    const auto& p = profile();
    const std::string folder = p.home().string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        std::array<char*, 4> argv{const_cast<char*>("du"), const_cast<char*>("-s"),
                                  const_cast<char*>(folder.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "du", &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("du could not be started");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("du failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

BENCHMARK(BM_AnalyzeStorage)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DuSummary)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
