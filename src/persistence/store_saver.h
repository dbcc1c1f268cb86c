#pragma once

// One writer per store: a save copies the data under the store's data mutex and writes the
// copy under the save mutex. Readers wait only for the copy, never for a disk sync; saves
// never overlap, and the last file written holds the last copy taken.

#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "persistence/store.h"

namespace veltra::persistence {

class StoreSaver {
  public:
    // Writes one whole store file; tests put a slow or failing disk here.
    using Write = std::function<Result<>(const std::filesystem::path&, const json::Json&)>;

    explicit StoreSaver(std::filesystem::path path, Write write = save_json_store)
        : m_path(std::move(path)), m_write(std::move(write)) {}

    const std::filesystem::path& path() const { return m_path; }

    // `copy` runs under `data`; what it answers is turned into JSON by `serialise` and
    // written once `data` is free again.
    template <class Mutex, class Copy, class Serialise>
    Result<> save(Mutex& data, Copy&& copy, Serialise&& serialise) {
        std::lock_guard save(m_save_mutex);
        auto snapshot = [&] {
            std::lock_guard lock(data);
            return copy();
        }();
        return m_write(m_path, serialise(snapshot));
    }

  private:
    std::filesystem::path m_path;
    Write m_write;
    std::mutex m_save_mutex;
};

}  // namespace veltra::persistence
