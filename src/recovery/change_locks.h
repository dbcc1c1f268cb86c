#pragma once

// Changes of the system serialised per setting target: two changes of one value cannot
// interleave and lose each other's undo data, while a change of another value goes on (an
// undo that waits for the elevated helper holds up nobody but changes of what it undoes).

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "recovery/journal_records.h"
#include "sys/setting_types.h"

namespace veltra::recovery {

// What one change holds. Two keys that name one value are equal; two values that share a key
// are merely serialised.
using ChangeKey = std::string;

// Registry values by hive, key path and name (without regard to case), system parameters each
// on their own, and every power target under one key: a power setting is written to the plan
// that was active when it was read.
ChangeKey change_key(const sys::SettingTarget& target);
// The keys of items that each name a `target` (tweak settings, journal items).
template <class Items>
std::vector<ChangeKey> target_keys(const Items& items) {
    std::vector<ChangeKey> keys;
    keys.reserve(std::size(items));
    for (const auto& item : items)
        keys.push_back(change_key(item.target));
    return keys;
}
// The targets of a settings entry; an entry of another kind is its own key.
std::vector<ChangeKey> change_keys(const JournalEntry& entry);

class ChangeLocks {
  public:
    // Holds its keys until released or destroyed.
    class Hold {
      public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { release(); }

        void release();

      private:
        friend class ChangeLocks;
        Hold(ChangeLocks* locks, std::vector<ChangeKey> keys) : m_locks(locks), m_keys(std::move(keys)) {}

        ChangeLocks* m_locks = nullptr;
        std::vector<ChangeKey> m_keys;
    };

    // Waits until each key is free or held by this thread, then takes them all at once, so
    // two changes never hold half of each other's keys. A thread that holds keys asks again
    // only for keys among them (a batch, then each change in it).
    Hold hold(std::vector<ChangeKey> keys);

  private:
    void release(const std::vector<ChangeKey>& keys);

    struct Owner {
        std::thread::id thread;
        std::size_t count = 0;
    };

    std::mutex m_mutex;
    std::condition_variable m_released;
    std::map<ChangeKey, Owner, std::less<>> m_held;
};

}  // namespace veltra::recovery
