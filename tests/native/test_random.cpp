// Per-tree random streams and the seeding of a run.
#include "harness.h"

#include <cstdint>
#include <vector>

#include "engine/numeric/random.h"
#include "engine/numeric/random_cursor.h"
#include "engine/data/impute.h"

namespace {
// 2^31 - 1, the modulus of the multiplier-16807 minimal standard generator used throughout.
constexpr int64_t kM = 2147483647;

// Streams stacked for the life of a test.
struct Streams {
  unsigned int nTrees, nVimp;
  // Routines are selected before the per-tree and importance streams are stacked. The destructor
  // unstacks with the same two counts.
  Streams(unsigned int t, unsigned int v) : nTrees(t), nVimp(v) {
    selectParallelRandomRoutines();
    randomStack(t, v);
  }
  ~Streams() { randomUnstack(nTrees, nVimp); }
};

// Takes `count` successive draws from stream b through the given entry.
std::vector<float> draws(float (*entry)(unsigned int), unsigned int b, int count) {
  std::vector<float> out;
  for (int i = 0; i < count; i++) out.push_back(entry(b));
  return out;
}

// The shuffled generator written out with plain 64-bit modular products,
// as a reference for the stream code's Schrage arithmetic and table steps.
struct ReferenceStream {
  int64_t s;
  int64_t y = 0;
  int64_t v[32];
  // A negative seed starts from its magnitude; zero and positive seeds start from 1. The 40
  // warm-up steps fill the 32-slot table with the last 32 states, from v[31] down to v[0].
  explicit ReferenceStream(int64_t seed) : s(seed < 0 ? -seed : 1) {
    for (int j = 39; j >= 0; j--) {
      s = s * 16807 % kM;
      if (j < 32) v[j] = s;
    }
    y = v[1];
  }
  float next() {
    s = s * 16807 % kM;
    // 67108864 is 2^26, so any y below kM divides to a slot 0..31.
    int j = (int)(y / 67108864);
    y = v[j];
    v[j] = s;
    float t = (float)(y * (1.0 / kM));
    // States close to kM scale to a float that rounds to 1. The clamp keeps every draw below 1.
    return (double)t > 0.99999988 ? (float)0.99999988 : t;
  }
};

// The 64-bit product avoids overflow; results lie in 0..714024.
unsigned int lcg(unsigned int state) { return (unsigned int)(((uint64_t)state * 1366 + 150889) % 714025); }
}  // namespace

NATIVE_TEST(minimal_standard_step) {
  int32_t s = 1;
  // Ten thousand steps from 1 must reach the well-known check value 1043618065.
  for (int i = 0; i < 10000; i++) s = minimalStandardStep(s);
  CHECK_EQ(s, 1043618065);
  // 127773 is kM / 16807, the quotient Schrage's method splits on. The values around it and at the
  // top of the range exercise both signs of the intermediate difference.
  for (int32_t x : {1, 2, 127772, 127773, 127774, 16807, 1043618065, 2147483645, 2147483646})
    CHECK_EQ((int64_t)minimalStandardStep(x), (int64_t)x * 16807 % kM);
}

NATIVE_TEST(streams_match_the_reference_generator) {
  Streams streams(4, 0);
  int seeds[] = {-1, -12345, -2147483646, -714024};
  // Streams are seeded first and compared afterwards, so the check also shows that seeding one
  // stream leaves the others alone.
  for (unsigned int b = 1; b <= 4; b++) randomSetChain(b, seeds[b - 1]);
  for (unsigned int b = 1; b <= 4; b++) {
    ReferenceStream ref(seeds[b - 1]);
    bool same = true, inside = true;
    for (int i = 0; i < 3000; i++) {
      float u = ran1A(b);
      same = same && u == ref.next();
      inside = inside && u > 0.0f && u < 1.0f;
    }
    CHECK(same);
    CHECK(inside);
  }
}

