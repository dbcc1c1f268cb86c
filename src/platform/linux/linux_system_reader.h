#pragma once

// The system-information reader of the linux build, over procfs and sysfs roots that tests
// point at fixture trees: loads from /proc/stat, brands from /proc/cpuinfo, clocks from
// cpufreq, memory and commit from /proc/meminfo, the process table from /proc/{pid}, volumes
// from mountinfo with their devices' /proc/diskstats, interfaces from /proc/net/dev with their
// device type, temperatures from thermal zones and hwmon, graphics adapters from DRM.

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "monitoring/system_reader.h"
#include "platform/linux/linux_disks.h"
#include "platform/linux/proc_info.h"
#include "platform/linux/proc_stat.h"
#include "platform/linux/unique_fd.h"

namespace veltra::platform {

struct LinuxSystemReaderOptions {
    std::filesystem::path proc_root = "/proc";
    std::filesystem::path sys_root = "/sys";
    // Where the volumes come from; by default the real mount table, /sys and /dev.
    LinuxDiskOptions disks;
    // None: getpid().
    std::optional<std::uint32_t> own_pid;
    // How many of the processes' files may stay open between ticks; none: half the
    // descriptor limit. The rest are opened again each tick.
    std::optional<std::size_t> kept_file_limit;
};

// The graphics adapters under {sys}/class/drm: one per "cardN" with a PCI vendor, its LUID
// made of the card number (Linux has none).
std::vector<monitoring::GpuAdapter> list_drm_adapters(const std::filesystem::path& sys_root);

// The label and reading of every sensor: thermal zones, then hwmon inputs, each in name order.
std::vector<monitoring::SensorReading> read_temperature_sensors(const std::filesystem::path& sys_root);

class LinuxSystemReader final : public monitoring::SystemReader {
  public:
    explicit LinuxSystemReader(LinuxSystemReaderOptions options = {});

    void read_cpu(monitoring::CpuReading& reading) override;
    monitoring::MemoryReading read_memory() override;
    void read_processes(std::vector<monitoring::ProcessReading>& readings) override;
    void read_volumes(std::vector<monitoring::VolumeReading>& readings) override;
    void read_interfaces(std::vector<monitoring::InterfaceReading>& readings) override;
    std::vector<monitoring::SensorReading> read_sensors() override;
    monitoring::CounterReadings collect_counters() override;
    std::vector<monitoring::GpuAdapter> list_gpu_adapters() override;
    std::optional<float> gpu_temperature(const monitoring::GpuAdapter& adapter) override;
    std::optional<std::uint64_t> uptime_secs() override;
    std::optional<std::uint64_t> boot_time() override;
    std::uint32_t own_pid() const override { return m_own_pid; }

  private:
    using Clock = std::chrono::steady_clock;

    struct ProcessCounters {
        std::uint64_t start_ticks = 0;
        std::uint64_t cpu_ticks = 0;
        std::optional<std::uint64_t> read_bytes;
        std::optional<std::uint64_t> write_bytes;
        // The exe link, read again only when the command name changes (an exec).
        std::string comm;
        std::optional<std::string> exe_path;
        // The process's name, worked out with the exe link.
        std::string name;
        // The pass of read_processes that last listed the pid; entries of earlier passes are gone.
        std::uint64_t pass = 0;
        // stat and io kept open for the next pass; closed when none.
        UniqueFd stat_file;
        UniqueFd io_file;
        // The owner of the files when io was refused: it is asked again only once the owner
        // changes or the process execs.
        std::optional<uid_t> io_refused_owner;
        std::size_t kept_files() const { return (stat_file.get() >= 0) + (io_file.get() >= 0); }
    };
    struct DiskCounters {
        std::uint64_t sectors_read = 0;
        std::uint64_t sectors_written = 0;
        std::uint64_t io_ticks = 0;
    };

    std::optional<std::string> read_proc(const char* relative) const;
    // The same into a buffer that keeps its storage; false (and `out` empty) when unreadable.
    bool read_proc(const char* relative, std::string& out);
    // cpuinfo and the nominal clocks, read again when the number of processors changes.
    void load_processor_identity(std::size_t count);
    bool is_physical_disk(std::string_view name);

    LinuxSystemReaderOptions m_options;
    std::uint32_t m_own_pid;
    MountedVolumes m_volumes;

    std::optional<CpuTimes> m_cpu_all;
    std::vector<CpuTimes> m_cpu_cores;
    std::vector<monitoring::LogicalProcessor> m_processor_identity;
    // kHz nominal clock of each processor from cpufreq; 0 when it has none.
    std::vector<std::uint64_t> m_base_khz;

    // /proc/{pid} folders are listed through this stream, rewound for each pass.
    DIR* process_listing();
    struct CloseDir {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };

    // Kept across passes and updated in place, so a process seen before costs no allocation.
    std::unordered_map<std::uint32_t, ProcessCounters> m_processes;
    std::uint64_t m_process_pass = 0;
    std::optional<Clock::time_point> m_processes_at;
    std::unique_ptr<DIR, CloseDir> m_proc_listing;
    // Files held open across passes, and how many may be.
    std::size_t m_kept_files = 0;
    std::size_t m_kept_file_limit = 0;
    // The boot time the start times are counted from, read once so that they stay the same
    // when the clock is set.
    std::optional<std::uint64_t> m_process_boot_time;
    // Reused for every process's files.
    std::string m_file_text;
    ProcStat m_stat;

    // The procfs root, kept open for the system-wide files read every tick.
    UniqueFd m_proc_dir;
    // Reused for the system-wide files, the lines parsed from them and the paths built for them.
    std::string m_system_text;
    std::vector<DiskStatLine> m_disk_lines;
    StatCpuLines m_cpu_lines;
    std::vector<NetDevLine> m_net_lines;
    std::string m_path_text;

    // The counters of the devices and interfaces seen at the previous call, updated in place so
    // that those still there cost no allocation; the others are dropped.
    struct VolumeCounters {
        DiskCounters counters;
        std::uint64_t pass = 0;
    };
    std::map<std::pair<unsigned, unsigned>, VolumeCounters> m_volume_devices;
    std::uint64_t m_volume_pass = 0;
    struct InterfaceCounters {
        std::uint64_t received = 0;
        std::uint64_t sent = 0;
        std::uint64_t pass = 0;
    };
    std::map<std::string, InterfaceCounters, std::less<>> m_interfaces;
    std::uint64_t m_interface_pass = 0;

    // Counter collection: the physical disks' totals and the major faults at the last one.
    std::optional<Clock::time_point> m_counters_at;
    std::optional<DiskCounters> m_counter_disks;
    std::size_t m_counter_disk_count = 0;
    std::optional<std::uint64_t> m_major_faults;
    std::vector<monitoring::GpuAdapter> m_adapters;
};

}  // namespace veltra::platform
