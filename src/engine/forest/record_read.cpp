// Reading a forest record handed back: every line and record checked
// before the first tree is touched, the index that finds each tree, the
// views the terminal estimates read their stored values through, and the
// trees rebuilt or walked from their lines.
#include "engine/forest/forest_record.h"

#include <R_ext/Arith.h>

#include <vector>

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/core/family.h"
#include "engine/core/forest_state.h"
#include "engine/grow/factor.h"
#include "engine/numeric/nrutil.h"
#include "engine/core/fatal_block.h"
#include "engine/core/options.h"
#include "engine/core/run_state.h"

// Filled by the entry before a ForestReader is made; every check and view below reads it, and the
// views point into its arrays rather than copying them.
ForestRecordIn BV_RF_forestIn;
// Set only at the end of the constructor, once every check has passed, and cleared by the
// destructor. splitOfLine, restoreSubtree and recordPolarity reach the tree index through it, so
// they need a live reader.
const ForestReader *BV_RF_forestReader = nullptr;

namespace {
// Only covariates of type 'B' or 'C' may split by factor words; checkTree refuses words on any
// other type.
bool isFactorCovariate(unsigned int v) { return BV_RF_xType[v] == 'B' || BV_RF_xType[v] == 'C'; }

// Reports the 0-based line as a 1-based line number, with its treeID and nodeID, so line must lie
// inside the record. The format takes one unsigned and one long long argument, which is why
// callers cast or pass 0 for the unused slot.
[[noreturn]] void badLine(unsigned long long line, const char *format, unsigned int a, long long b) {
  const ForestRecordIn &in = BV_RF_forestIn;
  FatalBlock()
      .line("Diagnostic Trace of Tree Record:  ")
      .line("    treeID     nodeID ")
      .line("%10d %10d ", in.treeID[line], in.nodeID[line])
      .line("Invalid forest input record at line:  %20llu", line + 1)
      .line(format, a, b)
      .raise();
}

// Reports a terminal or membership record whose length does not match the shape expected from the
// run's sizes.
[[noreturn]] void badRecord(const char *name, unsigned long long length, unsigned long long expected,
                            const char *shape) {
  fatalParameter("Forest record %s holds %llu entries, %llu expected (%s).", name, length, expected, shape);
}

// Trees are numbered from 1 while the leaf counts handed back are 0-based, hence tree - 1.
unsigned int leafCount(unsigned int tree) { return static_cast<unsigned int>(BV_RF_forestIn.leafCount[tree - 1]); }
}  // namespace

// The order of steps matters. The leaf counts are summed first because checkValues and
// checkMembers size their tables by totalLeaves_. indexLines fills offset_ and nodes_, which
// checkTree needs. The reader is published only after every check has passed. For example, leaf
// counts 3, 0, 2 give totalLeaves_ = 5.
ForestReader::ForestReader(char mode)
    : offset_(BV_RF_ntree + 1, 0), wordOffset_(BV_RF_ntree + 1, 0), nodes_(BV_RF_ntree + 1, 0) {
  (void)mode;
  for (unsigned int t = 1; t <= BV_RF_ntree; ++t) {
    const int L = BV_RF_forestIn.leafCount[t - 1];
    if (L == NA_INTEGER || L < 0) fatalParameter("Leaf count of tree %u must not be negative or missing:  %d \n", t, L);
    totalLeaves_ += static_cast<unsigned long long>(L);
  }
  indexLines();
  for (unsigned int t = 1; t <= BV_RF_ntree; ++t) checkTree(t);
  checkRoots();
  if (runValuesRestore()) checkValues();
  if (runMembersRestore()) checkMembers();
  BV_RF_forestReader = this;
}

// The views below point into this reader's tables and into BV_RF_forestIn. They are nulled here so
// that nothing reads them after the reader is gone.
ForestReader::~ForestReader() {
  BV_RF_forestReader = nullptr;
  BV_RF_TN_MORT_ptr = BV_RF_TN_SURV_ptr = BV_RF_TN_NLSN_ptr = nullptr;
  BV_RF_TN_CSHZ_ptr = BV_RF_TN_CIFN_ptr = nullptr;
  BV_RF_RMBR_ID_ptr = BV_RF_AMBR_ID_ptr = BV_RF_TN_RCNT_ptr = BV_RF_TN_ACNT_ptr = nullptr;
  BV_RF_TN_REGR_ptr = nullptr;
  BV_RF_TN_CLAS_ptr = nullptr;
}

