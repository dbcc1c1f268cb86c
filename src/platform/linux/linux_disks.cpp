/*
 * Turns the kernel's mount table into a list of volumes, one per block device, and fills in label,
 * disk kind and free space from sysfs, /dev and statvfs. Text is parsed into mount lines,
 * volumes_of picks one line per device and looks up its disk, and list_volumes then measures each
 * volume and drops those it cannot measure. The reader answering drive letters goes through that
 * same measured list. MountedVolumes instead keeps the unmeasured list between calls and rebuilds
 * it only when the table's text or the label folder's time changes.
 */
#include "platform/linux/linux_disks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>

#include "base/text.h"
#include "platform/linux/proc_stat.h"

namespace veltra::platform {

namespace fs = std::filesystem;

namespace {

// mountinfo writes space, tab, newline and backslash as three octal digits.
std::string decode_octal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The size test leaves room for the backslash and three digits. For "\040" the sum is 0*64
        // + 4*8 + 0 = 32, a space. A backslash without three octal digits after it is kept as it
        // stands.
        if (text[i] == '\\' && text.size() - i >= 4) {
            const std::string_view digits = text.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// udev writes characters unsafe in a file name as \xHH.
std::string decode_hex(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        if (text[i] == '\\' && text.size() - i >= 4 && text[i + 1] == 'x') {
            const auto* first = text.data() + i + 2;
            auto [end, ec] = std::from_chars(first, first + 2, value, 16);
            // Both characters must be hex digits: "\x20" gives 32, a space, while "\x2g" stops one
            // character early and is copied unchanged.
            if (ec == std::errc{} && end == first + 2) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Runs of spaces give no empty fields, so "a  b" yields two. The views point into `line`, which
// must outlive them.
std::vector<std::string_view> split_spaces(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t end = std::min(line.find(' ', start), line.size());
        if (end > start)
            fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

// The line comes back without its newline, so a sysfs file holding "1\n" compares equal to "1".
std::optional<std::string> read_line(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    return line;
}

std::string volume_label(const fs::path& dev, std::string_view source) {
    if (!source.starts_with("/dev/"))
        return {};
    std::error_code ec;
    // Both this path and the label links are resolved to their final device node, so a source that
    // is itself a link still matches. Dropping the "/dev/" prefix puts the rest under `dev`,
    // whatever folder that is.
    const fs::path device = fs::canonical(dev / source.substr(5), ec);
    if (ec)
        return {};
    for (fs::directory_iterator it(dev / "disk" / "by-label", ec), end; !ec && it != end; it.increment(ec)) {
        // A link that does not resolve has its own error code; sharing `ec` would end the loop
        // before the remaining labels were tried.
        std::error_code link_ec;
        if (fs::canonical(it->path(), link_ec) == device && !link_ec)
            return decode_hex(it->path().filename().string());
    }
    return {};
}

}  // namespace

std::optional<std::string> disk_of_device(const fs::path& sys, unsigned major, unsigned minor) {
    std::error_code ec;
    // The entry is a link into the device tree: 8:1 may resolve to a path ending in
    // block/sda/sda1.
    const fs::path device =
        fs::canonical(sys / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)), ec);
    if (ec)
        return std::nullopt;
    // Only a partition's folder holds a "partition" file, and its parent is the whole disk. So
    // sda1 answers "sda", and sda answers itself.
    const fs::path disk = fs::exists(device / "partition", ec) ? device.parent_path() : device;
    return disk.filename().string();
}

std::vector<MountLine> parse_mountinfo(std::string_view text) {
    std::vector<MountLine> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const auto fields = split_spaces(text.substr(start, end - start));
        // Moved on before any check, so that a skipped line cannot be read again forever.
        start = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::size_t dash = 6;
        // Six fields are fixed and a varying number of optional ones follow, so the separator is
        // searched from index 6. In "36 35 8:1 / /mnt rw shared:1 - ext4 /dev/sda1 rw" it is at 7,
        // the type at 8 and the source at 9.
        while (dash < fields.size() && fields[dash] != "-")
            ++dash;
        if (fields.size() < 7 || dash + 2 >= fields.size())
            continue;
        MountLine line;
        const std::string_view numbers = fields[2];
        const std::size_t colon = numbers.find(':');
        if (colon == std::string_view::npos)
            continue;
        auto [m_end, m_ec] = std::from_chars(numbers.data(), numbers.data() + colon, line.major);
        auto [n_end, n_ec] =
            std::from_chars(numbers.data() + colon + 1, numbers.data() + numbers.size(), line.minor);
        // Each number must use up its whole part: "8:1x" or "8:" drops the line.
        if (m_ec != std::errc{} || n_ec != std::errc{} || m_end != numbers.data() + colon ||
            n_end != numbers.data() + numbers.size())
            continue;
        line.root = decode_octal(fields[3]);
        line.mount_point = decode_octal(fields[4]);
        line.file_system = decode_octal(fields[dash + 1]);
        line.source = decode_octal(fields[dash + 2]);
        out.push_back(std::move(line));
    }
    return out;
}

std::vector<monitoring::DiskInfo> LinuxDisks::refresh_disks() const {
    std::vector<monitoring::DiskInfo> out;
    for (auto& volume : list_volumes())
        out.push_back(std::move(volume.disk));
    return out;
}

std::optional<std::string> LinuxDisks::drive_mount(std::string_view letter) const {
    // Case does not matter: "c:" finds "C:".
    const auto drive = std::ranges::find_if(
        m_options.drives, [&](const auto& d) { return ascii_uppered(d.first) == ascii_uppered(letter); });
    if (drive == m_options.drives.end())
        return std::nullopt;
    struct stat st {};
    if (::stat(drive->second.c_str(), &st) != 0)
        return std::nullopt;
    // The folder need not be a mount point itself; the device number from stat ties it to the
    // volume it lies on. A device that list_volumes leaves out gives no answer.
    for (auto& volume : list_volumes())
        if (volume.major == major(st.st_dev) && volume.minor == minor(st.st_dev))
            return std::move(volume.disk.mount);
    return std::nullopt;
}

std::vector<LinuxVolume> LinuxDisks::list_volumes() const {
    // A table that cannot be opened reads as empty text, which gives no volumes.
    std::ifstream in(m_options.mountinfo);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto out = volumes_of(text);
    std::erase_if(out, [](LinuxVolume& volume) {
        const auto space = measure_space(volume.disk.mount.c_str());
        if (space) {
            volume.disk.total = space->total;
            volume.disk.available = space->available;
        }
        return !space;
    });
    return out;
}

std::vector<LinuxVolume> LinuxDisks::volumes_of(std::string_view mountinfo) const {
    // One mount per block device: the one of its whole file system where there is one, so a
    // bind mount of a sub-folder does not stand for the disk.
    std::vector<MountLine> chosen;
    for (auto& line : parse_mountinfo(mountinfo)) {
        // Major 0 belongs to file systems with no block device number of their own, which
        // /sys/dev/block does not list.
        if (!line.source.starts_with("/dev/") || line.major == 0)
            continue;
        // If 8:1 is mounted first with root "/sub" and later with root "/", the later line takes
        // the first one's place in the list. Between two mounts of equal standing the earlier one
        // stays.
        auto same = std::ranges::find_if(
            chosen, [&](const MountLine& c) { return c.major == line.major && c.minor == line.minor; });
        if (same == chosen.end())
            chosen.push_back(std::move(line));
        else if (same->root != "/" && line.root == "/")
            *same = std::move(line);
    }

    std::vector<LinuxVolume> out;
    for (auto& line : chosen) {
        monitoring::DiskInfo disk;
        disk.name = volume_label(m_options.dev, line.source);
        disk.mount = std::move(line.mount_point);
        disk.file_system = std::move(line.file_system);
        if (auto name = disk_of_device(m_options.sys, line.major, line.minor)) {
            const fs::path block = m_options.sys / "block" / *name;
            // A missing file gives no value, which equals neither "1" nor "0", so the kind keeps
            // its default.
            const auto rotational = read_line(block / "queue" / "rotational");
            if (rotational == "1")
                disk.kind = monitoring::DiskKind::Hdd;
            else if (rotational == "0")
                disk.kind = monitoring::DiskKind::Ssd;
            disk.removable = read_line(block / "removable") == "1";
        }
        out.push_back({std::move(disk), line.major, line.minor});
    }
    return out;
}

std::optional<VolumeSpace> measure_space(const char* mount_point) {
    struct stat st {};
    struct statvfs vfs {};
    // A single file can be a mount point too, through a bind mount; the folder test rejects those.
    if (::stat(mount_point, &st) != 0 || !S_ISDIR(st.st_mode) || ::statvfs(mount_point, &vfs) != 0)
        return std::nullopt;
    // Block counts are in units of f_frsize, and are widened first so the product is computed in
    // 64 bits: 1000 blocks of 4096 make 4096000 bytes. f_bavail leaves out the blocks reserved for
    // root.
    return VolumeSpace{static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize,
                       static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize};
}

// m_labels is declared before m_disks, so it is built while `options` still holds its paths.
// Swapping the two members would read a moved-from object.
MountedVolumes::MountedVolumes(LinuxDiskOptions options)
    : m_labels(options.dev / "disk" / "by-label"), m_disks(std::move(options)) {}

const std::vector<LinuxVolume>& MountedVolumes::refresh() {
    if (!read_file_at(AT_FDCWD, m_disks.mountinfo().c_str(), m_text))
        m_text.clear();  // no table: no volumes, as when it lists none
    // A label given or taken changes the folder of labels, not the mount table.
    struct stat st {};
    const std::optional<timespec> labels_changed =
        ::stat(m_labels.c_str(), &st) == 0 ? std::optional(st.st_mtim) : std::nullopt;
    // Two missing times count as equal, so a system without a label folder does not parse again on
    // every call.
    const auto same_time = [](const std::optional<timespec>& a, const std::optional<timespec>& b) {
        return a.has_value() == b.has_value() && (!a || (a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec));
    };
    if (!m_read || m_text != m_read_text || !same_time(labels_changed, m_labels_changed)) {
        m_volumes = m_disks.volumes_of(m_text);
        std::swap(m_text, m_read_text);
        m_labels_changed = labels_changed;
        m_read = true;
    }
    // The reference is to the kept list, whose contents the next refresh may replace.
    return m_volumes;
}

}  // namespace veltra::platform
