#include "service/hub/log_ring.h"

#include <utility>

namespace helper {

void LogRing::push(std::string line) {
  // Formed before locking: the lock covers only the move into the ring.
  line += '\n';
  std::lock_guard lock(mutex_);
  if (count_ < LOG_RING_CAPACITY) {
    slots_[(oldest_ + count_) % LOG_RING_CAPACITY] = std::move(line);
    ++count_;
  } else {
    // At capacity the newest entry takes the oldest one's slot; the old text
    // is released by the assignment.
    slots_[oldest_] = std::move(line);
    oldest_ = (oldest_ + 1) % LOG_RING_CAPACITY;
  }
}

std::vector<std::string> LogRing::snapshot() const {
  std::vector<std::string> out;
  out.reserve(LOG_RING_CAPACITY);
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < count_; ++i) out.push_back(slots_[(oldest_ + i) % LOG_RING_CAPACITY]);
  return out;
}

LogRing& log_ring() {
  // Created on first use; concurrent first uses wait for the one
  // initialisation. Never destroyed: detached output readers may still push
  // while the process exits.
  static LogRing* const ring = new LogRing;
  return *ring;
}

}  // namespace helper
