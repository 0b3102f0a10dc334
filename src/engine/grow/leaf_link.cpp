/*
 * Builds and releases the doubly linked leaf list of a tree. makeLeafLinkedObj gives an empty
 * link, which serves as the head. makeAndSpliceLeafLinkedObj appends a link after the current
 * tail, makes the node's Terminal and points node and terminal at each other. The list can be
 * released walking forward from the head or backward from the tail; each link takes its terminal
 * record with it but never its node.
 */
#include "engine/estimate/terminal.h"
#include "engine/grow/node.h"
#include "engine/numeric/nrutil.h"

LeafLinkedObj *makeLeafLinkedObj() {
  LeafLinkedObj *obj = static_cast<LeafLinkedObj *>(gblock(sizeof(LeafLinkedObj)));
  obj->fwdLink = nullptr;
  obj->bakLink = nullptr;
  obj->nodePtr = nullptr;
  obj->termPtr = nullptr;
  obj->nodeID = 0;
  obj->bagMembrSize = 0;
  obj->nodeMembrSize = 0;
  return obj;
}

// The caller must keep the returned link as the new tail, because the next splice goes after it.
LeafLinkedObj *makeAndSpliceLeafLinkedObj(LeafLinkedObj *tail, Node *node, unsigned int bagMembrSize,
                                          unsigned int nodeMembrSize) {
  LeafLinkedObj *obj = makeLeafLinkedObj();
  Terminal *term = makeTerminal();
  obj->nodePtr = node;
  obj->termPtr = term;
  node->partner = term;
  term->partner = node;
  obj->nodeID = node->nodeID;
  term->nodeID = node->nodeID;
  obj->bagMembrSize = bagMembrSize;
  obj->nodeMembrSize = nodeMembrSize;
  // Only tail's forward link is set and the new link's forward link stays null, so splicing after
  // a link that is not the tail would cut off the links that followed it.
  tail->fwdLink = obj;
  obj->bakLink = tail;
  return obj;
}

void freeLeafLinkedObj(LeafLinkedObj *obj) {
  // Only the terminal record is released with the link; the tree node it points to is left to the
  // tree's own release.
  if (obj->termPtr != nullptr) freeTerminal(obj->termPtr);
  free_gblock(obj);
}

void freeLeafLinkedObjList(LeafLinkedObj *head) {
  while (head != nullptr) {
    LeafLinkedObj *next = head->fwdLink;
    freeLeafLinkedObj(head);
    head = next;
  }
}

void freeLeafLinkedObjListRev(LeafLinkedObj *tail) {
  while (tail != nullptr) {
    LeafLinkedObj *previous = tail->bakLink;
    freeLeafLinkedObj(tail);
    tail = previous;
  }
}
