#pragma once

// Undoing journalled changes: one entry, the kind-specific undo of a change, all active
// entries of a group, and every active entry. An undo never overwrites what somebody else
// changed after the system did.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "recovery/journal.h"
#include "recovery/journal_records.h"
#include "sys/system_access.h"

namespace veltra::recovery {

struct RevertOutcome {
    std::string entry_id;
    std::string description;
    JournalStatus status = JournalStatus::Reverted;
    std::string message;
    bool operator==(const RevertOutcome&) const = default;
};

// For a failed revert the outcome holds the entry's id and description, status `applied` (the
// entry is unchanged) and the error's text as message.
struct GroupRevertItem {
    bool failed = false;
    RevertOutcome outcome;
    bool operator==(const GroupRevertItem&) const = default;
};

struct RestoreAllResult {
    std::vector<RevertOutcome> reverted;
    std::vector<RevertOutcome> failed;
    bool operator==(const RestoreAllResult&) const = default;
};

// What an undo did: the status to store and its message.
struct UndoResult {
    JournalStatus status = JournalStatus::Reverted;
    std::string message;
    bool operator==(const UndoResult&) const = default;
};

// The undo of the kinds that need process access, the startup manager or the elevated
// helper, by change kind. Each module registers the kinds it owns; a kind nobody registered
// answers Unsupported. Settings are undone by `undo_change` itself.
class UndoHandlers {
  public:
    template <class C>
    using Handler = std::function<Result<UndoResult>(const JournalEntry&, const C&)>;

    UndoHandlers();

    // Replaces the handler of kind `C`.
    template <class C>
    void register_handler(Handler<C> handler) {
        static_assert(!std::is_same_v<C, SettingsChange>, "settings are undone by undo_change");
        m_handlers[change_index<C>()] = [handler = std::move(handler)](const JournalEntry& entry,
                                                                       const Change& change) {
            return handler(entry, std::get<C>(change));
        };
    }

    Result<UndoResult> undo(const JournalEntry& entry) const;

  private:
    template <class C, class... Kinds>
    static constexpr std::size_t index_in(const std::variant<Kinds...>*) {
        std::size_t index = 0;
        ((std::is_same_v<C, Kinds> || (++index, false)) || ...);
        return index;
    }
    template <class C>
    static constexpr std::size_t change_index() {
        constexpr std::size_t index = index_in<C>(static_cast<const Change*>(nullptr));
        static_assert(index < std::variant_size_v<Change>, "not a change kind");
        return index;
    }

    std::array<std::function<Result<UndoResult>(const JournalEntry&, const Change&)>,
               std::variant_size_v<Change>>
        m_handlers;
};

// Handlers that answer Unsupported for every kind.
const UndoHandlers& default_undo_handlers();

// What reverting needs: the journal, the system-settings access and the other kinds' undo.
struct RevertContext {
    RecoveryJournal& journal;
    const sys::SystemAccess& system;
    const UndoHandlers& handlers = default_undo_handlers();
};

// Undoes the change of `entry` without touching its status. Settings items are handled last
// to first; a value is put back only where it still holds what was written.
Result<UndoResult> undo_change(const RevertContext& context, const JournalEntry& entry);

// Reverts one applied entry and stores the result. An undo error leaves the entry applied.
Result<RevertOutcome> revert_entry(const RevertContext& context, std::string_view entry_id);

// Reverts the applied entries of a group, newest first; every entry is tried. Each entry is
// held on its own; one that another undo settled meanwhile is left out.
std::vector<GroupRevertItem> revert_group(const RevertContext& context, std::string_view group_id);

// Reverts every applied entry, newest first, sorting the results into the two lists; held and
// left out entry by entry as revert_group.
RestoreAllResult restore_all(const RevertContext& context);

}  // namespace veltra::recovery

namespace veltra::json {

// {entryId, description, status, message}
Json to_json(const recovery::RevertOutcome& outcome);
// {reverted, failed}
Json to_json(const recovery::RestoreAllResult& result);

}  // namespace veltra::json
