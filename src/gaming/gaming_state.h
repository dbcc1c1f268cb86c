#pragma once

// The shared state of game sessions: the profiles, the running session and the history of
// finished ones, each behind its own mutex; no two of them are ever held together.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gaming/profiles.h"
#include "gaming/session_records.h"
#include "persistence/store_saver.h"

namespace veltra::gaming {

inline constexpr std::string_view kSessionsFileName = "gaming-sessions.json";
inline constexpr std::string_view kActiveSessionFileName = "gaming-active-session.json";
inline constexpr std::size_t kMaxHistory = 100;

// What the active-session mutex guards: the session and what the watch remembers about the
// game runs it must not start a session for on its own.
struct ActiveSlot {
    std::optional<ActiveSession> session;
    // Per game (exe name): when the user last ended its session, in Unix seconds. A run that
    // had started by then is not given a new session automatically.
    std::map<std::string, std::uint64_t, std::less<>> ended_by_user;
    // (profile id, game run) pairs whose automatic start failed: tried once per run.
    std::set<std::pair<std::string, ProcessInstance>> failed_auto_starts;
};

class GamingState {
  public:
    GamingState(std::filesystem::path data_folder, std::vector<GamingProfile> profiles,
                std::vector<SessionSummary> history,
                persistence::StoreSaver::Write write_history = persistence::save_json_store,
                persistence::StoreSaver::Write write_active = persistence::save_json_store);
    GamingState(const GamingState&) = delete;
    GamingState& operator=(const GamingState&) = delete;

    const std::filesystem::path& profiles_path() const { return m_profiles_path; }
    const std::filesystem::path& history_path() const { return m_history_saver.path(); }
    const std::filesystem::path& active_path() const { return m_active_saver.path(); }

    std::vector<GamingProfile> clone_profiles() const;
    // Runs `body` on the profile list under its mutex (a change and its save).
    template <class F>
    decltype(auto) with_profiles(F&& body) {
        std::lock_guard lock(m_profiles_mutex);
        return std::forward<F>(body)(m_profiles);
    }

    // A copy of the running session; its samples are shared, not copied.
    std::optional<ActiveSession> active_session() const;
    // Runs `body` on the active slot under its mutex. `body` must not block for long: no
    // system change, no disk write, no other lock of this state.
    template <class F>
    decltype(auto) with_active(F&& body) {
        std::lock_guard lock(m_active_mutex);
        return std::forward<F>(body)(m_active);
    }
    // Writes a copy of the running session to the active-session file outside the mutex, or
    // removes the file when there is none; called after each change that a restart after a
    // crash must see. Failures are logged only.
    void save_active_session();

    std::vector<SessionSummary> history() const;
    // Appends and keeps the newest kMaxHistory under the history mutex, then writes a copy of
    // the history file outside it; a failed write is logged and the summary stays in memory.
    void append_history(SessionSummary summary);

  private:
    std::filesystem::path m_profiles_path;
    mutable std::mutex m_profiles_mutex;
    std::vector<GamingProfile> m_profiles;
    mutable std::mutex m_active_mutex;
    ActiveSlot m_active;
    persistence::StoreSaver m_active_saver;
    mutable std::mutex m_history_mutex;
    std::vector<SessionSummary> m_history;
    persistence::StoreSaver m_history_saver;
};

// The profiles and the history from the data folder; no session is active. Never fails.
std::shared_ptr<GamingState> load_gaming_stores(const std::filesystem::path& data_folder);

// The session left in the active-session file, or nothing. A file that cannot be read as a
// session is removed.
std::optional<ActiveSession> take_left_over_session(const std::filesystem::path& active_path);

}  // namespace veltra::gaming
