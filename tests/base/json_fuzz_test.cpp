// Random and damaged documents, deep ones among them, through the strict reader and the
// argument reader: a fixed seed, so a failure repeats, and a time budget, so the run stays short.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "commands/arguments.h"
#include "shell/bridge.h"

namespace veltra::json {
namespace {

constexpr auto kBudget = std::chrono::seconds(3);
constexpr int kMaxRounds = 40'000;

class DocumentMaker {
  public:
    explicit DocumentMaker(std::uint64_t seed) : m_random(seed) {}

    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random);
    }

    // Appended rather than built as `"," + item`: a literal before a temporary string trips
    // GCC 12's -Wrestrict at -O3.
    static void append_item(std::string& out, std::size_t index, const std::string& item) {
        if (index > 0)
            out += ',';
        out += item;
    }

    std::string value(int depth) {
        switch (below(depth > 6 ? 5 : 8)) {
            case 0:
                return "null";
            case 1:
                return below(2) ? "true" : "false";
            case 2:
                return number();
            case 3:
                return text();
            case 4:
                return below(2) ? "-0" : "1e400";
            case 5:
            case 6: {
                std::string out = "[";
                for (std::size_t i = 0, n = below(4); i < n; ++i)
                    append_item(out, i, value(depth + 1));
                return out + "]";
            }
            default: {
                std::string out = "{";
                for (std::size_t i = 0, n = below(4); i < n; ++i)
                    append_item(out, i, key() + ":" + value(depth + 1));
                return out + "}";
            }
        }
    }

    // A call message as the page sends it, with argument keys the readers look for.
    std::string message() {
        std::string args = "{";
        for (std::size_t i = 0, n = below(4); i < n; ++i)
            append_item(args, i, key() + ":" + value(2));
        std::string out = R"({"id":)";
        out += number();
        out += R"(,"cmd":"x","args":)";
        out += args;
        return out + "}}";
    }

    // Nesting of random depth around a value, arrays and objects mixed.
    std::string nested(std::size_t depth) {
        // Closing brackets collected innermost last and turned round at the end, for the same
        // reason as in append_item.
        std::string open, close;
        for (std::size_t i = 0; i < depth; ++i) {
            if (below(2)) {
                open += "[";
                close += ']';
            } else {
                open += R"({"k":)";
                close += '}';
            }
        }
        std::reverse(close.begin(), close.end());
        return open + value(0) + close;
    }

    std::string damaged(std::string text) {
        for (std::size_t i = 0, n = 1 + below(3); i < n && !text.empty(); ++i) {
            const std::size_t at = below(text.size());
            switch (below(5)) {
                case 0:
                    text.erase(at, 1 + below(4));
                    break;
                case 1:
                    text.insert(at, 1, static_cast<char>(below(256)));
                    break;
                case 2:
                    text[at] = "[]{}\",:\\0"[below(9)];
                    break;
                case 3:
                    text.insert(at, text.substr(below(text.size()), below(16)));
                    break;
                default:
                    text.resize(at);
                    break;
            }
        }
        return text;
    }

  private:
    std::string number() {
        switch (below(4)) {
            case 0:
                return std::to_string(below(1000));
            case 1:
                return fmt::format("-{}", below(1u << 31));
            case 2:
                return "18446744073709551616";
            default:
                return fmt::format("3.5e{}", below(40));
        }
    }
    std::string key() {
        static const char* const keys[] = {R"("minutes")",   R"("id")", R"("names")",
                                           R"("confirmed")", R"("")",   R"("k")"};
        return keys[below(6)];
    }
    std::string text() {
        static const char* const texts[] = {R"("")",       R"("a")",       R"("\u00e9\n")",
                                            R"("\ud800")", "\"\xff\xfe\"", R"("\"quoted\"")"};
        return texts[below(6)];
    }

    std::mt19937_64 m_random;
};

// The deepest nesting of brackets outside strings; a stray quote ends the count.
std::size_t bracket_depth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// What the page's calls go through once parsed: the arguments taken out, then read by key.
void read_as_call(Json document) {
    if (!document.is_object())
        return;
    auto args = shell::take_call_args(document);
    if (!args)
        return;
    shell::Invocation call{.window = "main", .command = "x", .args = std::move(*args), .reply = {}};
    (void)commands::read_argument(call, "x", "minutes", commands::arg::uint32);
    (void)commands::read_optional_argument(call, "x", "names", commands::arg::list_of_text);
    (void)commands::read_optional_argument(call, "x", "confirmed", commands::arg::boolean);
    (void)commands::read_optional_argument(call, "x", "id", commands::arg::text);
}

TEST(JsonFuzzTest, RandomDamagedAndDeepDocumentsAreReadOrRefusedCleanly) {
    DocumentMaker make(14);
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0, accepted = 0, too_deep = 0;
    for (; rounds < kMaxRounds && std::chrono::steady_clock::now() - start < kBudget; ++rounds) {
        std::string text;
        switch (make.below(4)) {
            case 0:
                text = make.message();
                break;
            case 1:
                text = make.value(0);
                break;
            case 2:
                text = make.nested(make.below(3) ? make.below(300) : make.below(5000));
                break;
            default:
                text = make.nested(kMaxNestingDepth - 2 + make.below(4));
                break;
        }
        if (make.below(2))
            text = make.damaged(std::move(text));

        auto parsed = parse_strict(text);
        if (!parsed) {
            ASSERT_EQ(parsed.error().kind(), ErrorKind::DataFormat) << text.substr(0, 200);
            ASSERT_FALSE(parsed.error().detail().empty());
            too_deep += parsed.error().detail().starts_with("nested deeper than") ? 1 : 0;
            continue;
        }
        ++accepted;
        ASSERT_LE(bracket_depth(text), kMaxNestingDepth) << text.substr(0, 200);
        // What was read writes out and reads back as the same document.
        auto again = parse_strict(dump_compact(*parsed));
        ASSERT_TRUE(again) << text.substr(0, 200);
        ASSERT_EQ(*again, *parsed);
        read_as_call(std::move(*parsed));
    }
    // The generator must reach every road, or the run proves little.
    EXPECT_GT(accepted, rounds / 10) << rounds << " rounds";
    EXPECT_GT(too_deep, 0);
    EXPECT_LT(accepted, rounds);
}

}  // namespace
}  // namespace veltra::json
