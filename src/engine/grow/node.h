// Tree nodes, the split chosen at a node, and the leaf list of a tree.
#ifndef BRISVANE_GROW_NODE_H
#define BRISVANE_GROW_NODE_H

struct Terminal;

// The split of an internal node.  The one-element vectors leave room for
// splits on several variables; the engine always uses one.
struct SplitInfo {
  unsigned int size;          // length of indicator
  char *indicator;            // [1..size], optional
  int *randomVar;             // [1..1] covariate split on
  unsigned int *mwcpSizeAbs;  // [1..1] 0 numeric, else factor word count
  void **randomPts;           // [1..1] (kind 25): double[1..1] split point, or unsigned[1..mwcpSizeAbs] words
  // A numeric split found through the covariate ranks: the ranks of the
  // node's largest value sent left and of its next value; nextRank 0 when
  // not known.
  unsigned int pointRank;
  unsigned int nextRank;
};

struct Node {
  unsigned int nodeID;
  unsigned int recordIndex;
  unsigned int leftRecordIndex;
  unsigned int rightRecordIndex;
  Node *parent;
  Node *left;
  Node *right;
  Terminal *partner;

  unsigned int xSize;                 // permissible flag size
  char *permissibleFlag;              // [1..xSize]
  unsigned int *permissibleIndex;     // [1..xSize]
  unsigned int permissibleIndexSize;
  char permissibleStruckFlag;
  char permissibleOwnershipFlag;

  char splitFlag;
  double splitStatistic;  // NA until set
  double mean;            // NA until the pre-split check stores it
  double variance;        // NA; ordering key of pruning
  unsigned int depth;
  unsigned int *splitDepth;  // [1..depth], made on demand
  char pseudoTerminal;

  // Missing-data signature; only the root owns its vectors (size > 0).
  unsigned int mpIndexSize;
  unsigned int fmpIndexSize;
  int *mpSign;
  int *fmpSign;

  char imputeFlag;
  unsigned int *lmpIndex;
  unsigned int lmpIndexAllocSize;
  unsigned int lmpIndexActualSize;
  double *lmpValue;
  unsigned int *flmpIndex;
  unsigned int flmpIndexAllocSize;
  unsigned int flmpIndexActualSize;
  double *flmpValue;

  SplitInfo *splitInfo;

  unsigned int *bagMembrIndex;  // [1..bagMembrAlloc], in-bag cases with multiplicity
  unsigned int bagMembrSize;
  unsigned int bagMembrAlloc;
  unsigned int *nodeMembrIndex;  // [1..nodeMembrAlloc], every case of the node once
  unsigned int nodeMembrSize;
  unsigned int nodeMembrAlloc;
  unsigned int *presentMembrIndex;  // positions in bagMembrIndex usable by the split search
  unsigned int presentMembrSize;
  unsigned int presentMembrAlloc;   // 0 when presentMembrIndex is not owned
  unsigned int *splitMembrIndex;    // working positions for the covariate at hand
  unsigned int splitMembrSize;
  unsigned int splitMembrAlloc;     // 0 when splitMembrIndex is presentMembrIndex
};

Node *makeNode(unsigned int xSize);
// Releases every vector the node still owns, and its split.
void freeNodeGeneric(Node *node);
// As freeNodeGeneric, but leaves permissible vectors the node does not own.
void freeNodeNew(Node *node);
// Routine pointer set by the driver (freeNodeGeneric in every mode).
extern void (*freeNode)(Node *node);

void setParent(Node *daughter, Node *parent);
void setLeftDaughter(Node *daughter, Node *parent);
void setRightDaughter(Node *daughter, Node *parent);

// Releases the permissible vectors (made together by makeNode).
void releaseNodePermissible(Node *node);

// Rebuilds permissibleIndex from permissibleFlag.
void rebuildPermissibleIndex(Node *node);

void stackMPSign(Node *node, unsigned int mpIndexSize);
void unstackMPSign(Node *node);
void stackFMPSign(Node *node, unsigned int fmpIndexSize);
void unstackFMPSign(Node *node);
void stackNodeLMPIndex(Node *node, unsigned int size);
void unstackNodeLMPIndex(Node *node);
void stackNodeFLMPIndex(Node *node, unsigned int size);
void unstackNodeFLMPIndex(Node *node);
void stackSplitDepth(Node *node, unsigned int depth);
void unstackSplitDepth(Node *node);

SplitInfo *makeSplitInfo(unsigned int indicatorSize);
void freeSplitInfo(SplitInfo *info);
// Room for a numeric split's point [1..1] within the split record itself,
// for randomPts[1]; freeSplitInfo knows not to release it on its own.
double *splitInfoPointStorage(SplitInfo *info);

// Leaf list: an empty head link, then one link per terminal node in the
// order terminal nodes are made (left to right).
struct LeafLinkedObj {
  LeafLinkedObj *fwdLink;
  LeafLinkedObj *bakLink;
  Node *nodePtr;
  Terminal *termPtr;
  unsigned int nodeID;
  unsigned int bagMembrSize;
  unsigned int nodeMembrSize;
};

LeafLinkedObj *makeLeafLinkedObj();
// Appends a link after tail, makes the node's Terminal and links the two
// both ways; returns the new tail.
LeafLinkedObj *makeAndSpliceLeafLinkedObj(LeafLinkedObj *tail, Node *node, unsigned int bagMembrSize,
                                          unsigned int nodeMembrSize);
// Releases one link and its terminal record.
void freeLeafLinkedObj(LeafLinkedObj *obj);
void freeLeafLinkedObjList(LeafLinkedObj *head);
void freeLeafLinkedObjListRev(LeafLinkedObj *tail);

#endif