// Lines of one tree follow each other; the tree's words follow those of
// the trees before it in the record.
void ForestReader::indexLines() {
  const ForestRecordIn &in = BV_RF_forestIn;
  // Indexed by 1-based tree number; slot 0 is never used.
  std::vector<char> seen(BV_RF_ntree + 1, 0);
  unsigned long long words = 0;
  // Starting at 0, which no valid line carries, makes the first line always open a tree.
  unsigned int previous = 0;
  for (unsigned long long b = 0; b < in.lines; ++b) {
    const int t = in.treeID[b];
    if (t == NA_INTEGER || t < 1 || static_cast<unsigned int>(t) > BV_RF_ntree)
      badLine(b, "Tree numbers run from 1 to %u; this line has %lld.", BV_RF_ntree, t == NA_INTEGER ? 0 : t);
    const unsigned int tree = static_cast<unsigned int>(t);
    // A change of tree number opens a run of lines. A tree already seen means its lines are split.
    // For example, treeIDs 1,1,2,1 fail at the fourth line.
    if (tree != previous) {
      if (seen[tree]) badLine(b, "The lines of tree %u are not together (%lld).", tree, 0);
      seen[tree] = 1;
      offset_[tree] = b;
      wordOffset_[tree] = words;
      previous = tree;
    }
    // This per-tree line count is what checkTree compares with 2 L - 1.
    ++nodes_[tree];
    const int size = in.mwcpSZ[b];
    if (size == NA_INTEGER || size < 0) badLine(b, "Factor word count of tree %u is %lld.", tree, size);
    // Word counts accumulate in record order, so each tree's wordOffset_ is the sum of the counts
    // of all lines before it. For example, if tree 1's lines carry 0,2,0 words, tree 2 starts at
    // word 2.
    words += static_cast<unsigned long long>(size);
  }
  for (unsigned int t = 1; t <= BV_RF_ntree; ++t)
    if (!seen[t]) fatalParameter("Tree %u has no lines in the forest record.", t);
  // The whole record's words must fit within the words handed back. An absent words vector counts
  // as zero words.
  if (words > (in.words == nullptr ? 0 : in.wordCount))
    fatalParameter("The forest record's split lines use %llu factor words, but %llu were given (mwcpPT).", words,
                   in.words == nullptr ? 0ULL : in.wordCount);
}

