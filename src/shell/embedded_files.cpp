#include "shell/embedded_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "shell/app_config.h"

namespace veltra::shell {
namespace {

// Our shell puts no inline script into the pages it serves, so there is nothing to allow by hash.
constexpr std::span<const std::string_view> kGlobalScriptDigests{};
constexpr std::array<PageDigests, 1> kPageDigests{{{"/index.html", {}}}};

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

AppError damaged(const EmbeddedFile& file, std::string_view why) {
    return AppError::data_format(fmt::format("embedded file {} is damaged: {}", file.path, why));
}

}  // namespace

std::string normalize_file_path(std::string_view path) {
    std::string out;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        out += '/';
        out += part;
    }
    return out;
}

EmbeddedFiles::EmbeddedFiles(std::span<const EmbeddedFile> table,
                             std::span<const std::string_view> global_digests,
                             std::span<const PageDigests> page_digests)
    : m_files(table.begin(), table.end()), m_global_digests(global_digests), m_page_digests(page_digests) {
    std::ranges::sort(m_files, {}, &EmbeddedFile::path);
}

const EmbeddedFiles& EmbeddedFiles::builtin() {
    static const EmbeddedFiles files(builtin_file_table(), kGlobalScriptDigests, kPageDigests);
    return files;
}

const EmbeddedFile* EmbeddedFiles::find(std::string_view path) const {
    auto key = normalize_file_path(path);
    auto it = std::ranges::lower_bound(m_files, std::string_view(key), {}, &EmbeddedFile::path);
    return it != m_files.end() && it->path == key ? &*it : nullptr;
}

Result<std::optional<std::string>> EmbeddedFiles::get(std::string_view path) const {
    const EmbeddedFile* file = find(path);
    if (!file)
        return std::nullopt;
    return TRY(decompress(*file));
}

std::vector<std::string_view> EmbeddedFiles::script_digests(std::string_view page) const {
    std::vector<std::string_view> out(m_global_digests.begin(), m_global_digests.end());
    auto key = normalize_file_path(page);
    for (const auto& entry : m_page_digests)
        if (entry.page == key)
            out.insert(out.end(), entry.digests.begin(), entry.digests.end());
    return out;
}

Result<ServedFile> EmbeddedFiles::serve(std::string_view path) const {
    path = path.substr(0, path.find_first_of("?#"));
    auto key = normalize_file_path(path);
    if (key.empty())
        key = "/index.html";

    const EmbeddedFile* file = find(key);
    if (!file) {
        auto log = log::get("veltra_lib::shell");
        std::string_view name = std::string_view(key).substr(1);
        if ((file = find(key + ".html"))) {
            log->debug("Asset `{}` not found; fallback to {}.html", name, name);
        } else if ((file = find(key + "/index.html"))) {
            log->debug("Asset `{}` not found; fallback to {}/index.html", name, name);
        } else if ((file = find("/index.html"))) {
            log->debug("Asset `{}` not found; fallback to index.html", name);
        } else {
            return fail(AppError::not_found(fmt::format("the page has no file {} and no index.html", key)));
        }
    }

    ServedFile served;
    served.path = std::string(file->path);
    served.content_type = std::string(content_type_for(file->path));
    served.body = TRY(decompress(*file));
    if (served.content_type == "text/html")
        served.content_security_policy =
            policy_with_script_digests(kContentSecurityPolicy, script_digests(file->path));
    return served;
}

Result<std::string> decompress(const EmbeddedFile& file) {
    const std::size_t end = file.offset + file.plain_size;
    if (end < file.offset || end > file.stream_size)
        return fail(damaged(
            file, fmt::format("bytes {} to {} of a stream of {}", file.offset, end, file.stream_size)));
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state)
        return fail(AppError::other("could not create a brotli decoder"));

    std::string out;
    out.reserve(file.plain_size);
    std::array<std::uint8_t, 16 * 1024> chunk;
    std::size_t produced = 0;  // the stream's decompressed bytes so far
    std::size_t avail_in = file.compressed.size();
    const std::uint8_t* next_in = file.compressed.data();
    BrotliDecoderResult result;
    std::size_t got = 0;
    do {
        std::size_t avail_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        result =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        got = chunk.size() - avail_out;
        const std::size_t from = std::max(produced, file.offset);
        const std::size_t to = std::min(produced + got, end);
        if (from < to)
            out.append(reinterpret_cast<const char*>(chunk.data()) + (from - produced), to - from);
        produced += got;
        if (produced > file.stream_size)
            return fail(damaged(file, "longer than its recorded size"));
        // What follows is the other files' part of the stream: the last file's reading checks it.
        if (result != BROTLI_DECODER_RESULT_ERROR && result != BROTLI_DECODER_RESULT_SUCCESS &&
            produced >= end && end < file.stream_size)
            return out;
        // Out of input, the decoder still hands out what it holds, a chunk at a time.
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT ||
             (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && got > 0));

    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
        return fail(damaged(file, "the stream is cut short"));
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return fail(
            damaged(file, fmt::format("brotli error {}",
                                      BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())))));
    if (avail_in != 0)
        return fail(damaged(file, "bytes follow the end of the stream"));
    if (produced != file.stream_size)
        return fail(damaged(file, fmt::format("{} bytes instead of {}", produced, file.stream_size)));
    return out;
}

std::string_view content_type_for(std::string_view path) {
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    auto ext = ascii_lowered(dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1));
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"css", "text/css"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"svg", "image/svg+xml"},
        {"json", "application/json"},
        {"png", "image/png"},
        {"ico", "image/x-icon"},
        {"woff2", "font/woff2"},
        {"wasm", "application/wasm"},
        {"txt", "text/plain"},
    }};
    for (const auto& [e, type] : kTypes)
        if (e == ext)
            return type;
    return "application/octet-stream";
}

std::string policy_with_script_digests(std::string_view policy, std::span<const std::string_view> digests) {
    if (digests.empty())
        return std::string(policy);
    std::string out;
    bool added = false;
    while (!policy.empty()) {
        auto semicolon = policy.find(';');
        auto directive = policy.substr(0, semicolon);
        policy = semicolon == std::string_view::npos ? std::string_view{} : policy.substr(semicolon + 1);
        auto first = directive.find_first_not_of(' ');
        if (first == std::string_view::npos)
            continue;
        directive = directive.substr(first, directive.find_last_not_of(' ') - first + 1);
        if (!out.empty())
            out += "; ";
        out += directive;
        if (!added && (directive == "script-src" || directive.starts_with("script-src "))) {
            for (auto digest : digests) {
                out += ' ';
                out += digest;
            }
            added = true;
        }
    }
    return out;
}

}  // namespace veltra::shell
