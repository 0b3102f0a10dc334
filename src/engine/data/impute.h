// Missing-data imputation: per-tree shadow columns, in-node imputation while
// a tree grows, terminal summaries, the forest summary and its write-back.
#ifndef BRISVANE_DATA_IMPUTE_H
#define BRISVANE_DATA_IMPUTE_H

#include <vector>

struct Node;
struct Terminal;

// Forest summary store: one slot per variable and record, pointing into the
// "imputation" output (set when that output is made, NULL otherwise).
extern double **BV_RF_sImputeResponsePtr;   // [1..ySize][1..M]
extern double **BV_RF_sImputePredictorPtr;  // [1..xSize][1..M]

// The tree's own copies of the columns with missing values (grow mode).
// From pass 2 on the copies start from the previous pass's summary.
void stackShadow(char mode, unsigned int pass, unsigned int tree);
void unstackShadow(char mode, unsigned int tree);
// Beside a numeric covariate's own copy, on the first pass, the tree keeps
// the rank of each case's value among the column's present values (the
// split search's covariate ranks), kept up to date by in-node imputation;
// null where the tree has none.
const unsigned int *imputedRanks(unsigned int tree, unsigned int covariate);
unsigned int *imputedRanksWritable(unsigned int tree, unsigned int covariate);

// Each case's missing variables, and on growth the trees' rank tables;
// made with the signatures and released with them.
void stackMissingLists(char mode);
void unstackMissingLists();
// Adds to missing[p] the training cases of cases[1..count] that miss the
// variable at place p of the list (repeats counted); false, adding nothing,
// where the lists do not allow it.
bool countMissingByPlace(const unsigned int *cases, unsigned int count, unsigned int *missing);
void stackImputedRankTable(char mode);
void unstackImputedRankTable();

// dataType 1 training, 2 test; summaryPass 0 random draw from the donors,
// 1 the node summary; selector true draws from the tree's Chain stream.
void imputeNode(char dataType, char summaryPass, bool selector, unsigned int tree, Node *node,
                const unsigned int *bagMembrIndex, unsigned int bagMembrSize, const unsigned int *membrIndex,
                unsigned int membrSize);
// Growth's draw pass over the node's members.  The draws are those of
// imputeNode, in the same order, but a covariate's values are written only
// when they can be read: when the split search draws the covariate
// (imputeDeferredCovariate), and once the node is split or made terminal
// (imputeDeferredRest), for a daughter that keeps its parent's values.
// Splitting reorders the node's sample in place, so a node about to be split
// first keeps the order its draws refer to (imputeDeferredBeforeSplit).
// Rules that read other covariates than their candidates defer nothing.
void imputeNodeDeferring(unsigned int tree, Node *node);
void imputeDeferredCovariate(unsigned int tree, const Node *node, unsigned int covariate);
void imputeDeferredBeforeSplit(unsigned int tree, const Node *node);
void imputeDeferredRest(unsigned int tree, const Node *node);
void imputeNodeAndSummarize(unsigned int pass, char mode, unsigned int tree, Node *node,
                            const unsigned int *bagMembrIndex, unsigned int bagMembrSize,
                            const unsigned int *membrIndex, unsigned int membrSize);
void xferMissingness(Node *node, Terminal *term);

// Whether a stored tree is replayed with in-node imputation: the training
// data have missing values (the test cases are then imputed with them).
bool restoreImputes(char mode);
// Sends the training cases (and in predict mode the test cases) down the
// rebuilt tree from its root, imputing in every node, and completes its
// terminals.  bag[1..bagSize] is the tree's sample drawn again.
void restoreNodeMembershipImputing(char mode, unsigned int tree, Node *root, const unsigned int *bag,
                                   unsigned int bagSize);

// Grid positions of the tree's (possibly imputed) times of the given cases.
void refreshTreeTimeIndex(unsigned int tree, const unsigned int *cases, unsigned int count);
// Remembers which records were in bag in the tree just grown.
void recordBootFlags(unsigned int tree);

// selection: 0 out-of-bag trees, 1 in-bag trees, 2 all trees.
void imputeSummary(char mode, char selection);
// Writes the forest summary into the missing entries of the given columns
// (either may be null).
void imputeUpdateShadow(char mode, double **responses, double **covariates);
void imputeMultipleTime(char selection);

// Summary helpers over values[1..n].
double getMeanValue(const double *values, unsigned int n);
// Sorts values[1..n] and appends the most frequent ones, ascending, to
// modes; returns how many it appended.
unsigned int listModalValues(double *values, unsigned int n, std::vector<double> &modes);
double getMaximalValue(double *values, unsigned int n, bool selector, unsigned int tree);
double getSampleValue(const double *values, unsigned int n, bool selector, unsigned int tree);
// The position 1..n of a random draw, from the stream getSampleValue uses.
unsigned int getSamplePosition(unsigned int n, bool selector, unsigned int tree);
double getNearestMasterTime(double x, bool selector, unsigned int tree);

#endif
