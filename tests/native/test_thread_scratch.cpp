// Per-thread working storage owned by the run: reused within a run, never
// carried into the next one, and gone when the run ends while the threads
// that used it live on.
#include "harness.h"

#include <atomic>
#include <omp.h>
#include <set>
#include <thread>

#include "engine/numeric/thread_scratch.h"

namespace {
struct Counted {
  static std::atomic<int> live;
  int uses = 0;
  Counted() { ++live; }
  ~Counted() { --live; }
};
std::atomic<int> Counted::live{0};

thread_local ThreadScratch<Counted> counted;

// The objects the threads of a two-thread team see, after `rounds` uses each.
std::set<Counted *> teamObjects(int rounds, int *team = nullptr) {
  std::set<Counted *> seen;
#pragma omp parallel num_threads(2)
  {
    Counted *c = nullptr;
    for (int k = 0; k < rounds; ++k) {
      c = &counted.get();
      c->uses++;
    }
#pragma omp critical
    seen.insert(c);
    if (team != nullptr) *team = omp_get_num_threads();
  }
  return seen;
}
}  // namespace

NATIVE_TEST(thread_scratch_belongs_to_the_run_not_the_thread) {
  const int before = Counted::live.load();
  {
    ScratchScope run;
    int team = 0;
    std::set<Counted *> first = teamObjects(3, &team);
    CHECK_EQ(first.size(), (size_t)team);
    // Each thread keeps its object through the run.
    for (Counted *c : first) CHECK_EQ(c->uses % 3, 0);
    CHECK_EQ(Counted::live.load() - before, (int)first.size());
    // A thread outside the team gets an object of its own.
    Counted *other = nullptr;
    std::thread t([&]() { other = &counted.get(); });
    t.join();
    CHECK(first.count(other) == 0);
  }
  // The run's objects are gone although OpenMP's workers still live.
  CHECK_EQ(Counted::live.load(), before);
  {
    ScratchScope next;
    // Stale pointers from the ended run are not trusted: every object is new.
    for (Counted *c : teamObjects(1)) CHECK_EQ(c->uses, 1);
  }
  CHECK_EQ(Counted::live.load(), before);
}

NATIVE_TEST(an_inner_run_leaves_the_outer_runs_scratch_alive) {
  Counted &outer = counted.get();
  outer.uses = 5;
  const int live = Counted::live.load();
  {
    ScratchScope inner;
    CHECK(&counted.get() != &outer);
    CHECK_EQ(counted->uses, 0);
  }
  CHECK_EQ(Counted::live.load(), live);
  // What the outer run holds is untouched; the thread may be handed a fresh
  // object, also the outer run's.
  CHECK_EQ(outer.uses, 5);
  counted->uses++;
  CHECK(Counted::live.load() >= live);
}