// Pre-order: a split line's left daughter is the next line, its right
// daughter the line after the left subtree, which brnodeID must name; the
// tree's lines end exactly with its last subtree.
void ForestReader::checkTree(unsigned int tree) {
  const ForestRecordIn &in = BV_RF_forestIn;
  const unsigned int L = leafCount(tree), count = nodes_[tree];
  const unsigned long long first = offset_[tree];
  // A binary tree whose every split has two daughters has 2 L - 1 nodes. For example, L = 3 needs
  // exactly 5 lines, and a leafless tree needs 1 line.
  if (L == 0 ? count != 1 : count != 2ULL * L - 1)
    badLine(first, "Tree %u has %lld lines, which its leaf count does not allow (one line without leaves, "
            "2 L - 1 with L leaves).", tree, count);
  // A leafless tree's only line must be terminal; nothing more about it is checked.
  if (L == 0) {
    if (in.parmID[first] != 0) badLine(first, "Tree %u has no leaves but a split line (%lld).", tree, in.parmID[first]);
    return;
  }
  unsigned long long treeWords = 0;
  // The sum of this tree's word counts bounds its fsrecID positions below.
  for (unsigned int k = 0; k < count; ++k) treeWords += static_cast<unsigned long long>(in.mwcpSZ[first + k]);
  std::vector<char> leafSeen(L + 1, 0);
  // Holds the 1-based positions of splits in a stack; the most recent open split is on top.
  std::vector<unsigned int> pending;  // split lines whose right daughter is still to come
  bool previousSplit = false;
  for (unsigned int k = 1; k <= count; ++k) {
    const unsigned long long b = first + k - 1;
    if (k > 1 && !previousSplit) {
      if (pending.empty()) badLine(b, "Tree %u continues after its last leaf (%lld).", tree, k);
      const unsigned int parent = pending.back();
      pending.pop_back();
      if (in.brnodeID[first + parent - 1] != static_cast<int>(k))
        badLine(first + parent - 1, "The right daughter of this line of tree %u is at position %lld.", tree, k);
    }
    const int v = in.parmID[b];
    if (v == 0) {
      const int id = in.nodeID[b];
      // Leaf nodeIDs must lie in 1..L and none may repeat. Together with the line count, this
      // makes each leaf number appear exactly once.
      if (id == NA_INTEGER || id < 1 || static_cast<unsigned int>(id) > L)
        badLine(b, "Leaves of tree %u are numbered 1 to its leaf count; this one is %lld.", tree,
                id == NA_INTEGER ? 0 : id);
      if (leafSeen[id]) badLine(b, "Tree %u numbers two leaves %lld.", tree, id);
      leafSeen[id] = 1;
      if (in.mwcpSZ[b] != 0) badLine(b, "A leaf of tree %u carries %lld factor words.", tree, in.mwcpSZ[b]);
      previousSplit = false;
      continue;
    }
    // Zero was taken as a leaf above, so split lines need a covariate in 1..xSize.
    if (v == NA_INTEGER || v < 0 || static_cast<unsigned int>(v) > BV_RF_xSize)
      badLine(b, "Split variables run from 1 to %u; this line has %lld.", BV_RF_xSize, v == NA_INTEGER ? 0 : v);
    const int size = in.mwcpSZ[b];
    if (size > 0) {
      if (!isFactorCovariate(static_cast<unsigned int>(v)))
        badLine(b, "Covariate %u is numeric, but this line splits it by %lld factor words.", v, size);
      // A factor split takes one 32-bit word per 32 levels, rounded up. For example, 40 levels
      // need (40+31)/32 = 2 words.
      const int top = BV_RF_xLevelsMax[v];
      const long long needed = (top + 31) / 32;
      if (size != needed)
        badLine(b, "Factor covariate %u needs %lld words per split; the line has another count.", v, needed);
      const int at = in.fsrecID[b];
      // fsrecID is the 1-based first word within the tree's own words, so at - 1 + size may not
      // exceed treeWords.
      if (at == NA_INTEGER || at < 1 || static_cast<unsigned long long>(at) - 1 + size > treeWords)
        badLine(b, "The factor words of this line lie outside the %u words of its tree (fsrecID %lld).",
                static_cast<unsigned int>(treeWords), at == NA_INTEGER ? 0 : at);
    }
    // A split on the last line could have no daughters.
    if (k == count) badLine(b, "The last line of tree %u is a split (%lld).", tree, k);
    pending.push_back(k);
    previousSplit = true;
  }
  // Any split still open at the end lacks its right daughter.
  if (!pending.empty() || previousSplit)
    badLine(first + count - 1, "Tree %u ends before the right daughter of a split (%lld open).", tree,
            static_cast<long long>(pending.size()));
}

// Every tree is drawn again with the run's sample size, and its root holds
// exactly the draws of that sample.  A sample size that disagrees with the
// roots cannot come from a grow run: refused here, before any sample of
// that size is drawn or any storage sized by it is made.
void ForestReader::checkRoots() const {
  const unsigned int mode = runRequest().bootMode;
  for (unsigned int t = 1; t <= BV_RF_ntree; ++t) {
    if (leafCount(t) == 0) continue;
    // Outside user bootstrap, each tree's root must hold replicatedMemberCount() draws. With user
    // bootstrap, it must hold the sum of that tree's row of bootstrap counts over all subjects.
    unsigned long long expected = replicatedMemberCount();
    if (mode == BOOT_MODE_USER && BV_RF_bootstrapIn != nullptr) {
      expected = 0;
      for (unsigned int i = 1; i <= BV_RF_subjSize; ++i) expected += (unsigned long long)BV_RF_bootstrapIn[t][i];
    }
    const int root = BV_RF_forestIn.nodeSZ[offset_[t]];
    // A missing root size is printed as -1.
    if (root == NA_INTEGER || root < 0 || (unsigned long long)root != expected)
      fatalParameter("The fit is damaged: the root of tree %u holds %d draws, but its sample has %llu (%u cases).", t,
                     root == NA_INTEGER ? -1 : root, expected, BV_RF_observationSize);
  }
}

