/*
 * Holds the page's menus and checks the images it makes. Each MenuResource guards its own items
 * with a mutex. A static atomic tallies the items held by all menus, so room_for() can enforce
 * both the per-menu limit and the overall limit before items are added.
 */
#include "page/page_resources.h"

#include <algorithm>

namespace tessary::shell {

// Every change to a menu's item count adjusts this tally: construction, insert and append add,
// while the two removals and destruction subtract.
std::atomic<std::size_t> MenuResource::held_ = 0;

MenuResource::MenuResource(std::vector<platform::MenuItem> items) : items_(std::move(items)) {
  held_ += items_.size();
}

MenuResource::~MenuResource() { held_ -= items_.size(); }

Status MenuResource::room_for(const MenuResource* menu, std::size_t more) {
  const std::size_t size = menu != nullptr ? menu->size() : 0;
  // Written as a subtraction so it cannot overflow. Example: a menu of 995 items with more = 10
  // gives 10 > 5, which fails.
  if (more > kMaxMenuItems - size) {
    return Error{"a menu holds at most " + std::to_string(kMaxMenuItems) + " items"};
  }
  // The min() clamps the tally, so a tally above the overall limit yields zero room instead of
  // wrapping around.
  if (more > kMaxMenuItemsInAll - std::min(held_.load(), kMaxMenuItemsInAll)) {
    return Error{"the menus hold at most " + std::to_string(kMaxMenuItemsInAll) + " items in all"};
  }
  return {};
}

std::vector<platform::MenuItem> MenuResource::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::size_t MenuResource::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

bool MenuResource::insert(std::size_t position, std::vector<platform::MenuItem> items) {
  std::lock_guard lock(mutex_);
  if (position > items_.size()) return false;
  held_ += items.size();
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position),
                std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  return true;
}

void MenuResource::append(std::vector<platform::MenuItem> items) {
  std::lock_guard lock(mutex_);
  held_ += items.size();
  for (auto& item : items) items_.push_back(std::move(item));
}

std::optional<platform::MenuItem> MenuResource::remove_at(std::size_t position) {
  std::lock_guard lock(mutex_);
  if (position >= items_.size()) return std::nullopt;
  platform::MenuItem removed = std::move(items_[position]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
  --held_;
  return removed;
}

std::optional<platform::MenuItem> MenuResource::find(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const auto& item : items_) {
    if (!item.separator && item.id == id) return item;
  }
  return std::nullopt;
}

// Separators never match an id, even an equal one; only the first matching item is erased.
bool MenuResource::remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (!it->separator && it->id == id) {
      items_.erase(it);
      --held_;
      return true;
    }
  }
  return false;
}

Error MenuResource::no_item(std::string_view id) {
  return Error{"the menu has no item with id `" + std::string(id) + "`"};
}

Result<std::shared_ptr<const platform::RgbaImage>> rgba_image(std::vector<std::uint8_t> rgba,
                                                              std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return Error{"the image is empty"};
  // Each side is capped before the product is formed, so width × height × 4 is at most 4,194,304
  // and the casts to 32 bits cannot lose bits.
  if (width > kMaxImageSide || height > kMaxImageSide) {
    return Error{"the image is " + std::to_string(width) + "×" + std::to_string(height) +
                 " pixels, at most " + std::to_string(kMaxImageSide) + " on each side"};
  }
  // Four bytes per pixel: a 2×3 image needs exactly 24 bytes.
  const std::uint64_t expected = width * height * 4;
  if (rgba.size() != expected) {
    return Error{"expected " + std::to_string(expected) + " RGBA bytes for " + std::to_string(width) +
                 "×" + std::to_string(height) + " pixels, got " + std::to_string(rgba.size())};
  }
  auto image = std::make_shared<platform::RgbaImage>();
  image->rgba = std::move(rgba);
  image->width = static_cast<std::uint32_t>(width);
  image->height = static_cast<std::uint32_t>(height);
  return std::shared_ptr<const platform::RgbaImage>(std::move(image));
}

}  // namespace tessary::shell
