/*
 * Drives Outbox directly, alone and with a MemoryBudget shared between queues, without a relay
 * process. The tests push messages of known size and compare the bytes charged with allocation()
 * of an equal message. When a push takes the total past the budget, the queue holding the most
 * gives up its whole charge and hears of it through its overflow callback, whichever queue pushed.
 * Pops, moves between queues and destruction hand their bytes back.
 */
#include <gtest/gtest.h>

#include <memory>

#include "relay/memory_budget.hpp"
#include "relay/outbox.hpp"

namespace zuva {
namespace {

// 2^40 bytes, far above anything pushed here, so a queue's own limit cannot be what overflows.
constexpr std::size_t NO_QUEUE_LIMIT = std::size_t(1) << 40;

OutMessage control(std::size_t size) { return {std::string(size, 'x'), false}; }

TEST(OutboxAllocation, SmallMessagesCostMoreThanTheirBytes) {
  // A flood of tiny answers must be bounded by what it takes, not by its payload.
  Outbox box(NO_QUEUE_LIMIT, FramePolicy::latest_at_tail);
  for (int i = 0; i < 1000; ++i) box.push(control(20));
  EXPECT_EQ(box.queued_bytes(), 20'000u);
  EXPECT_GE(box.allocated_bytes(), 1000 * (20 + sizeof(OutMessage)));
  box.pop();
  EXPECT_EQ(box.allocated_bytes(), 999 * allocation(control(20)));
}

struct Watched {
  std::unique_ptr<Outbox> box;
  std::optional<Overflow> overflowed;
};

// Setting the callbacks is left to the caller, since they capture its own Watched variable by
// reference.
Watched watched(MemoryBudget& budget) {
  Watched w{std::make_unique<Outbox>(NO_QUEUE_LIMIT, FramePolicy::latest_at_tail, &budget), std::nullopt};
  return w;
}

TEST(MemoryBudget, TheQueueHoldingTheMostLosesNotTheOneThatPushedLast) {
  const std::size_t unit = allocation(control(1000));
  MemoryBudget budget(10 * unit);
  Watched big = watched(budget);
  Watched small = watched(budget);
  big.box->set_on_overflow([&](Overflow reason) { big.overflowed = reason; });
  small.box->set_on_overflow([&](Overflow reason) { small.overflowed = reason; });
  for (int i = 0; i < 8; ++i) big.box->push(control(1000));
  for (int i = 0; i < 2; ++i) small.box->push(control(1000));
  EXPECT_EQ(budget.in_use(), 10 * unit);  // at the budget: still fine
  EXPECT_FALSE(big.overflowed);

  // Eleven units against a budget of ten: big holds 8 and small 3, so big loses its 8 and small's
  // 3 remain, the new push included.
  small.box->push(control(1000));
  EXPECT_EQ(big.overflowed, Overflow::memory_budget);
  EXPECT_FALSE(small.overflowed);
  EXPECT_EQ(small.box->size(), 3u);
  EXPECT_EQ(budget.in_use(), 3 * unit);
}

TEST(MemoryBudget, AQueueThatIsTheLargestLosesItsOwnPush) {
  const std::size_t unit = allocation(control(1000));
  MemoryBudget budget(4 * unit);
  Watched only = watched(budget);
  int pushes = 0;
  only.box->set_on_push([&] { ++pushes; });
  only.box->set_on_overflow([&](Overflow reason) { only.overflowed = reason; });
  // The fifth push needs 5 units of 4. The push callback runs for the first four only, and the
  // queue ends up holding nothing.
  for (int i = 0; i < 5; ++i) only.box->push(control(1000));
  EXPECT_EQ(only.overflowed, Overflow::memory_budget);
  EXPECT_EQ(pushes, 4);
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(MemoryBudget, PopsTakesAndEndsGiveTheMemoryBack) {
  MemoryBudget budget(1 << 20);
  auto box = std::make_unique<Outbox>(NO_QUEUE_LIMIT, FramePolicy::newest_only, &budget);
  box->push(control(100));
  box->push({std::string(500, 'f'), true});
  box->push({std::string(300, 'g'), true});  // replaces the other frame
  EXPECT_EQ(budget.in_use(), box->allocated_bytes());
  box->pop();
  EXPECT_EQ(budget.in_use(), box->allocated_bytes());
  Outbox other(NO_QUEUE_LIMIT, FramePolicy::latest_at_tail, &budget);
  // The remaining frame's charge moves with it: counted once, under other.
  other.push_all(box->take_all());
  EXPECT_EQ(box->allocated_bytes(), 0u);
  EXPECT_EQ(budget.in_use(), other.allocated_bytes());
  box.reset();
  EXPECT_EQ(budget.queues(), 1u);
  other.push(control(10));
  EXPECT_GT(budget.in_use(), 0u);
}

}  // namespace
}  // namespace zuva