void ForestReader::checkValues() {
  const ForestRecordIn &in = BV_RF_forestIn;
  // T leaves, E event types and K time points fix every record's length.
  const unsigned long long T = totalLeaves_, E = BV_RF_eventTypeSize, K = BV_RF_sortedTimeInterestSize;
  const LeafRecord layout = runFamily().leafRecord();
  // Response families check their records separately and return from here.
  if (layout == LeafRecord::Response) {
    checkResponseValues();
    return;
  }
  const bool competing = layout == LeafRecord::CompetingRisks;
  // A missing record stops the call, as does a length other than the product of its shape.
  auto need = [&](const void *data, unsigned long long length, unsigned long long expected, const char *name,
                  const char *shape) {
    if (data == nullptr) fatalParameter("Forest record %s must be supplied to restore terminal values.", name);
    // A forest without leaves is written with one placeholder entry.
    if (length != expected && !(expected == 0 && length == 1)) badRecord(name, length, expected, shape);
  };
  need(in.mort, in.mortLength, T * E, "tnMORT", "leaves x event types");
  if (competing) {
    need(in.cshz, in.cshzLength, T * E * K, "tnCSHZ", "leaves x event types x time points");
    need(in.cifn, in.cifnLength, T * E * K, "tnCIFN", "leaves x event types x time points");
  } else {
    need(in.surv, in.survLength, T * K, "tnSURV", "leaves x time points");
    need(in.nlsn, in.nlsnLength, T * K, "tnNLSN", "leaves x time points");
  }
  const unsigned int N = BV_RF_ntree;
  // Slot 0 is mortality, 1 survival and 2 cumulative hazard. Competing risks keep only mortality,
  // so r > 0 is skipped for them.
  const double *tables[5] = {in.mort, in.surv, in.nlsn, nullptr, nullptr};
  const unsigned long long widths[3] = {E, K, K};
  double ***targets[3] = {nullptr, nullptr, nullptr};
  for (int r = 0; r < 3; ++r) {
    if (tables[r] == nullptr || (competing && r > 0)) continue;
    // Leaf rows are numbered 1..T across the whole forest. treeRows_[t] starts at the count of
    // leaves before tree t, so [t][l] is that tree's l-th leaf.
    leafRows_[r].assign(T + 1, nullptr);
    treeRows_[r].assign(N + 1, nullptr);
    unsigned long long leaf = 0;
    for (unsigned int t = 1; t <= N; ++t) {
      treeRows_[r][t] = leafRows_[r].data() + leaf;
      for (unsigned int l = 1; l <= leafCount(t); ++l, ++leaf)
        leafRows_[r][leaf + 1] = const_cast<double *>(tables[r]) + leaf * widths[r] - 1;
    }
    targets[r] = treeRows_[r].data();
  }
  BV_RF_TN_MORT_ptr = targets[0];
  BV_RF_TN_SURV_ptr = targets[1];
  BV_RF_TN_NLSN_ptr = targets[2];
  // Competing risks add a level, [tree][leaf][event][time], with rows of K entries per leaf and
  // event.
  if (!competing) return;
  const double *causes[2] = {in.cshz, in.cifn};
  for (int r = 0; r < 2; ++r) {
    causeRows_[r].assign(T * E + 1, nullptr);
    causeLeafRows_[r].assign(T + 1, nullptr);
    causeTreeRows_[r].assign(N + 1, nullptr);
    unsigned long long leaf = 0;
    for (unsigned int t = 1; t <= N; ++t) {
      causeTreeRows_[r][t] = causeLeafRows_[r].data() + leaf;
      for (unsigned int l = 1; l <= leafCount(t); ++l, ++leaf) {
        causeLeafRows_[r][leaf + 1] = causeRows_[r].data() + leaf * E;
        for (unsigned long long e = 1; e <= E; ++e)
          causeRows_[r][leaf * E + e] = const_cast<double *>(causes[r]) + (leaf * E + e - 1) * K - 1;
      }
    }
  }
  BV_RF_TN_CSHZ_ptr = causeTreeRows_[0].data();
  BV_RF_TN_CIFN_ptr = causeTreeRows_[1].data();
}

