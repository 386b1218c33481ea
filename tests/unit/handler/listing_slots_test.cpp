#include "handler/listing_slots.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace quernix::handler {
namespace {

TEST(ListingSlots, AtMostTheLimitAreTakenAndEachIsGivenBackOnce) {
  ListingSlots slots(2);
  ListingSlots::Slot a = slots.try_take();
  ListingSlots::Slot b = slots.try_take();
  ListingSlots::Slot none = slots.try_take();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_FALSE(none);
  EXPECT_EQ(slots.taken(), 2u);

  ListingSlots::Slot moved = std::move(a);  // the slot goes with the move, not twice
  EXPECT_FALSE(a);
  EXPECT_EQ(slots.taken(), 2u);
  moved = ListingSlots::Slot();  // dropped by assignment
  EXPECT_EQ(slots.taken(), 1u);
  {
    ListingSlots::Slot again = slots.try_take();
    EXPECT_TRUE(again);
    EXPECT_EQ(slots.taken(), 2u);
  }
  EXPECT_EQ(slots.taken(), 1u);
  b = slots.try_take();  // the old one is given back as the new one is taken
  EXPECT_EQ(slots.taken(), 1u);
}

}  // namespace
}  // namespace quernix::handler
