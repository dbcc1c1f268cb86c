#pragma once

// Disks on Linux: the mounted file systems backed by a block device, read from
// /proc/self/mountinfo and measured with statvfs; SSD or HDD from the whole disk's
// queue/rotational in /sys/block, the label from /dev/disk/by-label.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "monitoring/disks.h"

namespace veltra::platform {

// Drive letters ("C:") and the folders they stand for, in letter order.
using DriveFolders = std::vector<std::pair<std::string, std::filesystem::path>>;

struct LinuxDiskOptions {
    // Tests point these at fake trees.
    std::filesystem::path mountinfo = "/proc/self/mountinfo";
    std::filesystem::path sys = "/sys";
    std::filesystem::path dev = "/dev";
    // The emulated drives, answered by `drive_mount`.
    DriveFolders drives;
};

// One line of mountinfo, with the escapes (\040 ...) decoded.
struct MountLine {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;
    std::string mount_point;
    std::string file_system;
    std::string source;
    bool operator==(const MountLine&) const = default;
};

// The name in /sys/block of the whole disk that holds a device (itself or, for a partition,
// its parent); none when `sys` has no such device.
std::optional<std::string> disk_of_device(const std::filesystem::path& sys, unsigned major, unsigned minor);

// The lines that parse; others are skipped.
std::vector<MountLine> parse_mountinfo(std::string_view text);

// A disk with the block device it lives on, for that device's transfer counters.
struct LinuxVolume {
    monitoring::DiskInfo disk;
    unsigned major = 0;
    unsigned minor = 0;
};

class LinuxDisks final : public monitoring::DiskReader {
  public:
    explicit LinuxDisks(LinuxDiskOptions options = {}) : m_options(std::move(options)) {}

    // Each block device once (its whole-file-system mount first, else its first mount), in
    // the order of mountinfo.
    std::vector<monitoring::DiskInfo> refresh_disks() const override;
    // The listed volume on the device that holds the drive's folder.
    std::optional<std::string> drive_mount(std::string_view letter) const override;
    std::vector<LinuxVolume> list_volumes() const;
    // The volumes a mount table's text names, as list_volumes() chooses them, their space not
    // measured and their mount points not checked.
    std::vector<LinuxVolume> volumes_of(std::string_view mountinfo) const;
    const std::filesystem::path& mountinfo() const { return m_options.mountinfo; }

  private:
    LinuxDiskOptions m_options;
};

struct VolumeSpace {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
};
// The space of the file system mounted at a folder; none when the mount point is gone or no
// folder.
std::optional<VolumeSpace> measure_space(const char* mount_point);

// The volumes of the mount table kept between calls: the table is read each time, but parsed
// and its devices and labels looked up again only when its text or the folder of labels has
// changed since the previous call.
class MountedVolumes {
  public:
    explicit MountedVolumes(LinuxDiskOptions options);

    // As LinuxDisks::volumes_of the table as it reads now.
    const std::vector<LinuxVolume>& refresh();

  private:
    std::filesystem::path m_labels;
    LinuxDisks m_disks;
    // The text now and at the last parse; swapped, so both keep their storage.
    std::string m_text;
    std::string m_read_text;
    std::optional<timespec> m_labels_changed;
    bool m_read = false;
    std::vector<LinuxVolume> m_volumes;
};

}  // namespace veltra::platform
