// The forest as flat arrays: the topology record a grow run returns (one
// line per node, trees in order, nodes in pre-order), the terminal value
// and membership records beside it, and the reading side that predict and
// restore runs use to find each tree in the arrays handed back.
#ifndef BRISVANE_FOREST_FOREST_RECORD_H
#define BRISVANE_FOREST_FOREST_RECORD_H

#include <vector>

#include "engine/estimate/terminal.h"
#include "engine/grow/node.h"

// ---------------------------------------------------------------------------
// Writing (grow).  Each tree keeps its own lines until the loop is over, so
// the arrays are concatenated in tree order whatever thread grew the tree.
struct TreeRecord {
  // Every line's node, size and right daughter (0 on a terminal line); the
  // split covariate, point and word count of the internal lines only, in
  // line order.  The rest of a line (its left daughter, which pre-order
  // places on the next line, and the first of its factor words) follows
  // from these when the record is written: the forest's trees are all held
  // until then, so their lines are kept small.
  std::vector<int> nodeID, nodeSZ, brnodeID;
  std::vector<int> parmID, mwcpSZ;
  std::vector<double> contPT;
  std::vector<int> words;
  // Terminal values by nodeID, leaf-major: mortality [leaf][e], survival
  // and cumulative hazard [leaf][k], cause-specific hazard and incidence
  // [leaf][e][k].  Empty when not saved.
  std::vector<double> mort, surv, nlsn, cshz, cifn, regr;
  std::vector<int> clas;
  // Member counts by nodeID, and each leaf's out-of-bag and in-bag members,
  // leaves in nodeID order.
  std::vector<int> rcnt, acnt, ocnt, icnt, ombr, imbr;
};

class ForestRecordWriter {
 public:
  explicit ForestRecordWriter(unsigned int ntree) : trees_(ntree + 1) {}
  // Lines of the grown tree (root null: a rejected tree, one terminal
  // line), with its terminal values and member lists when those records
  // are requested.  Called by the tree's own thread.
  void saveTree(unsigned int tree, Node *root);
  // Makes the output elements of the topology, value and membership
  // records and fills them in tree order.
  void writeOutput(char mode);
  // Grow with OPTH_MEMBR_SAVE: the membership elements written while the
  // trees grow ("rmbrMembership", "ambrMembership", "oobSZ", "ibgSZ");
  // "oobSZ" and "ibgSZ" are filled by writeOutput().
  void stackMembershipOutput(char mode);

 private:
  std::vector<TreeRecord> trees_;
  int *oobSizeOut_ = nullptr;
  int *ibgSizeOut_ = nullptr;
};

// The writer of the run in hand (grow with OPT_FOREST), else null.
extern ForestRecordWriter *BV_RF_forestWriter;

// Output elements the records add to the list of this run (counted into
// its planned length before the list is opened).
unsigned int forestRecordElementCount(char mode);
// In-bag members with multiplicity that one tree contributes: the draw
// size in bootstrap modes 0 and 3, every case in modes 1 and 2.
unsigned int replicatedMemberCount();

// ---------------------------------------------------------------------------
// Reading (predict, restore).  The vectors handed back, as read by the
// entry (unshifted, 0-based) with their lengths.
struct ForestRecordIn {
  unsigned long long lines = 0;  // total node count
  const int *leafCount = nullptr;  // [0..ntree-1]
  const int *treeID = nullptr, *nodeID = nullptr, *nodeSZ = nullptr, *brnodeID = nullptr;
  const int *parmID = nullptr, *mwcpSZ = nullptr, *fsrecID = nullptr;
  const double *contPT = nullptr;
  const int *words = nullptr;  // null when none were given
  unsigned long long wordCount = 0;
  // Terminal value and membership records with their lengths (null: not
  // given).
  const double *surv = nullptr, *mort = nullptr, *nlsn = nullptr, *cshz = nullptr, *cifn = nullptr;
  unsigned long long survLength = 0, mortLength = 0, nlsnLength = 0, cshzLength = 0, cifnLength = 0;
  const double *regr = nullptr;
  const int *clas = nullptr;
  unsigned long long regrLength = 0, clasLength = 0;
  const int *rmbr = nullptr, *ambr = nullptr, *rcnt = nullptr, *acnt = nullptr;
  unsigned long long rmbrLength = 0, ambrLength = 0, rcntLength = 0, acntLength = 0;
  const int *seed = nullptr;      // [0..ntree-1]
  const int *seedVimp = nullptr;  // [0..ntree-1] or null
};
extern ForestRecordIn BV_RF_forestIn;