NATIVE_TEST(fresh_streams_treat_zero_and_positive_seeds_as_one) {
  Streams streams(4, 0);
  int seeds[] = {-1, 0, 1, 987654};
  // Seeds -1, 0, 1 and 987654 all start the table as seed 1 would, so all four streams draw the
  // same 50 values.
  for (unsigned int b = 1; b <= 4; b++) randomSetUChain(b, seeds[b - 1]);
  std::vector<float> expected = draws(ran1B, 1, 50);
  for (unsigned int b = 2; b <= 4; b++) CHECK(draws(ran1B, b, 50) == expected);
  // Once a stream has output, a positive seed is just its next state.
  ReferenceStream ref(-1);
  for (int i = 0; i < 50; i++) ref.next();
  // Setting s without rebuilding the table or y models a positive seed on a stream that already
  // has output.
  ref.s = 5;
  randomSetUChain(1, 5);
  CHECK_EQ(ran1B(1), ref.next());
}

NATIVE_TEST(draw_stays_strictly_inside_the_unit_interval) {
  int iv[32] = {0};
  // With iy = 1 the slot is 1 / 2^26 = 0, so the draw takes iv[0]. The test expects that value
  // scaled by 1/kM.
  int iy = 1, seed = 1;
  iv[0] = 2147483646;  // the largest output, which rounds to 1 in float
  float top = ran1_generic(&iy, iv, &seed);
  CHECK(top < 1.0f);
  CHECK_EQ(top, (float)0.99999988);
  iy = 1;
  seed = 1;
  iv[0] = 1;
  float bottom = ran1_generic(&iy, iv, &seed);
  CHECK(bottom > 0.0f);
  CHECK_EQ(bottom, (float)(1.0 / kM));
}

NATIVE_TEST(grow_seeding_from_the_run_seed) {
  const unsigned int nTrees = 3, nVimp = 3;
  Streams streams(nTrees, nVimp);
  unsigned int state = seedGeneratorStart(-1);
  CHECK_EQ(state, 1u);
  // One run seed yields nine stream seeds in a fixed order: Chain for each tree, then UChain, then
  // ChainVimp. Each seed costs two generator steps.
  seedStreamsGrow(&state, nTrees, nVimp);
  // Each seed discards one state of the generator and takes the next; tree
  // 1 discards 1*1366+150889 = 152255.
  CHECK_EQ(randomGetChain(1), -349944);
  unsigned int s = 1;
  std::vector<int> expected;
  for (int i = 0; i < 9; i++) {
    // Two steps per seed, the first discarded and the second negated, mirror the derivation; s
    // ends where the run state must end.
    s = lcg(lcg(s));
    expected.push_back(-(int)s);
  }
  std::vector<int> got;
  for (unsigned int b = 1; b <= nTrees; b++) got.push_back(randomGetChain(b));
  for (unsigned int b = 1; b <= nTrees; b++) got.push_back(randomGetUChain(b));
  for (unsigned int b = 1; b <= nVimp; b++) got.push_back(randomGetChainVimp(b));
  CHECK(got == expected);
  CHECK_EQ(state, s);

  // A seed past the generator's range folds back onto it.
  CHECK_EQ(seedGeneratorStart(-714024), 714024u);
  CHECK_EQ(seedGeneratorStart(-714025), 0u);
  unsigned int wide = seedGeneratorStart(-(714025 + 1));
  CHECK_EQ(wide, 1u);
  seedStreamsGrow(&wide, nTrees, nVimp);
  std::vector<int> again;
  for (unsigned int b = 1; b <= nTrees; b++) again.push_back(randomGetChain(b));
  for (unsigned int b = 1; b <= nTrees; b++) again.push_back(randomGetUChain(b));
  for (unsigned int b = 1; b <= nVimp; b++) again.push_back(randomGetChainVimp(b));
  CHECK(again == expected);
}

NATIVE_TEST(seed_derivation_skips_a_zero_state) {
  // Find q whose second successor is 0: the derivation must step past it.
  unsigned int q = 0;
  while (lcg(lcg(q)) != 0) q++;
  unsigned int state = q;
  CHECK_EQ(deriveStreamSeed(&state), -150889);
}

