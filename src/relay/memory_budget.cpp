/*
 * Frees queued memory by overflowing the largest outbox, then measuring again, until the total
 * fits or every outbox is empty.
 */
#include "relay/memory_budget.hpp"

#include "relay/outbox.hpp"

namespace zuva {

void MemoryBudget::enforce() {
  while (_in_use > _limit) {
    Outbox* largest = nullptr;
    for (Outbox* outbox : _outboxes) {
      if (largest == nullptr || outbox->allocated_bytes() > largest->allocated_bytes()) largest = outbox;
    }
    if (largest == nullptr || largest->allocated_bytes() == 0) return;
    largest->overflow(Overflow::memory_budget);
  }
}

}  // namespace zuva
