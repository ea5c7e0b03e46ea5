/*
 * Checks an inventory that lists items for as long as some handle to them exists. Tracking a value
 * returns a handle, copies of a handle share the item, and releasing the last one removes it from
 * the list. The inventory can also be reached from a handle, even after the object that created it
 * is gone.
 */
#include "tessera/common/live_inventory.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tessera::common {
namespace {

std::vector<std::string> listed(const LiveInventory<std::string>& inventory) {
  std::vector<std::string> names;
  for (const auto& item : inventory.list_live()) names.push_back(*item);
  return names;
}

TEST(LiveInventoryTest, AnItemIsListedUntilItsLastHandleIsReleased) {
  LiveInventory<std::string> inventory;
  std::optional<LiveInventory<std::string>::Tracked> a = inventory.track("a");
  // The copy is a second handle to the same item, not a second item, so the list below shows "a"
  // once.
  std::optional<LiveInventory<std::string>::Tracked> copy = *a;
  auto b = inventory.track("b");
  EXPECT_EQ(listed(inventory), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(a->same_item(*copy));
  EXPECT_FALSE(a->same_item(b));

  a.reset();  // one of two handles
  EXPECT_EQ(listed(inventory), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(inventory.num_live(), 2u);
  copy.reset();  // the last one
  EXPECT_EQ(listed(inventory), (std::vector<std::string>{"b"}));
  EXPECT_EQ(inventory.num_live(), 1u);
}

TEST(LiveInventoryTest, TheInventoryOutlivesItsOwnerWhileItemsLive) {
  std::optional<LiveInventory<std::string>::Tracked> kept;
  {
    LiveInventory<std::string> owner;
    kept = owner.track("kept");
    (void)owner.track("dropped at once");
  }
  // The owner was destroyed at the end of the block, so the kept handle is the only way back to
  // the inventory.
  LiveInventory<std::string> reached = kept->inventory();
  EXPECT_EQ(listed(reached), (std::vector<std::string>{"kept"}));
  auto more = reached.track("more");
  EXPECT_EQ(listed(reached), (std::vector<std::string>{"kept", "more"}));
  EXPECT_TRUE(more.inventory() == reached);
}

TEST(LiveInventoryTest, ManyReleasedItemsLeaveOnlyTheLiveOnesListed) {
  LiveInventory<std::string> inventory;
  auto keep = inventory.track("keep");
  // Each discarded handle is destroyed at the end of its statement, so no more than two items are
  // live at once.
  for (int i = 0; i < 1000; ++i) (void)inventory.track(std::to_string(i));
  EXPECT_EQ(listed(inventory), (std::vector<std::string>{"keep"}));
}

}  // namespace
}  // namespace tessera::common
