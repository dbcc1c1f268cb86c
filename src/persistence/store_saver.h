#pragma once

// One writer per store: a save copies the data under the store's data mutex and writes the
// copy under the save mutex. Readers wait only for the copy, never for a disk sync; saves
// never overlap, and the last file written holds the last copy taken.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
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
        return m_write(m_path, serialise(take_copy(data, copy)));
    }

    // The same for a store whose file is removed while it holds nothing: `serialise` answers
    // no JSON then.
    template <class Mutex, class Copy, class Serialise>
    Result<> save_or_remove(Mutex& data, Copy&& copy, Serialise&& serialise) {
        std::lock_guard save(m_save_mutex);
        const std::optional<json::Json> value = serialise(take_copy(data, copy));
        if (value)
            return m_write(m_path, *value);
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
        if (ec)
            return fail(AppError::io(ec, m_path.string()));
        return {};
    }

    // A change of `value`, which `data` guards: `change(T&) -> Result<bool>` runs on a copy
    // outside `data`; when it answers true the copy is written and only then put in place.
    // Readers so never wait for the disk and never see what a failed write lost; changes
    // never overlap, so none is lost either.
    template <class Mutex, class T, class Change, class Serialise>
    Result<bool> change(Mutex& data, T& value, Change&& change, Serialise&& serialise) {
        std::lock_guard save(m_save_mutex);
        T copy = take_copy(data, [&] { return value; });
        const bool changed = TRY(change(copy));
        if (!changed)
            return false;
        TRY(m_write(m_path, serialise(std::as_const(copy))));
        std::lock_guard lock(data);
        value = std::move(copy);
        return true;
    }

  private:
    template <class Mutex, class Copy>
    static auto take_copy(Mutex& data, Copy&& copy) {
        std::lock_guard lock(data);
        return copy();
    }

    std::filesystem::path m_path;
    Write m_write;
    std::mutex m_save_mutex;
};

// A store kept in memory and read from there: loaded from its file on first use (a missing
// or damaged file as `load` has it), changed through a StoreSaver.
template <class T>
class CachedStore {
  public:
    using Load = std::function<T(const std::filesystem::path&)>;
    using Serialise = std::function<json::Json(const T&)>;

    CachedStore(std::filesystem::path path, Load load, Serialise serialise,
                StoreSaver::Write write = save_json_store)
        : m_saver(std::move(path), std::move(write)),
          m_load(std::move(load)),
          m_serialise(std::move(serialise)) {}

    const std::filesystem::path& path() const { return m_saver.path(); }

    // `read(const T&)` under the data mutex: keep it short.
    template <class Read>
    decltype(auto) read(Read&& read) const {
        std::lock_guard lock(m_data_mutex);
        return std::forward<Read>(read)(loaded());
    }
    T copy() const {
        return read([](const T& value) { return value; });
    }

    // As StoreSaver::change.
    template <class Change>
    Result<bool> change(Change&& change) {
        {
            std::lock_guard lock(m_data_mutex);
            (void)loaded();
        }
        return m_saver.change(m_data_mutex, *m_value, std::forward<Change>(change), m_serialise);
    }

  private:
    // Called with the data mutex held.
    T& loaded() const {
        if (!m_value)
            m_value = m_load(m_saver.path());
        return *m_value;
    }

    StoreSaver m_saver;
    Load m_load;
    Serialise m_serialise;
    mutable std::mutex m_data_mutex;
    mutable std::optional<T> m_value;
};

}  // namespace veltra::persistence
