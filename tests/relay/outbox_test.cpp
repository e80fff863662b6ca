/*
 * Checks the Outbox, a queue in which a newer frame may take the place of an older one while
 * control messages all stay, in order. The tests push a mix of both kinds and drain the queue into
 * a short text such as "F1 Ca ", so one comparison covers content and order. Others follow the
 * byte count, the limit, the callbacks and the last written frame, which is kept until it is taken
 * or forgotten.
 */
#include <gtest/gtest.h>

#include "relay/outbox.hpp"

namespace zuva {
namespace {

OutMessage control(std::string text) { return {std::move(text), false}; }
OutMessage frame(std::string bytes) { return {std::move(bytes), true}; }

// Empties the box: F marks a frame and C a control message, each followed by its data and a space.
std::string drain(Outbox& box) {
  std::string order;
  while (auto m = box.pop()) order += (m->frame ? "F" : "C") + m->data + " ";
  return order;
}

TEST(Outbox, FrameAtTheTailIsReplacedByANewerOne) {
  Outbox box(1000, FramePolicy::latest_at_tail);
  box.push(frame("1"));
  box.push(frame("2"));
  box.push(frame("3"));
  EXPECT_EQ(drain(box), "F3 ");
}

// Under latest_at_tail only a frame at the very end can be replaced. Frame 1 has control a behind
// it when 2 arrives, so both stay; 3 then replaces 2, and 4 is appended after b.
TEST(Outbox, FrameBehindAControlMessageIsKept) {
  Outbox box(1000, FramePolicy::latest_at_tail);
  box.push(frame("1"));
  box.push(control("a"));
  box.push(frame("2"));
  box.push(frame("3"));
  box.push(control("b"));
  box.push(frame("4"));
  EXPECT_EQ(drain(box), "F1 Ca F3 Cb F4 ");
}

// Under newest_only an older frame goes wherever it stands: 2 removes 1 from in front of a, and 3
// removes 2 from between a and b.
TEST(Outbox, AwayViewerKeepsOnlyTheNewestFrameAfterEveryControl) {
  Outbox box(1000, FramePolicy::newest_only);
  box.push(frame("1"));
  box.push(control("a"));
  box.push(frame("2"));
  box.push(control("b"));
  box.push(frame("3"));
  EXPECT_EQ(drain(box), "Ca Cb F3 ");
}

TEST(Outbox, ControlMessagesAreNeverDroppedAndKeepTheirOrder) {
  Outbox box(1000, FramePolicy::latest_at_tail);
  for (char c = 'a'; c <= 'e'; ++c) box.push(control(std::string(1, c)));
  EXPECT_EQ(drain(box), "Ca Cb Cc Cd Ce ");
}

TEST(Outbox, ByteCountFollowsReplacementsAndPops) {
  Outbox box(1000, FramePolicy::latest_at_tail);
  box.push(frame(std::string(100, 'x')));
  box.push(frame(std::string(40, 'y')));
  // The replaced frame's 100 bytes are taken off again: 40, not 140.
  EXPECT_EQ(box.queued_bytes(), 40u);
  box.push(control(std::string(10, 'z')));
  EXPECT_EQ(box.queued_bytes(), 50u);
  box.pop();
  EXPECT_EQ(box.queued_bytes(), 10u);
  box.take_all();
  EXPECT_EQ(box.queued_bytes(), 0u);
}

TEST(Outbox, PassingTheLimitEmptiesItAndRefusesFromThenOn) {
  // The limit is built with allocation() from the same two messages, not as 60 + 40, so they fill
  // it exactly whatever allocation() counts for each.
  Outbox box(allocation(control(std::string(60, 'a'))) + allocation(control(std::string(40, 'b'))),
             FramePolicy::latest_at_tail);
  int overflows = 0;
  int pushes = 0;
  box.set_on_overflow([&](Overflow reason) {
    EXPECT_EQ(reason, Overflow::queue_limit);
    ++overflows;
  });
  box.set_on_push([&] { ++pushes; });
  box.push(control(std::string(60, 'a')));
  box.push(control(std::string(40, 'b')));  // exactly at the limit: still fine
  EXPECT_EQ(overflows, 0);
  EXPECT_EQ(pushes, 2);
  // One message too many: the queue is emptied, the overflow callback runs once and the push
  // callback does not. The later push of d is refused without another report.
  box.push(control("c"));
  EXPECT_EQ(overflows, 1);
  EXPECT_TRUE(box.overflowed());
  EXPECT_EQ(box.size(), 0u);
  box.push(control("d"));
  EXPECT_EQ(box.size(), 0u);
  EXPECT_EQ(overflows, 1);
  EXPECT_EQ(pushes, 2);
}

TEST(Outbox, EveryReplacedFrameIsReported) {
  for (const FramePolicy policy : {FramePolicy::latest_at_tail, FramePolicy::newest_only}) {
    Outbox box(1000, policy);
    int replaced = 0;
    box.set_on_frame_replaced([&] { ++replaced; });
    box.push(frame("1"));
    box.push(frame("2"));
    box.push(control("a"));
    box.push(frame("3"));
    // Frame 2 replaces 1 under both policies. Frame 3 finds control a at the tail, so it replaces
    // 2 only under newest_only: 2 reports against 1.
    EXPECT_EQ(replaced, policy == FramePolicy::newest_only ? 2 : 1);
    EXPECT_EQ(drain(box), policy == FramePolicy::newest_only ? "Ca F3 " : "F2 Ca F3 ");
  }
}

// The moved messages go through the replacement rule one by one, so frame 1 replaces the 0 that
// was already queued.
TEST(Outbox, PushAllAppliesTheSameRules) {
  Outbox box(1000, FramePolicy::latest_at_tail);
  box.push(frame("0"));
  std::deque<OutMessage> moved;
  moved.push_back(frame("1"));
  moved.push_back(control("a"));
  box.push_all(std::move(moved));
  EXPECT_EQ(drain(box), "F1 Ca ");
}

TEST(Outbox, KeepsTheNewestFrameWrittenUntilToldToForgetIt) {
  Outbox box(1000, FramePolicy::latest_at_tail);
  EXPECT_FALSE(box.take_last_frame());
  box.push(frame("1"));
  box.push(control("a"));
  box.push(frame("2"));
  box.sent(*box.pop());
  box.sent(*box.pop());  // a control message leaves the kept frame alone
  EXPECT_EQ(box.take_last_frame(), std::optional<std::string>("1"));
  EXPECT_FALSE(box.take_last_frame());  // taken once
  // Popping alone keeps nothing; the frame counts as written only once it is passed to sent().
  const auto in_flight = box.pop();
  EXPECT_FALSE(box.take_last_frame()) << "kept once written, not when handed out";
  box.sent(*in_flight);
  box.forget_last_frame();
  EXPECT_FALSE(box.take_last_frame());
  EXPECT_EQ(box.size(), 0u);
}

}  // namespace
}  // namespace zuva
