/*
 * Tries the bounds on open connections, in total and per address. A ConnectionPlace asks
 * ConnectionPlaces for room when it is built, keeps the answer in outcome() and refusal(), and
 * gives its room back when it is destroyed. The test therefore drives the counts by adding and
 * removing owners in one vector.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "relay/connection_places.hpp"

namespace zuva {
namespace {

using Outcome = ConnectionPlaces::Outcome;

TEST(ConnectionPlaces, BoundInAllAndPerAddressAndGivenBackByThePlace) {
  ConnectionPlaces places(3, 2);
  std::vector<std::unique_ptr<ConnectionPlace>> held;
  const auto take = [&](const char* address) {
    held.push_back(std::make_unique<ConnectionPlace>(places, address));
    return held.back()->outcome();
  };
  EXPECT_EQ(take("a"), Outcome::taken);
  EXPECT_EQ(take("a"), Outcome::taken);
  EXPECT_EQ(take("a"), Outcome::over_address);
  EXPECT_EQ(held.back()->refusal(), "2 connections from its address (limit 2)");
  EXPECT_EQ(take("b"), Outcome::taken);
  // Two places for a and one for b fill all 3, so c meets the total limit although its address
  // holds none.
  EXPECT_EQ(take("c"), Outcome::over_total);
  EXPECT_EQ(held.back()->refusal(), "3 connections open (limit 3)");
  EXPECT_EQ(places.in_use(), 3u);

  held.erase(held.begin());  // one of a's ends: a may come again, and refused places give nothing back
  held.pop_back();
  EXPECT_EQ(places.in_use(), 2u);
  EXPECT_EQ(places.from("a"), 1u);
  EXPECT_EQ(take("a"), Outcome::taken);
  EXPECT_EQ(held.back()->refusal(), "");
  held.clear();
  EXPECT_EQ(places.in_use(), 0u);
  EXPECT_EQ(places.from("a"), 0u);
}

}  // namespace
}  // namespace zuva
