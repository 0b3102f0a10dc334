// Writing the forest record of a grow run: each tree's lines, terminal
// values and member lists while the tree is still in memory, then every
// output element once the loop is over, in tree order.
#include "engine/forest/forest_record.h"

#include <R_ext/Arith.h>

#include <algorithm>
#include <type_traits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine/core/request.h"
#include "engine/data/data_state.h"
#include "engine/estimate/terminal.h"
#include "engine/core/family.h"
#include "engine/core/fatal_block.h"
#include "engine/core/forest_state.h"
#include "engine/core/options.h"
#include "engine/core/output_names.h"
#include "engine/core/output_sink.h"
#include "engine/core/run_state.h"

ForestRecordWriter *BV_RF_forestWriter = nullptr;

namespace {
bool survival() { return runFamily().leafRecord() != LeafRecord::Response; }
bool competing() { return runFamily().leafRecord() == LeafRecord::CompetingRisks; }
bool savingValues() { return runRequest().valuesSave; }
unsigned long long classTotal() {
  unsigned long long C = 0;
  for (unsigned int j = 1; j <= BV_RF_rFactorCount; ++j) C += BV_RF_rFactorSize[j];
  return C;
}
bool savingMembers() { return runRequest().membersSave; }
bool savingMemberLists() { return savingMembers() && !runRequest().memberCountsOnly; }

// Pre-order: the node, its left subtree, its right subtree.  Returns the
// node's position within the tree.
int appendLines(TreeRecord &r, const Node *node) {
  const int p = static_cast<int>(r.nodeID.size()) + 1;
  r.nodeID.push_back(static_cast<int>(node->nodeID));
  r.nodeSZ.push_back(static_cast<int>(node->bagMembrSize));
  r.brnodeID.push_back(0);
  const SplitInfo *info = node->left != nullptr && node->right != nullptr ? node->splitInfo : nullptr;
  if (info == nullptr) return p;
  r.parmID.push_back(info->randomVar[1]);
  const unsigned int words = info->mwcpSizeAbs[1];
  r.mwcpSZ.push_back(static_cast<int>(words));
  if (words > 0) {
    r.contPT.push_back(NA_REAL);
    // The 32 bits of a word travel as a signed integer of the same bits.
    const unsigned int *w = static_cast<const unsigned int *>(info->randomPts[1]);
    for (unsigned int k = 1; k <= words; ++k) r.words.push_back(static_cast<int>(w[k]));
  } else {
    r.contPT.push_back(static_cast<const double *>(info->randomPts[1])[1]);
  }
  appendLines(r, node->left);
  r.brnodeID[p - 1] = appendLines(r, node->right);
  return p;
}

void appendSeries(std::vector<double> &to, const double *from, unsigned int size) {
  for (unsigned int k = 1; k <= size; ++k) to.push_back(from != nullptr ? from[k] : NA_REAL);
}

// Means [leaf][response] and class counts [leaf][factor][class].
void saveResponseValues(TreeRecord &r, unsigned int tree) {
  const unsigned int L = BV_RF_tLeafCount[tree];
  Terminal **table = BV_RF_tTermList[tree];
  for (unsigned int l = 1; l <= L; ++l) {
    const Terminal *t = table != nullptr ? table[l] : nullptr;
    if (BV_RF_rNonFactorCount > 0)
      appendSeries(r.regr, t != nullptr ? t->meanResponse : nullptr, BV_RF_rNonFactorCount);
    for (unsigned int j = 1; j <= BV_RF_rFactorCount; ++j)
      for (unsigned int c = 1; c <= BV_RF_rFactorSize[j]; ++c)
        r.clas.push_back(t != nullptr && t->multiClassProb != nullptr ? static_cast<int>(t->multiClassProb[j][c]) : 0);
  }
}

void saveValues(TreeRecord &r, unsigned int tree) {
  if (!survival()) {
    saveResponseValues(r, tree);
    return;
  }
  const unsigned int L = BV_RF_tLeafCount[tree], E = BV_RF_eventTypeSize, K = BV_RF_sortedTimeInterestSize;
  Terminal **table = BV_RF_tTermList[tree];
  for (unsigned int l = 1; l <= L; ++l) {
    const Terminal *t = table != nullptr ? table[l] : nullptr;
    appendSeries(r.mort, t != nullptr ? t->mortality : nullptr, E);
    if (competing()) {
      for (unsigned int e = 1; e <= E; ++e) {
        appendSeries(r.cshz, t != nullptr && t->CSH != nullptr ? t->CSH[e] : nullptr, K);
        appendSeries(r.cifn, t != nullptr && t->CIF != nullptr ? t->CIF[e] : nullptr, K);
      }
    } else {
      appendSeries(r.surv, t != nullptr ? t->survival : nullptr, K);
      appendSeries(r.nlsn, t != nullptr ? t->nelsonAalen : nullptr, K);
    }
  }
}

void saveMembers(TreeRecord &r, unsigned int tree) {
  const unsigned int L = BV_RF_tLeafCount[tree];
  r.rcnt.assign(L, 0);
  r.acnt.assign(L, 0);
  r.ocnt.assign(L, 0);
  r.icnt.assign(L, 0);
  std::vector<const Terminal *> byID(L + 1, nullptr);
  for (const LeafLinkedObj *link = BV_RF_leafLinkedObjHead[tree]->fwdLink; link != nullptr; link = link->fwdLink) {
    const unsigned int l = link->nodeID;
    // The count of members written to the replicated record, which is what
    // a restore reads back for the leaf.
    r.rcnt[l - 1] = static_cast<int>(link->termPtr->membrSize);
    r.acnt[l - 1] = static_cast<int>(link->nodeMembrSize);
    r.ocnt[l - 1] = static_cast<int>(link->termPtr->oobMembrCount);
    r.icnt[l - 1] = static_cast<int>(link->termPtr->ibgMembrCount);
    byID[l] = link->termPtr;
  }
  if (!savingMemberLists()) return;
  for (unsigned int l = 1; l <= L; ++l)
    for (unsigned int k = 1; byID[l] != nullptr && k <= byID[l]->oobMembrCount; ++k)
      r.ombr.push_back(static_cast<int>(byID[l]->oobMembrIndex[k]));
  for (unsigned int l = 1; l <= L; ++l)
    for (unsigned int k = 1; byID[l] != nullptr && k <= byID[l]->ibgMembrCount; ++k)
      r.imbr.push_back(static_cast<int>(byID[l]->ibgMembrIndex[k]));
}

void *element(char mode, char type, unsigned long long length, double fill, int code) {
  return stackOutput(mode, type, std::max(length, 1ULL), fill, code, nullptr, 0, {});
}

// Each part is released as soon as it is in its output element, so that
// the record and the elements made from it are never all held at once.
// The parts are small blocks among others on the heap, which the C library
// keeps for reuse rather than handing back: it is asked to hand back the
// pages they leave free, as the output elements are new large blocks that
// could not reuse them.  A trim walks the whole heap, so it is asked for
// once a few megabytes have been released rather than after every part
// (the peak grows by at most that much).
class PageReturn {
 public:
  template <class T>
  void release(std::vector<T> &part) {
    released_ += part.capacity() * sizeof(T);
    std::vector<T>().swap(part);
  }
  void trim(bool always = false) {
    if (!always && released_ < kTrimBytes) return;
    released_ = 0;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  }

