/*
 * Pins down what an error looks like from outside: its code, its message, its JSON form and its
 * debug form, for a table of kinds. A second test follows a file error from its std::error_code to
 * the finished message. The last part sends a value and a failure through two small functions
 * joined by TRY.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

TEST(AppErrorTest, EveryKindAnswersItsCodeAndPrefix) {
    struct Case {
        ErrorKind kind;
        const char* code;
        const char* message;
        const char* debug;
    };
    const Case cases[] = {
        {ErrorKind::InvalidInput, "invalid_input", "Invalid input: x", "InvalidInput(\"x\")"},
        {ErrorKind::NotFound, "not_found", "Not found: x", "NotFound(\"x\")"},
        {ErrorKind::Forbidden, "forbidden", "Not allowed: x", "Forbidden(\"x\")"},
        {ErrorKind::Unsupported, "unsupported", "Not supported on this system: x", "Unsupported(\"x\")"},
        {ErrorKind::RequiresAdmin, "requires_admin", "Administrator permission is required: x",
         "RequiresAdmin(\"x\")"},
        {ErrorKind::Cancelled, "cancelled", "Cancelled: x", "Cancelled(\"x\")"},
        {ErrorKind::Conflict, "conflict", "Conflict: x", "Conflict(\"x\")"},
        {ErrorKind::Os, "os_error", "Windows reported an error: x", "Os(\"x\")"},
        {ErrorKind::Io, "io_error", "File error: x", "Io(\"x\")"},
        {ErrorKind::DataFormat, "data_error", "Data format error: x", "DataFormat(\"x\")"},
        {ErrorKind::Other, "error", "x", "Other(\"x\")"},
    };
    // This counts the table's rows, so a dropped row fails here; a new kind needs a row of its own
    // and a higher count.
    ASSERT_EQ(std::size(cases), 11u);
    for (const auto& c : cases) {
        AppError e(c.kind, "x");
        EXPECT_EQ(app_error_message(e), c.message);
        // Compared as text, so the order of the keys (code, then message) and the absence of
        // spaces are fixed too.
        EXPECT_EQ(app_error_to_json(e).dump(),
                  std::string("{\"code\":\"") + c.code + "\",\"message\":\"" + c.message + "\"}");
        EXPECT_EQ(app_error_debug(e), c.debug);
    }
}

TEST(AppErrorTest, IoErrorKeepsTheFileErrorAndItsText) {
    auto e = AppError::io(std::make_error_code(std::errc::no_such_file_or_directory), "/data/settings.json");
    EXPECT_EQ(e.kind(), ErrorKind::Io);
    EXPECT_EQ(e.io_code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(app_error_message(e), "File error: /data/settings.json: No such file or directory");
}

Result<int> parse_positive(int v) {
    if (v <= 0)
        return fail(AppError::invalid_input("must be positive"));
    return v;
}

Result<int> doubled(int v) {
    // On a failure TRY leaves doubled with the same error, so the multiplication sees positive
    // numbers only: 4 gives 8, while -1 never reaches it.
    int x = TRY(parse_positive(v));
    return x * 2;
}

TEST(AppErrorTest, TryPassesValuesAndReturnsErrors) {
    EXPECT_EQ(doubled(4).value(), 8);
    auto r = doubled(-1);
    ASSERT_FALSE(r);
    EXPECT_EQ(app_error_message(r.error()), "Invalid input: must be positive");
}

}  // namespace
}  // namespace veltra
