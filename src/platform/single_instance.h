#pragma once

// The single-instance guard of one data folder, in every mode. The first start holds it; a
// later start on the same folder asks the first one what to tell its user (a fresh one-time
// address, or that the window came forward) over a channel that only the same user can use,
// prints that and ends.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace veltra::platform {

class PrimaryInstance {
  public:
    virtual ~PrimaryInstance() = default;
    // From now on each later start is answered with the text `answer` gives, called on a
    // thread of the guard's own. Call once.
    virtual void serve(std::function<std::string()> answer) = 0;
};

struct InstanceClaim {
    // Set: this is the first start, and holds the guard while this lives.
    std::unique_ptr<PrimaryInstance> primary;
    // Otherwise: the running instance's answer.
    std::string running_answer;
};

// `answer_patience`: how long a later start waits for the running one's answer.
Result<InstanceClaim> claim_instance(const std::filesystem::path& data_folder,
                                     std::chrono::milliseconds answer_patience = std::chrono::seconds(10));

}  // namespace veltra::platform
