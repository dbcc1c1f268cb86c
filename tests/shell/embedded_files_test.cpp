/*
 * Checks the web page compiled into the program against the build output on disk, then the rules
 * that turn a request into one of its files. Some tests read the built-in table; others use small
 * tables from FixtureTable, whose entries borrow the built logo's bytes so that only the paths
 * matter. Decompression is tried on the built stream itself, first with honest entries and then
 * with sizes, offsets or bytes that do not fit. The last tests pin configuration constants: the
 * windows, the content security policy and the updater section with its key.
 */
#include "shell/embedded_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>

#include <fmt/format.h>

#include "base/ids.h"
#include "base/log.h"
#include "shell/app_config.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace veltra::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The page as the build left it on disk, before compression.
std::map<std::string, std::string> built_files() {
    // An ordered map, because the first test compares its keys with the table's paths in sequence;
    // the embedded table therefore has to be sorted by path.
    std::map<std::string, std::string> out;
    const fs::path dist = VELTRA_WEB_DIST;
    // A key is a slash plus the path relative to the build directory, with forward slashes on
    // every platform. A file assets/x.js becomes /assets/x.js, the form the table uses.
    for (const auto& entry : fs::recursive_directory_iterator(dist))
        if (entry.is_regular_file())
            out[fmt::format("/{}", entry.path().lexically_relative(dist).generic_string())] =
                test::read_text(entry.path());
    return out;
}

// Compares in both directions: the loop proves that each table entry has a built file of the same
// size and bytes, and the path lists at the end prove that no built file was left out.
TEST(BuiltinPage, EveryFileDecompressesToExactlyTheBuiltBytes) {
    auto built = built_files();
    // Without this an empty build directory and an empty table would agree, and the test would
    // pass having compared nothing.
    ASSERT_FALSE(built.empty());
    const auto& files = EmbeddedFiles::builtin();

    std::vector<std::string> table_paths;
    for (const auto& file : files.files()) {
        table_paths.emplace_back(file.path);
        auto bytes = decompress(file);
        ASSERT_TRUE(bytes.has_value()) << file.path << ": " << app_error_debug(bytes.error());
        // Has to come before the lookups below: operator[] inserts an empty entry for an unknown
        // path, which would change the list of built paths compared at the end.
        ASSERT_TRUE(built.contains(std::string(file.path))) << file.path;
        EXPECT_EQ(file.plain_size, built[std::string(file.path)].size()) << file.path;
        // Compared as a bool, so a mismatch prints the path and not two whole files.
        EXPECT_TRUE(*bytes == built[std::string(file.path)]) << file.path << " differs from the built file";
    }
    std::vector<std::string> built_paths;
    for (const auto& [path, _] : built)
        built_paths.push_back(path);
    EXPECT_EQ(table_paths, built_paths);
}

