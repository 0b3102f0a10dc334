// The output list: one named R list per call, preserved from its creation
// until the entry returns it, with 1-based views over its elements.
#ifndef BRISVANE_HOST_OUTPUT_LIST_H
#define BRISVANE_HOST_OUTPUT_LIST_H

#include "engine/core/output_sink.h"

#include <Rinternals.h>
#include <initializer_list>

struct AuxiliaryInfo {
  char type;
  char *identity;          // element name (owned copy)
  unsigned int slot;       // position in the list
  void *snpVector;         // first element of the data
  void **auxiliaryArrayPtr;  // where the view is stored, or null
  unsigned int dimSize;    // 0 .. 4
  int *dim;                // dimension codes [1 .. dimSize]
};

extern SEXP BV_RF_sexpVector[2];
extern unsigned int BV_RF_stackCount;
extern unsigned int BV_RF_nativeIndex;
extern AuxiliaryInfo **BV_RF_snpAuxiliaryInfoList;
extern AuxiliaryInfo **BV_RF_incAuxiliaryInfoList;
extern unsigned int BV_RF_incStackCount;

void setNativeGlobalEnv(unsigned int *nativeIndex, unsigned int *stackCount);

void initProtect(unsigned int stackCount);
// Readies R's vector heap for elements of this many bytes in all, to be
// made next.
void reserveOutputHeap(unsigned long long bytes);
// Drops the preservation of the list and its names (idempotent).
void releaseOutputPreservation();

void *stackAndProtect(char mode, unsigned int *sexpIndex, char sexpType, unsigned long long size,
                      double value, const char *sexpString, void *auxiliaryArrayPtr, unsigned int auxDimSize,
                      std::initializer_list<int> dims = {});

void stackAuxiliaryInfoList(AuxiliaryInfo ***list, unsigned int count);
void allocateAuxiliaryInfo(char targetFlag, char type, const char *stringIdentifier, AuxiliaryInfo **list,
                           unsigned int slot, void *snpPtr, void *auxiliaryArrayPtr, unsigned int dimSize,
                           const int *dim);
unsigned int getAuxDim(char targetFlag, const int *dim, unsigned int preIndex, unsigned int postIndex);
void unstackAuxiliaryInfoAndList(char targetFlag, AuxiliaryInfo **list, unsigned int count);

#endif