 private:
  static constexpr size_t kTrimBytes = size_t{4} << 20;
  size_t released_ = 0;
};

template <class Part>
void writeInts(char mode, int code, unsigned long long length, std::vector<TreeRecord> &trees, PageReturn &pages,
               Part part) {
  int *out = static_cast<int *>(element(mode, NATIVE_TYPE_INTEGER, length, 0.0, code));
  unsigned long long at = 0;
  for (size_t t = 1; t < trees.size(); ++t) {
    for (int v : part(trees[t])) out[at++] = v;
    pages.release(part(trees[t]));
  }
  pages.trim();
}

template <class Part>
void writeReals(char mode, int code, unsigned long long length, std::vector<TreeRecord> &trees, PageReturn &pages,
                Part part) {
  double *out = static_cast<double *>(element(mode, NATIVE_TYPE_NUMERIC, length, NA_REAL, code));
  unsigned long long at = 0;
  for (size_t t = 1; t < trees.size(); ++t) {
    for (double v : part(trees[t])) out[at++] = v;
    pages.release(part(trees[t]));
  }
  pages.trim();
}
// One entry per line of every tree: value(record, line, split) on an
// internal line (split: the line's place among the tree's internal lines),
// `fill` on a terminal one.
template <class T, class Value>
void writeLines(char mode, int code, unsigned long long length, double fill, std::vector<TreeRecord> &trees,
                Value value) {
  T *out = static_cast<T *>(element(mode, std::is_same<T, double>::value ? NATIVE_TYPE_NUMERIC : NATIVE_TYPE_INTEGER,
                                    length, fill, code));
  unsigned long long at = 0;
  for (size_t t = 1; t < trees.size(); ++t) {
    TreeRecord &r = trees[t];
    for (size_t k = 0, s = 0; k < r.brnodeID.size(); ++k, ++at)
      if (r.brnodeID[k] != 0) out[at] = value(r, k, s++);
  }
}
}  // namespace