NATIVE_TEST(streams_do_not_depend_on_draw_order_or_threads) {
  const unsigned int nTrees = 8;
  Streams streams(nTrees, nTrees);
  // Each of the three passes reseeds from -4242, so any difference can only come from the order of
  // draws or the threads.
  unsigned int state = seedGeneratorStart(-4242);
  seedStreamsGrow(&state, nTrees, nTrees);
  std::vector<std::vector<float>> serial;
  for (unsigned int b = 1; b <= nTrees; b++) serial.push_back(draws(ran1D, b, 200));

  state = seedGeneratorStart(-4242);
  seedStreamsGrow(&state, nTrees, nTrees);
  std::vector<std::vector<float>> interleaved(nTrees);
  for (int i = 0; i < 200; i++)
    for (unsigned int b = nTrees; b >= 1; b--) interleaved[b - 1].push_back(ran1D(b));
  CHECK(interleaved == serial);

  state = seedGeneratorStart(-4242);
  seedStreamsGrow(&state, nTrees, nTrees);
  std::vector<std::vector<float>> parallel(nTrees);
#pragma omp parallel for num_threads(4) schedule(dynamic, 1)
  for (unsigned int b = 1; b <= nTrees; b++) parallel[b - 1] = draws(ran1D, b, 200);
  CHECK(parallel == serial);
}

NATIVE_TEST(restore_seeding_replays_bootstrap_and_importance_streams) {
  const unsigned int nTrees = 3;
  const unsigned int growOpt = 0x2000000 | 0x100;
  std::vector<int> seed(nTrees + 1), seedVimp(nTrees + 1);
  std::vector<std::vector<float>> bootstrap, vimp;
  {
    Streams grow(nTrees, nTrees);
    unsigned int state = seedGeneratorStart(-77);
    seedStreamsGrow(&state, nTrees, nTrees);
    // With true, fresh seeds for both chains are recorded for a later restore, and both are
    // negative so they restart a table.
    reseedLastPass(&state, true, nTrees, nTrees, seed.data(), seedVimp.data());
    for (unsigned int b = 1; b <= nTrees; b++) {
      CHECK(seed[b] < 0 && seedVimp[b] < 0);
      bootstrap.push_back(draws(ran1A, b, 20));
      vimp.push_back(draws(ran1D, b, 20));
    }
  }
  // The predict run's seed differs from the grow run's.
  unsigned int predictState = seedGeneratorStart(-5);
  std::vector<int> derived;
  // The predict run's own derivation: the first nTrees seeds go to UChain, the next nTrees to
  // ChainVimp when importance is not replayed.
  for (unsigned int i = 0; i < 2 * nTrees; i++) derived.push_back(deriveStreamSeed(&predictState));

  struct { unsigned int opt; bool replayed; } cases[] = {
      {growOpt, true},
      {growOpt | 0x40, true},        // a bit outside the importance settings
      {0x2000000 | 0x200, false},    // another importance method
      {0x2000000 | 0x100 | 0x400, false},
  };
  for (auto &c : cases) {
    Streams predict(nTrees, nTrees);
    unsigned int state = seedGeneratorStart(-5);
    // Chain is always restored from the recorded seed, so bootstrap draws match in every case.
    // ChainVimp is replayed only when the options agree with growOpt in the importance settings.
    seedStreamsRestore(&state, nTrees, nTrees, seed.data(), seedVimp.data(), c.opt, growOpt);
    for (unsigned int b = 1; b <= nTrees; b++) {
      CHECK_EQ(randomGetUChain(b), derived[b - 1]);
      CHECK_EQ(randomGetChainVimp(b), c.replayed ? seedVimp[b] : derived[nTrees + b - 1]);
      CHECK(draws(ran1A, b, 20) == bootstrap[b - 1]);
      CHECK_EQ(draws(ran1D, b, 20) == vimp[b - 1], c.replayed);
    }
  }
}

