// One memory budget over every outgoing queue of the relay, live connections' and those held for
// away clients alike. Queues charge what their messages really take (see Outbox). When a charge
// passes the budget, the queue holding the most is overflowed: the client that reads nothing, or
// the one a flood is aimed at, loses its connection, not whoever happened to receive next.
// io_context thread only; every entered Outbox must leave before the budget is destroyed.
#pragma once

#include <cstddef>
#include <unordered_set>

namespace zuva {

class Outbox;

class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t limit_bytes) : _limit(limit_bytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  void enter(Outbox& outbox) { _outboxes.insert(&outbox); }
  void leave(Outbox& outbox) { _outboxes.erase(&outbox); }
  void charge(std::size_t bytes) { _in_use += bytes; }
  void release(std::size_t bytes) { _in_use -= bytes; }
  // While over the budget, overflows the queue holding the most (the one that charged last included).
  void enforce();

  std::size_t in_use() const { return _in_use; }
  std::size_t limit() const { return _limit; }
  std::size_t queues() const { return _outboxes.size(); }

 private:
  std::size_t _limit;
  std::size_t _in_use = 0;
  std::unordered_set<Outbox*> _outboxes;
};

}  // namespace zuva
