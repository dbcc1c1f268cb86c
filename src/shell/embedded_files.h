#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The page's build output, compiled into the program brotli-compressed, and the rules by which
// a window's requests are answered from it. No front-end file is ever read from disk.
namespace veltra::shell {

// The page's files are compressed together as one stream; a file is the stretch of the stream's
// decompressed bytes from `offset` on. An entry of its own stream needs only the first three.
struct EmbeddedFile {
    std::string_view path;  // "/index.html"
    std::span<const std::uint8_t> compressed;  // the whole stream
    std::size_t plain_size;
    std::size_t offset = 0;
    std::size_t stream_size = offset + plain_size;  // the stream's decompressed size
};

// The table the build generated from the page's build output.
std::span<const EmbeddedFile> builtin_file_table();

// Content-security-policy digests of one page's inline scripts ("'sha256-...'").
struct PageDigests {
    std::string_view page;
    std::span<const std::string_view> digests;
};

// What a request is answered with.
struct ServedFile {
    std::string path;  // the table entry that was served, after any fallback
    std::string content_type;
    std::string body;
    // Set on HTML: the policy with the page's script digests added to its script sources.
    std::optional<std::string> content_security_policy;
};

// "logo.svg", "/logo.svg" and "//./logo.svg" all become "/logo.svg"; a path of no components
// becomes "".
std::string normalize_file_path(std::string_view path);

class EmbeddedFiles {
  public:
    EmbeddedFiles(std::span<const EmbeddedFile> table, std::span<const std::string_view> global_digests,
                  std::span<const PageDigests> page_digests);

    // The page compiled into this program.
    static const EmbeddedFiles& builtin();

    // The entry at exactly the normalised path, or null.
    const EmbeddedFile* find(std::string_view path) const;
    // Decompressed bytes of the entry at the path; nullopt when there is none.
    Result<std::optional<std::string>> get(std::string_view path) const;
    // Every entry, sorted by path.
    std::span<const EmbeddedFile> files() const { return m_files; }

    // The global digests followed by the page's own (none when the page has no entry).
    std::vector<std::string_view> script_digests(std::string_view page) const;

    // Answers a window's request for `path` (a query or fragment is ignored): empty means
    // "index.html"; a missing file falls back to the path with ".html", then with
    // "/index.html", then to "/index.html" itself.
    Result<ServedFile> serve(std::string_view path) const;

  private:
    std::vector<EmbeddedFile> m_files;
    std::span<const std::string_view> m_global_digests;
    std::span<const PageDigests> m_page_digests;
};

// Decompresses an entry anew, decoding its stream up to the entry's end (to the stream's end when
// it is the last one there); the stream must hold it whole and be of its recorded size.
Result<std::string> decompress(const EmbeddedFile& file);

// By the file's extension; HTML, CSS, SVG and JavaScript are what the page consists of.
std::string_view content_type_for(std::string_view path);

// The policy text with `digests` added to the sources of its "script-src" directive.
std::string policy_with_script_digests(std::string_view policy, std::span<const std::string_view> digests);

}  // namespace veltra::shell
