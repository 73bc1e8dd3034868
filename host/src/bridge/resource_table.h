// Objects the page creates and refers to by number (menus, images, menu-bar
// items): one table for every kind, so a resource id names exactly one object
// whatever its kind, and resources.close ends any of them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tessary::shell {

using ResourceId = std::uint64_t;

class Resource {
 public:
  virtual ~Resource() = default;
  // "menu", "image", "tray item": named in errors about the wrong kind.
  virtual std::string_view kind() const = 0;
  // Runs once when the resource leaves the table; what it holds outside the
  // process (a menu-bar item on the bus) goes away here.
  virtual void close() {}
};

class ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource);

  // The resource of kind T under `rid`, or the error the page sees:
  // "resource id N is invalid", or "resource id N is a menu, not an image".
  template <class T>
  Result<std::shared_ptr<T>> get(ResourceId rid) const {
    auto found = find(rid);
    if (!found) return invalid(rid);
    auto typed = std::dynamic_pointer_cast<T>(found);
    if (!typed) return wrong_kind(rid, found->kind(), T::kKind);
    return typed;
  }

  // Every resource of kind T with its id, in id order.
  template <class T>
  std::vector<std::pair<ResourceId, std::shared_ptr<T>>> all() const {
    std::vector<std::pair<ResourceId, std::shared_ptr<T>>> found;
    std::lock_guard lock(mutex_);
    for (const auto& [rid, resource] : resources_) {
      if (auto typed = std::dynamic_pointer_cast<T>(resource)) found.emplace_back(rid, typed);
    }
    return found;
  }

  // Removes the resource and runs its close(); the close runs outside the
  // table's lock, so it may use the table.
  Status close(ResourceId rid);

  std::size_t size() const;

  static Error invalid(ResourceId rid);

 private:
  std::shared_ptr<Resource> find(ResourceId rid) const;
  static Error wrong_kind(ResourceId rid, std::string_view actual, std::string_view wanted);

  mutable std::mutex mutex_;
  ResourceId next_rid_ = 1;
  std::map<ResourceId, std::shared_ptr<Resource>> resources_;
};

}  // namespace tessary::shell