void ForestRecordWriter::saveTree(unsigned int tree, Node *root) {
  TreeRecord &r = trees_[tree];
  r = TreeRecord();
  if (root == nullptr || BV_RF_tLeafCount[tree] == 0) {
    // A tree whose sample was refused: one terminal line, no leaves.
    r.nodeID = {1};
    r.nodeSZ = {0};
    r.brnodeID = {0};
    return;
  }
  // Exact sizes: grown by doubling, the lines would hold up to twice the
  // memory until the loop is over.
  const size_t lines = 2ULL * BV_RF_tLeafCount[tree] - 1, splits = BV_RF_tLeafCount[tree] - 1ULL;
  for (std::vector<int> *v : {&r.nodeID, &r.nodeSZ, &r.brnodeID}) v->reserve(lines);
  r.parmID.reserve(splits);
  r.mwcpSZ.reserve(splits);
  r.contPT.reserve(splits);
  appendLines(r, root);
  if (r.nodeID.size() != 2ULL * BV_RF_tLeafCount[tree] - 1)
    fatalInternal("Inconsistent node count in tree %10d:  %10lu lines for %10d leaves", tree,
                  static_cast<unsigned long>(r.nodeID.size()), BV_RF_tLeafCount[tree]);
  if (savingValues()) saveValues(r, tree);
  if (savingMembers()) saveMembers(r, tree);
}

