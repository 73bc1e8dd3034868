// The toolkit-free resources the page makes: menus (item lists it edits and
// pops up) and images (decoded pixels for menu and menu-bar icons).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/resource_table.h"
#include "platform/platform.h"

namespace tessary::shell {

// A menu is laid out whole on the interface thread when it pops up: its
// size, and what all menus hold together, are bounded.
constexpr std::size_t kMaxMenuItems = 1000;
constexpr std::size_t kMaxMenuItemsInAll = 10000;

class MenuResource final : public Resource {
 public:
  static constexpr std::string_view kKind = "menu";
  explicit MenuResource(std::vector<platform::MenuItem> items);
  ~MenuResource() override;
  MenuResource(const MenuResource&) = delete;
  MenuResource& operator=(const MenuResource&) = delete;
  std::string_view kind() const override { return kKind; }

  // Whether `more` items fit into `menu` (a new menu when null) within both limits.
  static Status room_for(const MenuResource* menu, std::size_t more);

  std::vector<platform::MenuItem> items() const;
  std::size_t size() const;
  // Inserts before `position` (0 = first, size() = last); false when out of range.
  bool insert(std::size_t position, std::vector<platform::MenuItem> items);
  void append(std::vector<platform::MenuItem> items);
  // The removed item, or none when out of range.
  std::optional<platform::MenuItem> remove_at(std::size_t position);
  // The first item with that id (separators have none).
  std::optional<platform::MenuItem> find(std::string_view id) const;
  bool remove(std::string_view id);
  // Changes the first item with that id through `change` (which answers a
  // Status); fails with no_item() when there is no such item.
  template <class F>
  Status update(std::string_view id, F change) {
    std::lock_guard lock(mutex_);
    for (auto& item : items_) {
      if (!item.separator && item.id == id) return change(item);
    }
    return no_item(id);
  }
  static Error no_item(std::string_view id);

 private:
  mutable std::mutex mutex_;
  std::vector<platform::MenuItem> items_;
  // Items held by all menus together.
  static std::atomic<std::size_t> held_;
};

class ImageResource final : public Resource {
 public:
  static constexpr std::string_view kKind = "image";
  explicit ImageResource(std::shared_ptr<const platform::RgbaImage> image) : image_(std::move(image)) {}
  std::string_view kind() const override { return kKind; }
  const std::shared_ptr<const platform::RgbaImage>& image() const { return image_; }

 private:
  std::shared_ptr<const platform::RgbaImage> image_;  // never changes once made
};

// Images larger than this on either side are refused: menu and menu-bar icons
// need far less, and the pixels travel to the page as JSON.
constexpr std::uint32_t kMaxImageSide = 1024;

// An image from raw RGBA bytes, checked for size and length.
Result<std::shared_ptr<const platform::RgbaImage>> rgba_image(std::vector<std::uint8_t> rgba,
                                                              std::uint64_t width, std::uint64_t height);

}  // namespace tessary::shell