// Member lists are read back at running positions, leaf after leaf: every
// entry must be a training case, and each tree's counts must add up to the
// lengths of its rows.
void ForestReader::checkMembers() {
  const ForestRecordIn &in = BV_RF_forestIn;
  // B is the count of in-bag draws each tree contributes, which is the length of one tree's rmbr
  // row.
  const unsigned int N = BV_RF_ntree, n = BV_RF_observationSize, B = replicatedMemberCount();
  const unsigned long long T = totalLeaves_;
  auto need = [&](const void *data, unsigned long long length, unsigned long long expected, const char *name,
                  const char *shape) {
    if (data == nullptr) fatalParameter("Forest record %s must be supplied to restore terminal membership.", name);
    if (length != expected && !(expected == 0 && length == 1)) badRecord(name, length, expected, shape);
  };
  // The JIT walk reads the counts alone; the lists, when given, are
  // checked all the same.
  const bool lists = !runJit() || in.rmbr != nullptr || in.ambr != nullptr;
  if (lists) {
    need(in.rmbr, in.rmbrLength, static_cast<unsigned long long>(N) * B, "rmbrMembership", "trees x in-bag draws");
    need(in.ambr, in.ambrLength, static_cast<unsigned long long>(N) * n, "ambrMembership", "trees x cases");
  }
  need(in.rcnt, in.rcntLength, T, "tnRCNT", "leaves");
  need(in.acnt, in.acntLength, T, "tnACNT", "leaves");
  unsigned long long leaf = 0;
  for (unsigned int t = 1; t <= N; ++t) {
    unsigned long long replicated = 0, all = 0;
    for (unsigned int l = 1; l <= leafCount(t); ++l, ++leaf) {
      // Counts are read leaf after leaf across the forest with a 0-based running index.
      const int r = in.rcnt[leaf], a = in.acnt[leaf];
      if (r == NA_INTEGER || r < 0 || a == NA_INTEGER || a < 0)
        fatalParameter("Member counts of leaf %u of tree %u must not be negative or missing.", l, t);
      replicated += static_cast<unsigned long long>(r);
      all += static_cast<unsigned long long>(a);
    }
    // Leafless trees contribute no counts, so their totals are not compared.
    if (leafCount(t) == 0) continue;
    // Each tree's leaves must together hold every draw and every case. For example, n = 100 with B
    // = 100 needs tnRCNT over the tree's leaves to sum to 100, and tnACNT to sum to 100.
    if (replicated != B || all != n)
      fatalParameter("Member counts of tree %u add up to %llu in-bag draws and %llu cases; %u and %u expected.", t,
                     replicated, all, B, n);
    if (!lists) continue;
    // Every list entry must name a training case 1..n.
    for (unsigned long long k = 0; k < B; ++k) {
      const int c = in.rmbr[(t - 1ULL) * B + k];
      if (c == NA_INTEGER || c < 1 || static_cast<unsigned int>(c) > n)
        fatalParameter("rmbrMembership of tree %u holds %d, which is not a case 1 .. %u.", t, c, n);
    }
    for (unsigned long long k = 0; k < n; ++k) {
      const int c = in.ambr[(t - 1ULL) * n + k];
      if (c == NA_INTEGER || c < 1 || static_cast<unsigned int>(c) > n)
        fatalParameter("ambrMembership of tree %u holds %d, which is not a case 1 .. %u.", t, c, n);
    }
  }
  // Per-tree views are 1-based. [t][k] reads rmbr[(t-1)*B + k - 1], and the count views start at
  // the tree's first leaf, so [t][l] is its l-th leaf.
  memberRows_[0].assign(N + 1, nullptr);
  memberRows_[1].assign(N + 1, nullptr);
  memberRows_[2].assign(N + 1, nullptr);
  memberRows_[3].assign(N + 1, nullptr);
  leaf = 0;
  for (unsigned int t = 1; t <= N; ++t) {
    if (lists) {
      memberRows_[0][t] = const_cast<int *>(in.rmbr) + (t - 1ULL) * B - 1;
      memberRows_[1][t] = const_cast<int *>(in.ambr) + (t - 1ULL) * n - 1;
    }
    memberRows_[2][t] = const_cast<int *>(in.rcnt) + leaf - 1;
    memberRows_[3][t] = const_cast<int *>(in.acnt) + leaf - 1;
    leaf += leafCount(t);
  }
  // Without lists, the list views stay null and only the counts are available.
  BV_RF_RMBR_ID_ptr = lists ? memberRows_[0].data() : nullptr;
  BV_RF_AMBR_ID_ptr = lists ? memberRows_[1].data() : nullptr;
  BV_RF_TN_RCNT_ptr = memberRows_[2].data();
  BV_RF_TN_ACNT_ptr = memberRows_[3].data();
}

