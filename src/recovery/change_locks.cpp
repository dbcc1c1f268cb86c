#include "recovery/change_locks.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"

namespace veltra::recovery {

ChangeKey change_key(const sys::SettingTarget& target) {
    if (const auto* t = std::get_if<sys::RegistryTarget>(&target))
        return fmt::format("registry {}\n{}\n{}", static_cast<int>(t->hive), ascii_lowered(t->path),
                           ascii_lowered(t->name));
    if (const auto* t = std::get_if<sys::SpiTarget>(&target))
        return fmt::format("spi {}", static_cast<int>(t->setting));
    return "power";
}

std::vector<ChangeKey> change_keys(const JournalEntry& entry) {
    const auto* settings = std::get_if<SettingsChange>(&entry.change);
    if (!settings)
        return {fmt::format("entry {}", entry.id)};
    return target_keys(settings->items);
}

ChangeLocks::Hold::Hold(Hold&& other) noexcept
    : m_locks(std::exchange(other.m_locks, nullptr)), m_keys(std::move(other.m_keys)) {}

ChangeLocks::Hold& ChangeLocks::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        release();
        m_locks = std::exchange(other.m_locks, nullptr);
        m_keys = std::move(other.m_keys);
    }
    return *this;
}

void ChangeLocks::Hold::release() {
    if (auto* locks = std::exchange(m_locks, nullptr))
        locks->release(m_keys);
    m_keys.clear();
}

ChangeLocks::Hold ChangeLocks::hold(std::vector<ChangeKey> keys) {
    std::ranges::sort(keys);
    const auto [first, last] = std::ranges::unique(keys);
    keys.erase(first, last);
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(m_mutex);
    m_released.wait(lock, [&] {
        return std::ranges::all_of(keys, [&](const ChangeKey& key) {
            const auto it = m_held.find(key);
            return it == m_held.end() || it->second.thread == me;
        });
    });
    for (const auto& key : keys) {
        auto& owner = m_held[key];
        owner.thread = me;
        ++owner.count;
    }
    return Hold(this, std::move(keys));
}

void ChangeLocks::release(const std::vector<ChangeKey>& keys) {
    {
        std::lock_guard lock(m_mutex);
        for (const auto& key : keys) {
            const auto it = m_held.find(key);
            if (it != m_held.end() && --it->second.count == 0)
                m_held.erase(it);
        }
    }
    m_released.notify_all();
}

}  // namespace veltra::recovery
