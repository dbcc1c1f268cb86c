/*
 * Runs one blocking HTTP GET through libcurl. http_get fills a Transfer on its stack and hands its
 * address to both callbacks, which libcurl calls during curl_easy_perform on the same thread. Body
 * bytes of a 2xx answer go to the request's on_data as they arrive, and the cancelled flag is
 * polled alongside. Any HTTP status comes back as a value; an error means that the transfer itself
 * failed or was cancelled.
 */
#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

#include "sys/http_get.h"

namespace veltra::sys {

namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void curl_global() {
    // A function-local static is built once even when threads race here, so curl_global_init has
    // finished before the first easy handle is made.
    static CurlGlobal global;
}

struct Transfer {
    const HttpGet* request = nullptr;
    CURL* curl = nullptr;
};

long response_status(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::size_t write_chunk(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const long status = response_status(t.curl);
    if (status < 200 || status >= 300)
        return n;  // an error page: dropped, the status tells
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (t.request->on_data)
        t.request->on_data(std::string_view(data, n),
                           length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    // libcurl takes any count other than the one it passed as a write error and ends the transfer,
    // so dropped error pages must report n as well.
    return n;
}

int transfer_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancelled = static_cast<Transfer*>(user)->request->cancelled;
    // A nonzero answer makes curl_easy_perform return CURLE_ABORTED_BY_CALLBACK.
    return cancelled && cancelled->load() ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

Result<long> http_get(const HttpGet& request) {
    curl_global();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return fail(AppError::other("network request failed: could not start a transfer"));
    // libcurl keeps plain pointers to t and error_text, so both must stay in place until the
    // transfer is over.
    Transfer t{.request = &request, .curl = curl.get()};
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string agent = fmt::format("Veltra/{}", VELTRA_VERSION);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    // Zero sets no limit on the whole transfer; only the connect and stall limits then apply.
    if (request.timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // A transfer that stalls for 30 s ends.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_chunk);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, transfer_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    const CURLcode code = curl_easy_perform(c);
    const long status = response_status(c);
    if (code == CURLE_ABORTED_BY_CALLBACK && request.cancelled && request.cancelled->load())
        return fail(AppError::cancelled("the update transfer was cancelled"));
    // The buffer holds the more detailed text but may stay empty; the general text for the code
    // then stands in.
    if (code != CURLE_OK)
        return fail(AppError::other(fmt::format("network request failed: {}",
                                                error_text[0] ? error_text : curl_easy_strerror(code))));
    return status;
}

}  // namespace veltra::sys
