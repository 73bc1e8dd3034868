/*
 * Stores shared resources under ids counting up from 1 in a mutex-guarded map, and builds the
 * error texts the page sees for an unknown id or a resource of the wrong kind.
 */
#include "bridge/resource_table.h"

namespace tessary::shell {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  // The counter only grows, so an id closed earlier is never given to a new resource.
  const ResourceId rid = next_rid_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId rid) const {
  std::lock_guard lock(mutex_);
  auto found = resources_.find(rid);
  return found == resources_.end() ? nullptr : found->second;
}

Status ResourceTable::close(ResourceId rid) {
  std::shared_ptr<Resource> closing;
  {
    std::lock_guard lock(mutex_);
    auto found = resources_.find(rid);
    if (found == resources_.end()) return invalid(rid);
    // The pointer is moved out and the entry erased under the lock, then close() runs after the
    // lock is released, so a close that uses the table does not block on the same mutex. Another
    // holder of the shared_ptr keeps the object alive past its removal.
    closing = std::move(found->second);
    resources_.erase(found);
  }
  closing->close();
  return {};
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return resources_.size();
}

Error ResourceTable::invalid(ResourceId rid) {
  return Error{"resource id " + std::to_string(rid) + " is invalid"};
}

namespace {

std::string with_article(std::string_view noun) {
  // Only the first letter decides: "image" gets "an", "menu" and "tray item" get "a", and an empty
  // noun gets "a".
  const bool vowel = !noun.empty() && std::string_view("aeiou").find(noun.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(noun);
}

}  // namespace

Error ResourceTable::wrong_kind(ResourceId rid, std::string_view actual, std::string_view wanted) {
  return Error{"resource id " + std::to_string(rid) + " is " + with_article(actual) + ", not " +
               with_article(wanted)};
}

}  // namespace tessary::shell
