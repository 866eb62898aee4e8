#pragma once
// The one place that holds the managed process, and its stop.

#include <mutex>
#include <optional>
#include <string>

#include "process/process.h"

namespace helper {

struct ProcessSlot {
  // mutex guards entry. It is taken before the LogRing's lock whenever both
  // are held, and is held across a whole stop (the wait included) and across
  // a launch's stop, create and store.
  std::mutex mutex;
  std::optional<process::ManagedProcess> entry;  // guarded by mutex
};

// The slot of the service process, created empty on first use.
ProcessSlot& process_slot();

// Ends the process held in `slot`, if any, and empties the slot: takes the
// entry out, terminates the process and waits for its end, then releases its
// handles. The caller holds slot.mutex. Every failure is discarded.
void stop_entry_locked(ProcessSlot& slot) noexcept;

// Stops the managed process under the slot's lock. Always returns the empty
// text.
std::string stop_managed_process();

}  // namespace helper