// The files share one stream, each after the last. A file is decoded from the stream's start, so
// what the first load asks for comes first, and within the page's files and the rest the smaller
// come before the larger.
TEST(BuiltinPage, ThePageAndTheFilesItNamesComeFirstInTheOneStream) {
    auto files = EmbeddedFiles::builtin().files();
    // A copy is sorted, since the table is in path order and this test needs the order within the
    // stream.
    std::vector<EmbeddedFile> by_offset(files.begin(), files.end());
    std::ranges::sort(by_offset, {}, &EmbeddedFile::offset);
    // Where the following file must start. Files of 10, 20 and 5 bytes need offsets 0, 10 and 30
    // and a stream size of 35, so a gap, an overlap or unclaimed bytes at the end all fail.
    std::size_t next = 0;
    for (const auto& file : by_offset) {
        // Compares pointers, not contents: the entries must view one shared buffer instead of
        // holding equal copies.
        EXPECT_EQ(file.compressed.data(), by_offset.front().compressed.data()) << file.path;
        EXPECT_EQ(file.offset, next) << file.path;
        EXPECT_EQ(file.stream_size, by_offset.front().stream_size) << file.path;
        next = file.offset + file.plain_size;
    }
    EXPECT_EQ(next, by_offset.front().stream_size);
    EXPECT_LT(by_offset.front().compressed.size(), by_offset.front().stream_size);

    ASSERT_EQ(by_offset.front().path, "/index.html");
    auto page = decompress(by_offset.front());
    ASSERT_TRUE(page.has_value());
    std::vector<std::string> named;
    // Takes only src and href values that start with a slash, and captures the path without its
    // quotes, which is how the table spells it. The iterator keeps a pointer to this object, so it
    // cannot be a temporary.
    const std::regex reference(R"re((?:src|href)="(/[^"]+)")re");
    for (auto it = std::sregex_iterator(page->begin(), page->end(), reference); it != std::sregex_iterator();
         ++it)
        named.push_back((*it)[1].str());
    ASSERT_EQ(named.size(), 3u);  // the icon, the script and the style sheet
    // Guards the indexing below, which reads as many entries after the page as the page names.
    ASSERT_GT(by_offset.size(), named.size());
    std::vector<std::string> first;
    // Index 0 is the page itself, so the named files are 1 to 3. Sizes are compared from 2 on,
    // because the page comes first whatever its size.
    for (std::size_t i = 1; i <= named.size(); ++i) {
        first.emplace_back(by_offset[i].path);
        if (i > 1) {
            EXPECT_LE(by_offset[i - 1].plain_size, by_offset[i].plain_size) << by_offset[i].path;
        }
    }
    // In the stream these files are ordered by size and in the page by where they are mentioned,
    // so both lists are sorted before they are compared.
    std::ranges::sort(first);
    std::ranges::sort(named);
    EXPECT_EQ(first, named);
    // With three named files the rest begins at index 4. The first pair compared is 4 and 5, since
    // 3 and 4 belong to different groups and may stand in either size order.
    for (std::size_t i = named.size() + 2; i < by_offset.size(); ++i) {
        EXPECT_LE(by_offset[i - 1].plain_size, by_offset[i].plain_size) << by_offset[i].path;
    }
}

TEST(BuiltinPage, ThePageNamesTheScriptAndStyleSheetTheTableHolds) {
    const auto& files = EmbeddedFiles::builtin();
    auto page = files.get("/index.html");
    // get() answers in two layers: an error outside, and inside it an empty optional for a path
    // the table lacks. Both are checked before the text is reached with a double dereference.
    ASSERT_TRUE(page.has_value() && page->has_value());
    // The matches hold iterators into the page's text, so page must stay alive and unchanged while
    // they are read.
    std::smatch script, sheet;
    ASSERT_TRUE(
        std::regex_search(**page, script, std::regex(R"(<script type="module" crossorigin src="([^"]+)\")")));
    ASSERT_TRUE(std::regex_search(**page, sheet,
                                  std::regex(R"(<link rel="stylesheet" crossorigin href="([^"]+)\")")));
    EXPECT_LT(script.position(), sheet.position());
    EXPECT_NE(files.find(script[1].str()), nullptr) << script[1];
    EXPECT_NE(files.find(sheet[1].str()), nullptr) << sheet[1];
    EXPECT_THAT(**page,
                ::testing::HasSubstr(R"(<html lang="en" data-theme="dark" data-backdrop="acrylic">)"));
    EXPECT_THAT(**page, ::testing::HasSubstr(R"(<link rel="icon" type="image/svg+xml" href="/logo.svg" />)"));
    EXPECT_THAT(**page, ::testing::HasSubstr(R"(<div id="root"></div>)"));
    EXPECT_NE(files.find("/logo.svg"), nullptr);
}

TEST(BuiltinPage, RequestsAreServedByTheServingRules) {
    struct Case {
        std::string_view request;
        std::string_view served;
        std::string_view type;
    };
    // Extra leading slashes, a dot component, a query and a fragment make no difference, and an
    // empty path means the index page. A path the table lacks is a success with the index page as
    // HTML, even when it ends in .js.
    const Case cases[] = {
        {"/logo.svg", "/logo.svg", "image/svg+xml"},
        {"logo.svg", "/logo.svg", "image/svg+xml"},
        {"//./logo.svg", "/logo.svg", "image/svg+xml"},
        {"/logo.svg?v=2#top", "/logo.svg", "image/svg+xml"},
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"index.html", "/index.html", "text/html"},
        {"/settings", "/index.html", "text/html"},
        {"/no/such/file.js", "/index.html", "text/html"},
        {"/assets/../logo.svg", "/index.html", "text/html"},  // no component is resolved
    };
    const auto& files = EmbeddedFiles::builtin();
    auto logo = files.get("/logo.svg");
    auto page = files.get("/index.html");
    ASSERT_TRUE(logo.has_value() && logo->has_value() && page.has_value() && page->has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto served = files.serve(c.request);
        ASSERT_TRUE(served.has_value()) << app_error_debug(served.error());
        EXPECT_EQ(served->path, c.served);
        EXPECT_EQ(served->content_type, c.type);
        EXPECT_EQ(served->body, c.served == "/logo.svg" ? **logo : **page);
        // The policy goes with HTML only. It equals the plain constant here, so the built-in table
        // adds no script digests to its index page.
        if (c.type == "text/html")
            EXPECT_EQ(served->content_security_policy, std::string(kContentSecurityPolicy));
        else
            EXPECT_EQ(served->content_security_policy, std::nullopt);
    }
    // get() looks up the exact path without the fallbacks of serve(), so a missing file is an
    // empty result and not the index page.
    auto missing = files.get("/nothing.css");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(*missing, std::nullopt);
}

// Entries that all hold the built logo: which one is served is what counts here.
struct FixtureTable {
    std::vector<EmbeddedFile> entries;

    explicit FixtureTable(std::initializer_list<std::string_view> paths) {
        const EmbeddedFile* logo = EmbeddedFiles::builtin().find("/logo.svg");
        for (auto path : paths) {
            // Everything but the path stays the logo's, so each entry still decompresses whatever
            // its name claims. This relies on the built table holding /logo.svg.
            entries.push_back(*logo);
            entries.back().path = path;
        }
    }
};

TEST(ServingRules, FallbacksComeInOrderAndAreLoggedAtDebugLevel) {
    // Both /docs.html and /docs/index.html exist, so the answer for /docs shows which is tried
    // first. /guide has no .html file and falls to its directory's index, and /gone/away has
    // neither and ends at /index.html.
    FixtureTable table{"/index.html", "/docs.html", "/docs/index.html", "/guide/index.html"};
    EmbeddedFiles files(table.entries, {}, {});
    auto sink = std::make_shared<test::LogCapture>();
    // The debug lines, of any target.
    const auto debug_lines = [&] {
        std::vector<std::string> out;
        for (auto& line : sink->records())
            if (line.level == spdlog::level::debug)
                out.push_back(std::move(line.text));
        return out;
    };
    auto logger = log::get("veltra_lib::shell");
    // The logger is shared by name with other code, so its level is kept here and put back on the
    // last line.
    auto level = logger->level();
    logger->set_level(spdlog::level::debug);
    log::add_sink(sink);

    struct Case {
        std::string_view request;
        std::string_view served;
        std::string_view logged;
    };
    const Case cases[] = {
        {"/docs", "/docs.html", "Asset `docs` not found; fallback to docs.html"},
        {"docs/", "/docs.html", "Asset `docs` not found; fallback to docs.html"},
        {"/guide", "/guide/index.html", "Asset `guide` not found; fallback to guide/index.html"},
        {"/gone/away", "/index.html", "Asset `gone/away` not found; fallback to index.html"},
        {"/docs/index.html", "/docs/index.html", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // The sink keeps collecting over the whole loop, so only lines past this count belong to
        // the request being tested.
        auto before = debug_lines().size();
        auto served = files.serve(c.request);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->path, c.served);
        auto lines = debug_lines();
        std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
        // An empty text means a direct hit, which must log nothing at debug level. A fallback logs
        // exactly one line, naming the file finally chosen and not each candidate that was
        // missing.
        if (c.logged.empty())
            EXPECT_TRUE(added.empty());
        else
            EXPECT_THAT(added, ElementsAre(std::string(c.logged)));
    }
    log::remove_sink(sink);
    logger->set_level(level);
}

// The index page is the last fallback, so an unknown path becomes an error only in a table without
// one.
TEST(ServingRules, WithoutAnIndexPageAMissingFileIsNotFound) {
    FixtureTable table{"/logo.svg"};
    EmbeddedFiles files(table.entries, {}, {});
    auto served = files.serve("/elsewhere");
    ASSERT_FALSE(served.has_value());
    EXPECT_EQ(served.error().kind(), ErrorKind::NotFound);
}

TEST(ServingRules, ScriptDigestsJoinTheScriptSourcesOfHtmlOnly) {
    FixtureTable table{"/index.html", "/other.html", "/logo.svg"};
    constexpr std::string_view global[] = {"'sha256-global'"};
    constexpr std::string_view own[] = {"'sha256-own1'", "'sha256-own2'"};
    // The global digest applies to each HTML file, the two own digests to /index.html alone.
    // Global ones come first in the list and in the policy.
    const PageDigests pages[] = {{"/index.html", own}};
    EmbeddedFiles files(table.entries, global, pages);

    EXPECT_THAT(files.script_digests("index.html"),
                ElementsAre("'sha256-global'", "'sha256-own1'", "'sha256-own2'"));
    EXPECT_THAT(files.script_digests("/other.html"), ElementsAre("'sha256-global'"));

    auto index = files.serve("/");
    ASSERT_TRUE(index.has_value());
    std::string expected(kContentSecurityPolicy);
    // 17 is the length of script-src 'self': ten characters, a space and six more. The digests
    // must land inside that directive, leaving the rest of the policy as it was.
    expected.replace(expected.find("script-src 'self'"), 17,
                     "script-src 'self' 'sha256-global' 'sha256-own1' 'sha256-own2'");
    EXPECT_EQ(index->content_security_policy, expected);
    // Reaches /other.html through the .html fallback, so the digests must follow the file served
    // and not the path asked for. The semicolon right after the global digest shows that the index
    // page's own digests stayed out.
    auto other = files.serve("/other");
    ASSERT_TRUE(other.has_value());
    EXPECT_THAT(*other->content_security_policy,
                ::testing::HasSubstr("script-src 'self' 'sha256-global'; style-src"));
    auto logo = files.serve("/logo.svg");
    ASSERT_TRUE(logo.has_value());
    EXPECT_EQ(logo->content_security_policy, std::nullopt);
}

// The built page's whole stream, as the one file of its own stream.
EmbeddedFile whole_stream(std::string_view path) {
    // The first entry is as good as another here, because all of them share one buffer and one
    // stream size.
    const auto& first = EmbeddedFiles::builtin().files().front();
    return {path, first.compressed, first.stream_size};
}

TEST(Decompress, ADamagedEntryIsRefusedInsteadOfServedShortOrLong) {
    // Its window-size code is a reserved one, so no decoder accepts this first byte.
    static constexpr std::uint8_t kNotBrotli[] = {0x11, 0x00};
    const EmbeddedFile whole = whole_stream("/logo.svg");
    // The control: the undamaged entry decodes, so a refusal below comes from what its row
    // changed.
    ASSERT_TRUE(decompress(whole).has_value());
    std::vector<std::uint8_t> trailing(whole.compressed.begin(), whole.compressed.end());
    trailing.push_back(0);
    const auto half = whole.compressed.first(whole.compressed.size() / 2);
    const std::size_t size = whole.plain_size;
    struct Case {
        std::string_view name;
        EmbeddedFile file;
    };
    // The longer rows add an offset and a stream size after the plain size. With 100 bytes at size
    // - 100 the file ends exactly at the stream's end; at size - 99 it ends one byte beyond it. At
    // size - 101 it ends where the recorded stream does, but the real stream has one byte more.
    const Case cases[] = {
        {"cut short", {"/logo.svg", half, size}},
        {"far longer than recorded", {"/logo.svg", whole.compressed, size / 2}},
        {"longer than recorded", {"/logo.svg", whole.compressed, size - 1}},
        {"shorter than recorded", {"/logo.svg", whole.compressed, size + 1}},
        {"bytes after the stream", {"/logo.svg", trailing, size}},
        {"not brotli", {"/logo.svg", kNotBrotli, size}},
        {"empty", {"/logo.svg", {}, size}},
        // The last file of a stream: its end is the stream's end.
        {"last file cut short", {"/logo.svg", half, 100, size - 100, size}},
        {"last file of a stream shorter than recorded",
         {"/logo.svg", whole.compressed, 101, size - 100, size + 1}},
        {"a stream longer than recorded", {"/logo.svg", whole.compressed, 100, size - 101, size - 1}},
        {"outside its stream", {"/logo.svg", whole.compressed, 100, size - 99, size}},
        {"a file in a stream that is not brotli", {"/logo.svg", kNotBrotli, 1, 0, size}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = decompress(c.file);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().kind(), ErrorKind::DataFormat);
        EXPECT_THAT(out.error().detail(), ::testing::StartsWith("embedded file /logo.svg is damaged: "));
    }
}

// A file is decoded as far as its end only: the page does not wait for the screens after it.
TEST(Decompress, AFileIsReadFromItsStretchOfTheStreamAndNoFurther) {
    const EmbeddedFile whole = whole_stream("/all");
    auto all = decompress(whole);
    ASSERT_TRUE(all.has_value());
    // Half the compressed bytes are withheld on purpose. A decoder that ran on past the file's end
    // would run out of input and fail, so success shows that it stopped in time.
    const auto half = whole.compressed.first(whole.compressed.size() / 2);
    struct Case {
        std::size_t offset;
        std::size_t size;
    };
    // The stretches end at bytes 1, 500, 3700 and 60000. The first half of the compressed data has
    // to reach that far, which depends on the built page staying large enough.
    const Case cases[] = {{0, 1}, {0, 500}, {700, 3000}, {20000, 40000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        auto out = decompress({"/part", half, c.size, c.offset, whole.stream_size});
        ASSERT_TRUE(out.has_value()) << app_error_debug(out.error());
        EXPECT_TRUE(*out == all->substr(c.offset, c.size));
    }
}

TEST(ContentType, FollowsTheFileExtension) {
    // Upper-case extensions count the same as lower-case ones. Only a dot in the last component
    // starts an extension, so /a.b/noext gets the general binary type.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-AbC.css", "text/css"},
        {"/assets/index-AbC.js", "text/javascript"},
        {"/logo.svg", "image/svg+xml"},
        {"/LOGO.SVG", "image/svg+xml"},
        {"/a.b/noext", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(content_type_for(path), type) << path;
}

// Standard base64 with padding, through the url-safe decoder.
std::string base64_decode(std::string_view text) {
    // The alphabets differ in two characters, and the url-safe text is passed on without padding:
    // "+/8=" becomes "-_8".
    std::string url(text);
    std::ranges::replace(url, '+', '-');
    std::ranges::replace(url, '/', '_');
    while (!url.empty() && url.back() == '=')
        url.pop_back();
    auto out = base64url_decode(url);
    EXPECT_TRUE(out.has_value()) << text;
    // A failed decode is recorded above and gives empty text, so the caller's own checks fail as
    // well instead of reading a missing value.
    return out.value_or("");
}

TEST(AppConfig, IdentityWindowsAndPolicy) {
    EXPECT_EQ(kProductName, "Veltra");
    EXPECT_EQ(kVersion, "1.2.3");
    EXPECT_EQ(kPackage.version, "1.2.3");
    EXPECT_EQ(kPackage.package_name, "veltra");
    EXPECT_EQ(kIdentifier, "com.veltra.desktop");

    ASSERT_EQ(kWindows.size(), 1u);
    const auto& main = kWindows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_EQ(main.title, "Veltra");
    EXPECT_EQ(main.inner_size, (WindowSize{1280, 820}));
    EXPECT_EQ(main.min_inner_size, (WindowSize{1000, 680}));
    EXPECT_EQ(main.max_inner_size, std::nullopt);
    // The five flags are joined so that one false among them fails the line; the next line
    // likewise requires all four of its flags to be false.
    EXPECT_TRUE(main.centered && main.transparent && main.resizable && main.shadow && main.closable);
    EXPECT_FALSE(main.decorations || main.visible || main.skip_taskbar || main.always_on_top);
    EXPECT_EQ(kMiniWindow.label, "mini");
    EXPECT_EQ(kMiniWindow.title, "Veltra mini monitor");
    EXPECT_EQ(kMiniWindow.inner_size, (WindowSize{232, 148}));

    // Ten directives in their order; every network access but the command channel is refused.
    std::vector<std::string> directives;
    std::string_view rest = kContentSecurityPolicy;
    // For "a; b" the first round stores "a" and leaves "b". The second finds no separator, stores
    // all that is left and empties rest, which ends the loop.
    for (auto at = rest.find("; "); !rest.empty(); at = rest.find("; ")) {
        directives.emplace_back(rest.substr(0, at));
        rest = at == std::string_view::npos ? std::string_view{} : rest.substr(at + 2);
    }
    EXPECT_THAT(
        directives,
        ElementsAre("default-src 'self'", "script-src 'self'", "style-src 'self' 'unsafe-inline'",
                    "img-src 'self' data: asset:", "font-src 'self' data:", "connect-src ipc: 'self'",
                    "object-src 'none'", "base-uri 'self'", "frame-ancestors 'none'", "form-action 'none'"));
}

TEST(AppConfig, UpdaterSectionHoldsTheEndpointAndAPublicKeyFile) {
    auto updater = plugin_config("updater");
    ASSERT_TRUE(updater.is_object());
    EXPECT_EQ(updater.dump(), json::Json({{"endpoints", {kUpdateEndpoints[0]}},
                                          {"pubkey", kUpdatePublicKey},
                                          {"windows", {{"installMode", "passive"}}}})
                                  .dump());
    EXPECT_TRUE(plugin_config("log").is_null());

    std::string_view endpoint = kUpdateEndpoints[0];
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/updates/latest.json"));
    EXPECT_EQ(endpoint.size(), 50u);

    ASSERT_EQ(kUpdatePublicKey.size(), 152u);
    // Base64 is applied twice: the setting decodes to a text file of two lines, and the second
    // line decodes to the 42-byte key.
    std::string file = base64_decode(kUpdatePublicKey);
    auto newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_TRUE(file.starts_with("untrusted comment: "));
    ASSERT_TRUE(file.ends_with("\n"));
    // Drops the comment line and the final newline. In "c\nKEY\n", of size 6 with its newline at
    // 1, this takes 3 characters from position 2.
    std::string key_line = file.substr(newline + 1, file.size() - newline - 2);
    EXPECT_EQ(key_line.find('\n'), std::string::npos);
    std::string key = base64_decode(key_line);
    ASSERT_EQ(key.size(), 42u);  // algorithm "Ed", 8-byte key id, 32-byte Ed25519 key
    EXPECT_EQ(key.substr(0, 2), "Ed");
    // The comment names the same key id as the key line (little-endian, upper-case hex).
    std::string id_hex;
    // The id is bytes 2 to 9 of the key, read from the last to the first, so 01 02 up to 08 prints
    // as 0807060504030201. The cast keeps bytes above 127 from being formatted as negative
    // numbers.
    for (int i = 9; i >= 2; --i)
        id_hex += fmt::format("{:02X}", static_cast<unsigned char>(key[static_cast<std::size_t>(i)]));
    EXPECT_TRUE(file.substr(0, newline).ends_with(id_hex)) << file.substr(0, newline);
}

}  // namespace
}  // namespace veltra::shell