namespace {
// Builds a one-entry split in slot 1 from a line. Factor words are copied from the tree's own
// slice at wordOffset + fsrecID - 1; otherwise the single continuous point is stored.
SplitInfo *splitOfLine(unsigned int tree, unsigned long long b) {
  const ForestRecordIn &in = BV_RF_forestIn;
  SplitInfo *info = makeSplitInfo(0);
  info->randomVar[1] = in.parmID[b];
  const unsigned int size = static_cast<unsigned int>(in.mwcpSZ[b]);
  info->mwcpSizeAbs[1] = size;
  if (size > 0) {
    unsigned int *words = uivector(1, size);
    const unsigned long long first = BV_RF_forestReader->wordOffset(tree) + static_cast<unsigned long long>(in.fsrecID[b]) - 1;
    for (unsigned int k = 1; k <= size; ++k) words[k] = static_cast<unsigned int>(in.words[first + k - 1]);
    info->randomPts[1] = words;
  } else {
    double *point = dvector(1, 1);
    point[1] = in.contPT[b];
    info->randomPts[1] = point;
  }
  return info;
}

// Builds the subtree at line b and returns the line after it.
unsigned long long restoreSubtree(unsigned int tree, unsigned long long b, Node *node, unsigned int depth) {
  const ForestRecordIn &in = BV_RF_forestIn;
  const unsigned long long first = BV_RF_forestReader->offset(tree);
  node->nodeID = static_cast<unsigned int>(in.nodeID[b]);
  node->recordIndex = static_cast<unsigned int>(b - first + 1);
  node->depth = depth;
  node->splitFlag = 0;
  node->bagMembrSize = static_cast<unsigned int>(in.nodeSZ[b] < 0 ? 0 : in.nodeSZ[b]);
  // A leaf line ends the subtree after one line.
  if (in.parmID[b] == 0) {
    node->pseudoTerminal = 1;
    return b + 1;
  }
  node->splitInfo = splitOfLine(tree, b);
  Node *left = makeNode(0);
  Node *right = makeNode(0);
  setParent(left, node);
  setParent(right, node);
  setLeftDaughter(left, node);
  setRightDaughter(right, node);
  const unsigned long long next = restoreSubtree(tree, b + 1, left, depth + 1);
  return restoreSubtree(tree, next, right, depth + 1);
}
}  // namespace

// Leafless trees have no nodes to rebuild. Any other tree starts at its first line with depth 0.
Node *restoreTree(unsigned int tree) {
  if (leafCount(tree) == 0) return nullptr;
  Node *root = makeNode(0);
  restoreSubtree(tree, BV_RF_forestReader->offset(tree), root, 0);
  return root;
}

// A missing value goes right. Factor splits read the line's words through a pointer shifted back
// by one so splitOnFactor can index them from 1.
char recordPolarity(unsigned int tree, unsigned long long b, double value) {
  if (ISNAN(value)) return 2;
  const ForestRecordIn &in = BV_RF_forestIn;
  const int size = in.mwcpSZ[b];
  if (size > 0) {
    const unsigned long long first = BV_RF_forestReader->wordOffset(tree) + static_cast<unsigned long long>(in.fsrecID[b]) - 1;
    // The words were checked to lie inside the record and to cover every
    // level of the covariate, and the data to hold only those levels.
    const unsigned int *words = reinterpret_cast<const unsigned int *>(in.words + first) - 1;
    return splitOnFactor(static_cast<unsigned int>(value), const_cast<unsigned int *>(words));
  }
  // Values at or below the split point go left. For example, with point 2.5, the value 2.5 goes
  // left (1) and 3 goes right (2).
  return in.contPT[b] - value >= 0 ? 1 : 2;
}
