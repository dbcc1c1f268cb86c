/*
 * Holds the profiles, the running session and the history in memory, and writes the last two to
 * their files. A change is made under the matching mutex; the saver is then given that mutex and a
 * function that copies the data, so it must be called with the mutex free. Loading fills the
 * profiles and the history only: a session left in its file is read separately and handed to the
 * caller.
 */
#include "gaming/gaming_state.h"

#include "base/log.h"
#include "persistence/store.h"

namespace veltra::gaming {

namespace fs = std::filesystem;

namespace {

auto logger() {
    static auto l = log::get("veltra_lib::gaming");
    return l;
}

}  // namespace

GamingState::GamingState(fs::path data_folder, std::vector<GamingProfile> profiles,
                         std::vector<SessionSummary> history, persistence::StoreSaver::Write write_history,
                         persistence::StoreSaver::Write write_active)
    : m_profiles_path(data_folder / kProfilesFileName),
      m_profiles(std::move(profiles)),
      m_active_saver(data_folder / kActiveSessionFileName, std::move(write_active)),
      m_history(std::move(history)),
      m_history_saver(data_folder / kSessionsFileName, std::move(write_history)) {}

std::vector<GamingProfile> GamingState::clone_profiles() const {
    std::lock_guard lock(m_profiles_mutex);
    return m_profiles;
}

std::optional<ActiveSession> GamingState::active_session() const {
    std::lock_guard lock(m_active_mutex);
    return m_active.session;
}

void GamingState::save_active_session() {
    auto saved = m_active_saver.save_or_remove(
        m_active_mutex, [&] { return m_active.session; },
        [](const std::optional<ActiveSession>& session) -> std::optional<json::Json> {
            if (!session)
                return std::nullopt;
            return json::to_json(*session);
        });
    if (!saved)
        logger()->error("could not persist gaming session state: {}", app_error_message(saved.error()));
}

std::vector<SessionSummary> GamingState::history() const {
    std::lock_guard lock(m_history_mutex);
    return m_history;
}

void GamingState::append_history(SessionSummary summary) {
    {
        std::lock_guard lock(m_history_mutex);
        m_history.push_back(std::move(summary));
        // Drops the oldest from the front. At 101 entries one goes; if 130 were loaded from the
        // file, the first append makes 131 and removes 31.
        if (m_history.size() > kMaxHistory)
            m_history.erase(m_history.begin(), m_history.end() - static_cast<std::ptrdiff_t>(kMaxHistory));
    }
    // The block above has released the mutex, which is not recursive and is needed again here for
    // the copy.
    auto saved = m_history_saver.save(
        m_history_mutex, [&] { return m_history; },
        [](const std::vector<SessionSummary>& history) {
            json::Json list = json::Json::array();
            for (const auto& item : history)
                list.push_back(json::to_json(item));
            return list;
        });
    if (!saved)
        logger()->error("could not save session history: {}", app_error_message(saved.error()));
}

std::shared_ptr<GamingState> load_gaming_stores(const fs::path& data_folder) {
    auto profiles = load_gaming_profiles(data_folder / kProfilesFileName);
    auto history = persistence::load_json_store(data_folder / kSessionsFileName, json::read_session_history,
                                                std::vector<SessionSummary>{});
    return std::make_shared<GamingState>(data_folder, std::move(profiles), std::move(history));
}

std::optional<ActiveSession> take_left_over_session(const fs::path& active_path) {
    auto file = persistence::read_store_text(active_path);
    // Without text there is nothing to judge, so no file is removed.
    if (file.kind != persistence::StoreTextKind::Text)
        return std::nullopt;
    auto parsed = json::parse_strict(file.text);
    // Broken JSON and JSON of the wrong shape end in the same Result, so both are logged and
    // removed below. A file that reads well stays on disk.
    Result<ActiveSession> session =
        parsed ? json::read_active_session(*parsed) : Result<ActiveSession>(fail(parsed.error()));
    if (session)
        return std::move(*session);
    logger()->warn("Removed unreadable {}: {}", active_path.filename().string(),
                   app_error_message(session.error()));
    std::error_code ec;
    // With the error code a failed removal does not throw, and the caller still gets no session.
    fs::remove(active_path, ec);
    return std::nullopt;
}

}  // namespace veltra::gaming
