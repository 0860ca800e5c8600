/*
 * Takes one Admission through a fixed run of arrivals and departures, where each expectation rests
 * on what the earlier steps left waiting.
 */
#include "net/admission.h"

#include <gtest/gtest.h>

namespace pw::host::net {
namespace {

TEST(Admission, RefusesBeyondAnAddressesShareAndMakesRoomByClosingTheOldest) {
  Admission admission(2, 3);
  EXPECT_TRUE(admission.arrive(1, "a").admitted);
  EXPECT_TRUE(admission.arrive(2, "a").admitted);
  EXPECT_FALSE(admission.arrive(3, "a").admitted) << "a third from one address";
  auto full = admission.arrive(4, "b");
  EXPECT_TRUE(full.admitted);
  EXPECT_FALSE(full.close);
  // 1, 2 and 4 are waiting, the full three, so 1 has to go and address a keeps only 2.
  auto beyond = admission.arrive(5, "c");
  EXPECT_TRUE(beyond.admitted);
  EXPECT_EQ(beyond.close, 1u) << "the oldest makes room";
  auto again = admission.arrive(6, "a");
  EXPECT_TRUE(again.admitted) << "its address has one fewer now";
  EXPECT_EQ(again.close, 2u);
  admission.leave(4);  // logged in
  admission.leave(4);  // and later closed: counted once
  EXPECT_EQ(admission.waiting(), 2u);
  EXPECT_FALSE(admission.arrive(7, "x").close);
}

}  // namespace
}  // namespace pw::host::net