// The index of a record handed back and the views over its terminal
// records, made once the data are prepared (the record's shape depends on
// the time grid and the event types) and before any tree is read.  The
// constructor checks every line of the topology and every length and entry
// of the terminal records against each other and the run's sizes: a record
// that is inconsistent in any way stops the call with a message naming the
// line or record, and nothing is read out of a tree before this has passed.
class ForestReader {
 public:
  explicit ForestReader(char mode);
  ~ForestReader();
  ForestReader(const ForestReader &) = delete;
  ForestReader &operator=(const ForestReader &) = delete;

  // First line (0-based) and node count of the tree; first word (0-based)
  // of the tree's factor words.
  unsigned long long offset(unsigned int tree) const { return offset_[tree]; }
  unsigned int nodeCount(unsigned int tree) const { return nodes_[tree]; }
  unsigned long long wordOffset(unsigned int tree) const { return wordOffset_[tree]; }
  unsigned long long totalLeaves() const { return totalLeaves_; }

 private:
  void indexLines();
  void checkTree(unsigned int tree);
  void checkRoots() const;
  void checkValues();
  void checkResponseValues();
  void checkMembers();
  std::vector<unsigned long long> offset_, wordOffset_;
  std::vector<unsigned int> nodes_;
  unsigned long long totalLeaves_ = 0;
  // Pointer tables behind the BV_RF_TN_..._ptr and membership views.
  std::vector<double *> leafRows_[5];
  std::vector<double **> treeRows_[5];
  std::vector<double *> causeRows_[2];
  std::vector<double **> causeLeafRows_[2];
  std::vector<double ***> causeTreeRows_[2];
  std::vector<int *> memberRows_[4];
  std::vector<int *> classRows_;
  std::vector<int **> classLeafRows_;
  std::vector<int ***> classTreeRows_;
};

// Terminal records of regression and classification forests, for a final
// terminal node.  With stored values (OPTH_TNVAL_RESTORE) the node's means
// and class counts are copied from them and true is returned: nothing is
// left to estimate.  Otherwise the member lists the estimates are made
// from are read from the replicated record (OPTH_MEMBR_RESTORE, into
// `recorded`, which the lists then point into) or written to it
// (OPTH_MEMBR_SAVE), and false is returned.
bool useResponseRecords(unsigned int tree, Terminal *term, unsigned int **bagMembrIndex, unsigned int *bagMembrSize,
                        unsigned int **nodeMembrIndex, unsigned int *nodeMembrSize, unsigned int *rmbrIterator,
                        std::vector<unsigned int> &recorded);
// Views of the stored means [tree][leaf][response] and class counts
// [tree][leaf][factor][class] (restore, predict).
extern double ***BV_RF_TN_REGR_ptr;
extern int ****BV_RF_TN_CLAS_ptr;

// Output view of "pstnMembership" [tree][case] (OPTH_PRUNE), else null.
extern int **BV_RF_PRUN_ID_ptr;

// The reader of the run in hand (predict, restore), else null.
extern const ForestReader *BV_RF_forestReader;

// Rebuilds the tree from its lines: every node carries its nodeID, its
// line within the tree as recordIndex, its depth and its split.  Null for
// a tree without leaves.
Node *restoreTree(unsigned int tree);

// The daughter the record sends a value to at an internal line (0-based
// line of the whole record): 1 left, 2 right.  A missing value goes right.
char recordPolarity(unsigned int tree, unsigned long long line, double value);

#endif
