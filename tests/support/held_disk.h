#pragma once

// A store write that waits until the test lets it go (or 10 s pass), for tests of what may
// go on while a save is out on the disk.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "persistence/store.h"
#include "persistence/store_saver.h"

namespace veltra::test {

// A disk whose writes wait until the test lets them go (or 10 s pass).
struct HeldDisk {
    std::mutex mutex;
    std::condition_variable changed;
    int writing = 0;
    bool released = false;

    persistence::StoreSaver::Write write() {
        return [this](const std::filesystem::path& path, const json::Json& value) -> Result<> {
            {
                std::unique_lock lock(mutex);
                ++writing;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
            }
            return persistence::save_json_store(path, value);
        };
    }
    bool wait_for_writer() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return writing > 0; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// Lets a held disk go when a test ends early, after its waiting futures were declared.
struct ReleaseAtExit {
    HeldDisk& disk;
    ~ReleaseAtExit() { disk.release(); }
};

}  // namespace veltra::test
