#pragma once
// The most recent lines that managed processes wrote to standard error, for
// the `logs` route. One ring serves the whole service process.

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace helper {

inline constexpr std::size_t LOG_RING_CAPACITY = 100;

// A fixed circular buffer of at most LOG_RING_CAPACITY entries, oldest first.
// Each entry is one captured line followed by "\n". Its storage is part of
// the object and never reallocated; the only removal is the drop of the
// oldest entry by a push at capacity.
class LogRing {
 public:
  LogRing() = default;
  LogRing(const LogRing&) = delete;
  LogRing& operator=(const LogRing&) = delete;

  // Appends `line` + "\n" as the newest entry.
  void push(std::string line);
  // A copy of every entry, oldest first; the ring is left unchanged.
  std::vector<std::string> snapshot() const;

 private:
  // mutex_ guards slots_, oldest_ and count_; it is held for one push or one
  // snapshot and for nothing but moving and copying text.
  mutable std::mutex mutex_;
  std::array<std::string, LOG_RING_CAPACITY> slots_;
  std::size_t oldest_ = 0;  // index of the oldest entry in slots_
  std::size_t count_ = 0;   // entries held, 0..LOG_RING_CAPACITY
};

// The one ring of the service process, created empty on first use.
LogRing& log_ring();

}  // namespace helper
