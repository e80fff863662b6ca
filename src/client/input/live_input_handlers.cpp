/*
 * Maps handler addresses to release functions for the whole process, with one mutex guarding every
 * access.
 */
#include "client/input/live_input_handlers.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace zuva {
namespace {

std::mutex g_mutex;

std::map<const void*, std::function<void()>>& live() {
  static std::map<const void*, std::function<void()>> handlers;
  return handlers;
}

}  // namespace

void join_live_input_handlers(const void* handler, std::function<void()> release) {
  std::lock_guard lock(g_mutex);
  live()[handler] = std::move(release);
}

void leave_live_input_handlers(const void* handler) {
  std::lock_guard lock(g_mutex);
  live().erase(handler);
}

void release_all_input_handlers() {
  std::lock_guard lock(g_mutex);
  // The lock stays held while these run, so a release function must not join or leave here itself.
  for (const auto& [handler, release] : live()) release();
}

}  // namespace zuva
