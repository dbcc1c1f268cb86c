#include "platform/single_instance.h"

#include "base/log.h"

namespace veltra::platform {

namespace {

// Guards nothing yet: every start here runs as the first.
class UnguardedInstance final : public PrimaryInstance {
  public:
    void serve(std::function<std::string()>) override {}
};

}  // namespace

Result<InstanceClaim> claim_instance(const std::filesystem::path&, std::chrono::milliseconds) {
    log::get("veltra_lib::shell")
        ->warn("the single-instance guard of the data folder is not built for Windows yet");
    return InstanceClaim{.primary = std::make_unique<UnguardedInstance>(), .running_answer = {}};
}

}  // namespace veltra::platform
