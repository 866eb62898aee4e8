#include "service/hub/process_slot.h"

#include <utility>

namespace helper {

ProcessSlot& process_slot() {
  // Created on first use; concurrent first uses wait for the one
  // initialisation. Never destroyed: a stop may run while the process exits.
  static ProcessSlot* const slot = new ProcessSlot;
  return *slot;
}

void stop_entry_locked(ProcessSlot& slot) noexcept {
  // The slot is empty from the moment the entry is taken out.
  std::optional<process::ManagedProcess> entry = std::exchange(slot.entry, std::nullopt);
  if (!entry) return;
  process::terminate_and_wait(*entry);
  entry->release();
}

std::string stop_managed_process() {
  ProcessSlot& slot = process_slot();
  std::lock_guard lock(slot.mutex);
  stop_entry_locked(slot);
  return {};
}

}  // namespace helper
