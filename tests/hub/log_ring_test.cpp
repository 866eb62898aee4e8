/*
 * Tests LogRing, the bounded store of log lines: push stores a line plus one line feed and drops
 * the oldest entry once LOG_RING_CAPACITY entries are held, and snapshot copies the entries oldest
 * first. The global operator new is replaced so allocations of one thread can be counted, which
 * lets a test show that pushes at capacity reuse the ring's storage. Further tests cover pushes
 * from several threads and the single ring returned by log_ring().
 */
#include "service/hub/log_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// Allocations made by the current thread while counting is on. The ring's
// storage must never be reallocated, so a push at capacity of a line that
// already has room for its "\n" allocates nothing at all.
thread_local bool counting_allocations = false;
// Both flags are thread_local, so only allocations of the thread that switched counting on are
// counted.
thread_local int allocations = 0;

}  // namespace

// Not inlined, so the compiler never pairs this new with a bare free().
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (counting_allocations) ++allocations;
  // A zero-size request asks malloc for one byte, and a null result throws std::bad_alloc as
  // operator new must.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both delete forms release with free to pair with the malloc above; the sized form ignores its
// size.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace helper {
namespace {

// Builds "first\n" through "last\n"; when first is past last, as 1..0 for zero pushes, the result
// is empty.
std::vector<std::string> numbered_entries(int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back(std::to_string(i) + "\n");
  return out;
}

TEST(LogRing, KeepsTheNewestHundredEntriesOldestFirst) {
  const struct {
    int pushes;
    int first_kept;
  } cases[] = {{0, 1}, {1, 1}, {100, 1}, {101, 2}, {250, 151}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pushes);
    LogRing ring;
    for (int i = 1; i <= c.pushes; ++i) ring.push(std::to_string(i));
    EXPECT_EQ(ring.snapshot(), numbered_entries(c.first_kept, c.pushes));
  }
}

TEST(LogRing, EntryIsTheLineAndOneLineFeedWhateverItHolds) {
  LogRing ring;
  const std::string with_nul("a\0b", 3);
  // Exactly one line feed is added whatever the line holds: a trailing "\r" stays, an embedded NUL
  // is kept, and a line already ending in "\n" gets a second one.
  for (const std::string& line : {std::string(), std::string("x\r"), with_nul, std::string("tail\n")}) ring.push(line);
  EXPECT_EQ(ring.snapshot(), (std::vector<std::string>{"\n", "x\r\n", std::string("a\0b\n", 4), "tail\n\n"}));
}

TEST(LogRing, SnapshotLeavesTheRingUnchanged) {
  LogRing ring;
  EXPECT_TRUE(ring.snapshot().empty());
  ring.push("one");
  ring.push("two");
  const auto first = ring.snapshot();
  EXPECT_EQ(first, ring.snapshot());
  ring.push("three");
  EXPECT_EQ(ring.snapshot(), (std::vector<std::string>{"one\n", "two\n", "three\n"}));
}

TEST(LogRing, PushesAtCapacityReuseTheStorage) {
  LogRing ring;
  // Filling the ring first makes every later push replace an entry rather than grow the storage.
  for (std::size_t i = 0; i < LOG_RING_CAPACITY; ++i) ring.push("filler");
  // Lines with room for their "\n", so only the ring itself could allocate.
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 3 * LOG_RING_CAPACITY; ++i) {
    lines.push_back(std::string(100, 'x') + std::to_string(i));
    // Reserving 200 leaves room for the appended "\n", so the moved string itself never needs a
    // new buffer.
    lines.back().reserve(200);
  }
  counting_allocations = true;
  allocations = 0;
  // Three full rounds make each slot be replaced three times while counting is on.
  for (std::string& line : lines) ring.push(std::move(line));
  counting_allocations = false;
  EXPECT_EQ(allocations, 0);
  const auto entries = ring.snapshot();
  ASSERT_EQ(entries.size(), LOG_RING_CAPACITY);
  EXPECT_EQ(entries.back(), std::string(100, 'x') + std::to_string(3 * LOG_RING_CAPACITY - 1) + "\n");
}

TEST(LogRing, ConcurrentPushesAreAllKeptInTheirThreadsOrder) {
  LogRing ring;
  constexpr int THREADS = 4;
  constexpr int PER_THREAD = 25;  // together exactly the capacity
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&ring, t] {
      for (int i = 0; i < PER_THREAD; ++i) ring.push(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  const auto entries = ring.snapshot();
  // Exactly capacity pushes means nothing is dropped, so every entry of every thread must be
  // present.
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(THREADS * PER_THREAD));
  std::vector<int> next(THREADS, 0);
  // Threads may interleave, but each thread's counter must rise by one per entry; the thread
  // number is one digit since there are four threads.
  for (const std::string& entry : entries) {
    const int t = entry[0] - '0';
    EXPECT_EQ(entry, std::to_string(t) + ":" + std::to_string(next[t]++) + "\n");
  }
}

TEST(LogRing, EveryThreadGetsTheOneProcessWideRing) {
  std::atomic<LogRing*> seen[4] = {};
  std::vector<std::thread> threads;
  // Every thread records the address it gets, and each must equal the main thread's, so log_ring()
  // gives one shared instance rather than one per thread.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &log_ring(); });
  for (auto& thread : threads) thread.join();
  for (auto& slot : seen) EXPECT_EQ(slot.load(), &log_ring());
}

}  // namespace
}  // namespace helper
