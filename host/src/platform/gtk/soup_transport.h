// HTTP for the update facility through libsoup, and the administrator-rights
// runner (pkexec) for installs into folders the user may not write.
#pragma once

#include "update/update_install.h"
#include "update/updater.h"

namespace tessary::platform::gtk {

class SoupTransport final : public update::HttpTransport {
 public:
  // Each call makes its own session on the calling (worker) thread.
  Status get(const update::HttpRequest& request,
             const std::function<bool(const update::HttpResponseHead&)>& on_head,
             const std::function<bool(std::span<const std::uint8_t>)>& on_chunk) override;
};

// Runs argv through pkexec, which asks the user for an administrator's
// password; answers the command's exit status.
Result<int> run_with_administrator_rights(const std::vector<std::string>& argv);

}  // namespace tessary::platform::gtk
