// The operations the popover page may call, bound to the window "main" and to
// locally served pages, and the address scope of the opener.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::shell {

inline constexpr std::string_view kPopoverWindow = "main";

class PermissionSet {
 public:
  PermissionSet(std::string window_label, std::set<std::string, std::less<>> operations)
      : window_label_(std::move(window_label)), operations_(std::move(operations)) {}

  bool allows(std::string_view operation, std::string_view window_label, bool local_page) const {
    return local_page && window_label == window_label_ && operations_.count(operation) > 0;
  }
  // Host commands need no entry, but the same window and page binding.
  bool binds(std::string_view window_label, bool local_page) const {
    return local_page && window_label == window_label_;
  }
  const std::set<std::string, std::less<>>& operations() const { return operations_; }

 private:
  std::string window_label_;
  std::set<std::string, std::less<>> operations_;
};

// The popover page's grant: 101 facility operations, window "main".
const PermissionSet& host_permission_set();

// Operations that exist but are granted to no page.
const std::vector<std::string_view>& refused_operations();

// "mailto:*", "tel:*", "http://*", "https://*".
bool opener_scope_allows(std::string_view url);

}  // namespace tessary::shell
