/*
 * Tests the resource table that hands out numeric ids for page resources of several kinds, and the
 * menu and image resources kept in it. A typed get checks the stored resource's kind and reports a
 * mismatch by both kind names. Closing an id calls the resource's close and retires the id.
 * MenuResource edits its items by position or id, room_for enforces item limits per menu and
 * across all live menus, and rgba_image validates a pixel buffer before an image is made.
 */
#include "bridge/resource_table.h"

#include <gtest/gtest.h>

#include "page/page_resources.h"

namespace tessary::shell {
namespace {

// A minimal resource whose close() appends to a caller-owned vector, so the test can see that the
// table calls close. log_ is a reference, so the vector must outlive the resource.
struct Closing final : Resource {
  // This kind text is what the table's mismatch errors quote, as in "is a tray item, not an
  // image".
  static constexpr std::string_view kKind = "tray item";
  explicit Closing(std::vector<std::string>& log) : log_(log) {}
  std::string_view kind() const override { return kKind; }
  void close() override { log_.push_back("closed"); }
  std::vector<std::string>& log_;
};

TEST(ResourceTable, IdsAreUniqueAcrossKindsAndCloseAnyKind) {
  ResourceTable table;
  std::vector<std::string> log;
  const auto menu = table.add(std::make_shared<MenuResource>(std::vector<platform::MenuItem>{}));
  const auto image = table.add(std::make_shared<ImageResource>(std::make_shared<platform::RgbaImage>()));
  const auto tray = table.add(std::make_shared<Closing>(log));
  EXPECT_NE(menu, image);
  EXPECT_NE(image, tray);

  EXPECT_TRUE(table.get<MenuResource>(menu));
  // Asking for the wrong kind fails with both kinds named instead of handing back the resource.
  auto wrong = table.get<MenuResource>(image);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "resource id " + std::to_string(image) + " is an image, not a menu");
  EXPECT_EQ(table.get<ImageResource>(tray).error(),
            "resource id " + std::to_string(tray) + " is a tray item, not an image");
  EXPECT_EQ(table.all<Closing>().size(), 1u);

  // After a close, a second close or a get on the same id reports the id as invalid.
  ASSERT_TRUE(table.close(tray));
  EXPECT_EQ(log, std::vector<std::string>{"closed"});
  EXPECT_EQ(table.close(tray).error(), "resource id " + std::to_string(tray) + " is invalid");
  EXPECT_EQ(table.get<Closing>(tray).error(), "resource id " + std::to_string(tray) + " is invalid");
  EXPECT_TRUE(table.close(menu));
  // Only the image is left after the tray item and the menu are closed.
  EXPECT_EQ(table.size(), 1u);
  // Ids are never handed out twice, even after a close.
  EXPECT_GT(table.add(std::make_shared<Closing>(log)), tray);
}

// A menu item whose id and text are both the given string.
platform::MenuItem item(std::string id) {
  platform::MenuItem made;
  made.id = id;
  made.text = id;
  return made;
}

TEST(MenuResource, EditsByPositionAndId) {
  MenuResource menu({item("a"), item("b")});
  // Inserting at 1 places x and y between a and b. Position 5 is past the four items now present,
  // so it fails and the list is left unchanged.
  EXPECT_TRUE(menu.insert(1, {item("x"), item("y")}));
  EXPECT_FALSE(menu.insert(5, {item("z")}));
  menu.append({item("c")});
  const auto ids = [&menu] {
    std::string joined;
    for (const auto& entry : menu.items()) joined += entry.id;
    return joined;
  };
  EXPECT_EQ(ids(), "axybc");
  // remove_at hands back the removed item. Index 4 then fails because only a, y, b and c remain.
  EXPECT_EQ(menu.remove_at(1)->id, "x");
  EXPECT_FALSE(menu.remove_at(4));
  EXPECT_TRUE(menu.remove("b"));
  EXPECT_FALSE(menu.remove("b"));
  EXPECT_EQ(ids(), "ayc");
  // update runs the callback on the item found by id, and an unknown id gives a named error.
  EXPECT_TRUE(menu.update("y", [](platform::MenuItem& entry) -> Status {
    entry.text = "Why";
    return {};
  }));
  EXPECT_EQ(menu.find("y")->text, "Why");
  EXPECT_EQ(menu.update("q", [](platform::MenuItem&) -> Status { return {}; }).error(),
            "the menu has no item with id `q`");
}

TEST(MenuResource, ItemsAreBoundedPerMenuAndInAll) {
  auto items = [](std::size_t count) {
    platform::MenuItem item;
    item.id = "i";
    item.text = "I";
    return std::vector<platform::MenuItem>(count, item);
  };
  // A nullptr menu is counted as a new, empty menu, so exactly kMaxMenuItems fits and one more
  // does not.
  EXPECT_TRUE(MenuResource::room_for(nullptr, kMaxMenuItems));
  EXPECT_EQ(MenuResource::room_for(nullptr, kMaxMenuItems + 1).error(), "a menu holds at most 1000 items");
  EXPECT_EQ(MenuResource::room_for(nullptr, 100'000).error(), "a menu holds at most 1000 items");

  std::vector<std::unique_ptr<MenuResource>> menus;
  menus.push_back(std::make_unique<MenuResource>(items(kMaxMenuItems - 1)));
  // With 999 items in the menu, adding 1 reaches 1000 and fits, while adding 2 would make 1001.
  EXPECT_TRUE(MenuResource::room_for(menus[0].get(), 1));
  EXPECT_EQ(MenuResource::room_for(menus[0].get(), 2).error(), "a menu holds at most 1000 items");
  ASSERT_TRUE(menus[0]->insert(0, items(1)));
  EXPECT_FALSE(MenuResource::room_for(menus[0].get(), 1));

  while (menus.size() < kMaxMenuItemsInAll / kMaxMenuItems) menus.push_back(std::make_unique<MenuResource>(items(kMaxMenuItems)));
  // Ten full menus hold 10000 items in all, so even one item for a new menu is over the overall
  // limit.
  EXPECT_EQ(MenuResource::room_for(nullptr, 1).error(), "the menus hold at most 10000 items in all");
  // Room comes back as items and menus go.
  ASSERT_TRUE(menus[1]->remove_at(0));
  // Removing one item frees exactly one slot overall. Dropping a whole menu frees all of its
  // items.
  EXPECT_TRUE(MenuResource::room_for(nullptr, 1));
  EXPECT_FALSE(MenuResource::room_for(nullptr, 2));
  menus.pop_back();
  EXPECT_TRUE(MenuResource::room_for(nullptr, kMaxMenuItems));
}

// The buffer must hold width × height × 4 bytes: 1×2 pixels need 8, so 7 bytes are refused. A zero
// side is empty, and each side may be at most 1024.
TEST(RgbaImage, SizeAndLengthChecked) {
  EXPECT_TRUE(rgba_image(std::vector<std::uint8_t>(2 * 3 * 4), 2, 3));
  EXPECT_EQ(rgba_image(std::vector<std::uint8_t>(7), 1, 2).error(),
            "expected 8 RGBA bytes for 1×2 pixels, got 7");
  EXPECT_EQ(rgba_image({}, 0, 4).error(), "the image is empty");
  EXPECT_EQ(rgba_image({}, 1025, 1).error(), "the image is 1025×1 pixels, at most 1024 on each side");
}

}  // namespace
}  // namespace tessary::shell