void ForestRecordWriter::writeOutput(char mode) {
  for (unsigned int t = 1; oobSizeOut_ != nullptr && t <= BV_RF_ntree; ++t) {
    oobSizeOut_[t - 1] = BV_RF_tLeafCount[t] > 0 ? static_cast<int>(BV_RF_oobSize[t]) : 0;
    ibgSizeOut_[t - 1] = BV_RF_tLeafCount[t] > 0 ? static_cast<int>(BV_RF_ibgSize[t]) : 0;
  }
  unsigned long long lines = 0, words = 0, leaves = 0, oob = 0, ibg = 0;
  for (size_t t = 1; t < trees_.size(); ++t) {
    lines += trees_[t].nodeID.size();
    words += trees_[t].words.size();
    leaves += BV_RF_tLeafCount[t];
    oob += trees_[t].ombr.size();
    ibg += trees_[t].imbr.size();
  }
  auto &T = trees_;
  PageReturn pages;
  if (runRequest().forest) {
    int *treeID = static_cast<int *>(element(mode, NATIVE_TYPE_INTEGER, lines, 0.0, RF_treeID));
    unsigned long long at = 0;
    for (size_t t = 1; t < T.size(); ++t)
      for (size_t k = 0; k < T[t].nodeID.size(); ++k) treeID[at++] = static_cast<int>(t);
    if (at != lines)
      FatalBlock()
          .line("Inconsistent total node count encountered during writing of forest topology.")
          .line("Offset versus total was:  %20llu, %20llu", at, lines)
          .raiseInternal();
    writeInts(mode, RF_nodeID, lines, T, pages, [](TreeRecord &r) -> std::vector<int> & { return r.nodeID; });
    writeInts(mode, RF_nodeSZ, lines, T, pages, [](TreeRecord &r) -> std::vector<int> & { return r.nodeSZ; });
    // The lines a tree's split lists leave out are its terminal lines (no
    // right daughter); the right daughters are released last.
    writeLines<int>(mode, RF_blnodeID, lines, 0, T,
                    [](TreeRecord &, size_t k, size_t) { return static_cast<int>(k) + 2; });
    writeLines<int>(mode, RF_brnodeID, lines, 0, T, [](TreeRecord &r, size_t k, size_t) { return r.brnodeID[k]; });
    writeLines<int>(mode, RF_parmID, lines, 0, T, [](TreeRecord &r, size_t, size_t s) { return r.parmID[s]; });
    for (size_t t = 1; t < T.size(); ++t) pages.release(T[t].parmID);
    writeLines<double>(mode, RF_contPT, lines, NA_REAL, T,
                       [](TreeRecord &r, size_t, size_t s) { return r.contPT[s]; });
    for (size_t t = 1; t < T.size(); ++t) pages.release(T[t].contPT);
    pages.trim();
    writeLines<int>(mode, RF_mwcpSZ, lines, 0, T, [](TreeRecord &r, size_t, size_t s) { return r.mwcpSZ[s]; });
    {
      // A factor split's words follow those of the tree's earlier lines.
      int *out = static_cast<int *>(element(mode, NATIVE_TYPE_INTEGER, lines, 0.0, RF_fsrecID));
      unsigned long long at = 0;
      for (size_t t = 1; t < T.size(); ++t) {
        int next = 1;
        for (size_t k = 0, s = 0; k < T[t].brnodeID.size(); ++k, ++at) {
          if (T[t].brnodeID[k] == 0) continue;
          const int words = T[t].mwcpSZ[s++];
          if (words > 0) out[at] = next;
          next += words;
        }
        pages.release(T[t].mwcpSZ);
        pages.release(T[t].brnodeID);
      }
      pages.trim();
    }
    // The word counts are read before the words are released.
    std::vector<int> wordCounts(T.size(), 0);
    for (size_t t = 1; t < T.size(); ++t) wordCounts[t] = static_cast<int>(T[t].words.size());
    writeInts(mode, RF_mwcpPT, words, T, pages, [](TreeRecord &r) -> std::vector<int> & { return r.words; });
    int *counts = static_cast<int *>(element(mode, NATIVE_TYPE_INTEGER, BV_RF_ntree, 0.0, RF_mwcpCT));
    for (size_t t = 1; t < T.size(); ++t) counts[t - 1] = wordCounts[t];
  }
  if (savingValues() && !survival()) {
    if (BV_RF_rNonFactorCount > 0)
      writeReals(mode, RF_tnREGR, leaves * BV_RF_rNonFactorCount, T, pages,
                 [](TreeRecord &r) -> std::vector<double> & { return r.regr; });
    if (BV_RF_rFactorCount > 0)
      writeInts(mode, RF_tnCLAS, leaves * classTotal(), T, pages,
                [](TreeRecord &r) -> std::vector<int> & { return r.clas; });
  } else if (savingValues()) {
    const unsigned long long E = BV_RF_eventTypeSize, K = BV_RF_sortedTimeInterestSize;
    writeReals(mode, RF_tnMORT, leaves * E, T, pages, [](TreeRecord &r) -> std::vector<double> & { return r.mort; });
    if (competing()) {
      writeReals(mode, RF_tnCSHZ, leaves * E * K, T, pages,
                 [](TreeRecord &r) -> std::vector<double> & { return r.cshz; });
      writeReals(mode, RF_tnCIFN, leaves * E * K, T, pages,
                 [](TreeRecord &r) -> std::vector<double> & { return r.cifn; });
    } else {
      writeReals(mode, RF_tnSURV, leaves * K, T, pages, [](TreeRecord &r) -> std::vector<double> & { return r.surv; });
      writeReals(mode, RF_tnNLSN, leaves * K, T, pages, [](TreeRecord &r) -> std::vector<double> & { return r.nlsn; });
    }
  }
  if (savingMembers()) {
    writeInts(mode, RF_tnRCNT, leaves, T, pages, [](TreeRecord &r) -> std::vector<int> & { return r.rcnt; });
    writeInts(mode, RF_tnACNT, leaves, T, pages, [](TreeRecord &r) -> std::vector<int> & { return r.acnt; });
    writeInts(mode, RF_tnOCNT, leaves, T, pages, [](TreeRecord &r) -> std::vector<int> & { return r.ocnt; });
    writeInts(mode, RF_tnICNT, leaves, T, pages, [](TreeRecord &r) -> std::vector<int> & { return r.icnt; });
  }
  if (savingMemberLists()) {
    writeInts(mode, RF_ombrMembership, oob, T, pages, [](TreeRecord &r) -> std::vector<int> & { return r.ombr; });
    writeInts(mode, RF_imbrMembership, ibg, T, pages, [](TreeRecord &r) -> std::vector<int> & { return r.imbr; });
  }
  pages.trim(true);
}

