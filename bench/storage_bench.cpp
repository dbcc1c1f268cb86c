// The storage analysis against `du -s` (and gdu, when it is installed) on generated profiles
// of 200,000 files: one spread over the known folders, one all in Documents. All run on a warm
// cache after the first iteration; compare their times per iteration, and the CPU time of the
// analysis with that of the tools (their whole-process figures). With VELTRA_BENCH_STORAGE_DRIVE
// set, the one-folder benchmarks walk that drive folder's Users/bench instead of a generated one
// (bench/storage_cpu_vs_du.sh builds one, so that several builds walk the same tree).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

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

using Shares = std::vector<std::pair<std::string_view, int>>;

// C:\Users\bench with 200,000 sparse files in folders of 100, `shares` of them per known folder.
class GeneratedProfile {
  public:
    explicit GeneratedProfile(const Shares& shares)
        : m_root(fs::temp_directory_path() / fmt::format("veltra-bench-{}", new_uuid_v4())) {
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
    // One made elsewhere, left as it is.
    explicit GeneratedProfile(fs::path drive) : m_drive(std::move(drive)) {}
    ~GeneratedProfile() {
        std::error_code ignored;
        if (!m_root.empty())
            fs::remove_all(m_root, ignored);
    }
    fs::path drive() const { return m_root.empty() ? m_drive : m_root / "C"; }
    fs::path home() const { return drive() / "Users" / "bench"; }

  private:
    fs::path m_root;
    fs::path m_drive;
};

const GeneratedProfile& spread_profile() {
    static const GeneratedProfile generated(Shares{{"Desktop", 50},
                                                   {"Documents", 600},
                                                   {"Downloads", 300},
                                                   {"Pictures", 250},
                                                   {"Videos", 50},
                                                   {"Music", 150},
                                                   {"AppData/Local", 500},
                                                   {"AppData/Roaming", 100}});
    return generated;
}

const GeneratedProfile& one_folder_profile() {
    static const GeneratedProfile generated = [] {
        if (const char* drive = std::getenv("VELTRA_BENCH_STORAGE_DRIVE"); drive != nullptr && *drive != '\0')
            return GeneratedProfile(fs::path(drive));
        return GeneratedProfile(Shares{{"Documents", 2000}});
    }();
    return generated;
}

void analyze(benchmark::State& state, const GeneratedProfile& p) {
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

// Runs `argv` once per iteration; the counter "cpu_ms" is the children's user + system time
// per run, since the process's own CPU time does not include them.
void run_tool(benchmark::State& state, std::vector<std::string> argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    double cpu_ms = 0;
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
            state.SkipWithError(fmt::format("{} could not be started", argv[0]).c_str());
            break;
        }
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError(fmt::format("{} failed", argv[0]).c_str());
            break;
        }
        cpu_ms += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    }
    posix_spawn_file_actions_destroy(&actions);
    state.counters["cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
}

bool on_path(std::string_view tool) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const auto end = rest.find(':');
        if (::access((fs::path(rest.substr(0, end)) / tool).c_str(), X_OK) == 0)
            return true;
        rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
    }
    return false;
}

void gdu(benchmark::State& state, const fs::path& folder) {
    if (!on_path("gdu")) {
        state.SkipWithError("gdu is not installed");
        return;
    }
    run_tool(state, {"gdu", "-n", "-p", "-s", folder.string()});
}

void BM_AnalyzeStorage(benchmark::State& state) {
    analyze(state, spread_profile());
}
void BM_DuSummary(benchmark::State& state) {
    run_tool(state, {"du", "-s", spread_profile().home().string()});
}
void BM_AnalyzeOneFolder(benchmark::State& state) {
    analyze(state, one_folder_profile());
}
void BM_DuOneFolder(benchmark::State& state) {
    run_tool(state, {"du", "-s", (one_folder_profile().home() / "Documents").string()});
}
void BM_GduOneFolder(benchmark::State& state) {
    gdu(state, one_folder_profile().home() / "Documents");
}

// CPU time of the whole process, the workers included.
void workers(benchmark::internal::Benchmark* b) {
    b->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8);
    b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
}

BENCHMARK(BM_AnalyzeStorage)->Apply(workers);
BENCHMARK(BM_DuSummary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnalyzeOneFolder)->Apply(workers);
BENCHMARK(BM_DuOneFolder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GduOneFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