NATIVE_TEST(last_pass_reseeding_records_replayable_seeds) {
  const unsigned int nTrees = 2;
  std::vector<int> seed(nTrees + 1), seedVimp(nTrees + 1);
  std::vector<std::vector<float>> lastPass;
  unsigned int afterGrow = seedGeneratorStart(-9);
  std::vector<int> fresh;
  {
    Streams grow(nTrees, nTrees);
    unsigned int state = afterGrow;
    seedStreamsGrow(&state, nTrees, nTrees);
    afterGrow = state;
    // Draws taken before reseeding do not enter the seeds, which depend only on the generator
    // state.
    for (unsigned int b = 1; b <= nTrees; b++) draws(ran1A, b, 10);  // an earlier pass
    reseedLastPass(&state, false, nTrees, nTrees, seed.data(), seedVimp.data());
    for (unsigned int b = 1; b <= nTrees; b++) lastPass.push_back(draws(ran1A, b, 20));
  }
  // Fresh seeds continue the state: Chain for every tree, then ChainVimp.
  for (unsigned int i = 0; i < 2 * nTrees; i++) fresh.push_back(deriveStreamSeed(&afterGrow));
  for (unsigned int b = 1; b <= nTrees; b++) {
    CHECK_EQ(seed[b], fresh[b - 1]);
    CHECK_EQ(seedVimp[b], fresh[nTrees + b - 1]);
  }
  Streams predict(nTrees, 0);
  unsigned int state = seedGeneratorStart(-1);
  // Restore with no importance streams and a null seedVimp still replays each tree's ran1A stream.
  seedStreamsRestore(&state, nTrees, 0, seed.data(), nullptr, 0, 0);
  for (unsigned int b = 1; b <= nTrees; b++) CHECK(draws(ran1A, b, 20) == lastPass[b - 1]);
}

// The cursor draws what the stream entries draw, from fresh streams (seed
// <= 0 starts the table) and from streams part-way through, and leaves the
// stream where the entries would have left it.
NATIVE_TEST(stream_cursor_draws_as_the_stream_entries) {
  const unsigned int nTrees = 4;
  Streams streams(nTrees, 0);
  // Seed 0 covers the zero-seed start alongside negative ones.
  int seeds[] = {-1, -12345, 0, -2147483640};
  auto reseed = [&] {
    for (unsigned int b = 1; b <= nTrees; b++) {
      randomSetChain(b, seeds[b - 1]);
      randomSetUChain(b, seeds[b - 1] - 7);
      // The iy slots are cleared before each pass so that both passes start the streams in the
      // same condition.
      ran1A_iy[b] = ran1B_iy[b] = 0;
    }
  };
  for (bool chain : {true, false}) {
    float (*entry)(unsigned int) = chain ? ran1A : ran1B;
    reseed();
    std::vector<std::vector<float>> expected;
    std::vector<std::vector<unsigned int>> positions;
    for (unsigned int b = 1; b <= nTrees; b++) {
      expected.push_back(draws(entry, b, 120));
      std::vector<unsigned int> pos;
      // Positions are taken after the 120th draw, and the cursor below takes its positions after
      // the same count. The single draw appended afterwards then checks that both leave the stream
      // at the same point.
      for (unsigned int n : {1u, 2u, 3u, 10u, 1000u, 4000000000u}) pos.push_back(getSamplePosition(n, chain, b));
      positions.push_back(pos);
      expected.back().push_back(entry(b));
    }
    reseed();
    bool same = true, samePositions = true;
    for (unsigned int b = 1; b <= nTrees; b++) {
      std::vector<float> got;
      {
        // The cursor ends at the closing brace, before the direct draws, which must continue from
        // where it stopped.
        StreamCursor cursor(chain, b);
        for (int i = 0; i < 50; i++) got.push_back(cursor.next());
      }
      // Direct draws in between continue where the cursor stopped.
      for (int i = 0; i < 20; i++) got.push_back(entry(b));
      std::vector<unsigned int> pos;
      {
        StreamCursor cursor(chain, b);
        for (int i = 0; i < 50; i++) got.push_back(cursor.next());
        for (unsigned int n : {1u, 2u, 3u, 10u, 1000u, 4000000000u}) pos.push_back(cursor.position(n));
      }
      got.push_back(entry(b));
      same = same && got == expected[b - 1];
      samePositions = samePositions && pos == positions[b - 1];
    }
    CHECK(same);
    CHECK(samePositions);
  }
}