unsigned int forestRecordElementCount(char mode) {
  if (mode != RF_GROW) return 0;
  unsigned int count = 0;
  if (runRequest().forest) count += 11;
  if (savingValues()) count += survival() ? 3 : (BV_RF_rNonFactorCount > 0) + (BV_RF_rFactorCount > 0);
  if (savingMembers()) count += 4 + 2;
  if (savingMemberLists()) count += 4;
  return count;
}

unsigned int replicatedMemberCount() {
  const unsigned int mode = runRequest().bootMode;
  return (mode == BOOT_MODE_ROOT_SIZE || mode == BOOT_MODE_NONE) ? BV_RF_observationSize : BV_RF_bootstrapSize;
}

void ForestRecordWriter::stackMembershipOutput(char mode) {
  if (mode != RF_GROW || !savingMembers()) return;
  const int N = static_cast<int>(BV_RF_ntree), n = static_cast<int>(BV_RF_observationSize);
  const int B = static_cast<int>(replicatedMemberCount());
  // Without the lists their views stay null, which is what the writers of
  // the lists test.
  if (savingMemberLists()) {
    stackOutput(mode, NATIVE_TYPE_INTEGER, static_cast<unsigned long long>(N) * B, 0.0,
                RF_rmbrMembership, &BV_RF_RMBR_ID_ptr, 2, {N, B});
    stackOutput(mode, NATIVE_TYPE_INTEGER, static_cast<unsigned long long>(N) * n, 0.0,
                RF_ambrMembership, &BV_RF_AMBR_ID_ptr, 2, {N, n});
  }
  oobSizeOut_ = static_cast<int *>(element(mode, NATIVE_TYPE_INTEGER, BV_RF_ntree, 0.0, RF_oobSZ));
  ibgSizeOut_ = static_cast<int *>(element(mode, NATIVE_TYPE_INTEGER, BV_RF_ntree, 0.0, RF_ibgSZ));
}
