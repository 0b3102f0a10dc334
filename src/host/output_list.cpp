#include "host/output_list.h"
#include "host/call_r.h"
#include "engine/core/console.h"
#include "engine/core/page_advice.h"
#include "engine/core/fatal_block.h"
#include "engine/core/run_state.h"
#include "engine/numeric/nrutil.h"

#include <algorithm>
#include <cstring>

SEXP BV_RF_sexpVector[2] = {nullptr, nullptr};
unsigned int BV_RF_stackCount = 0;
unsigned int BV_RF_nativeIndex = 0;
AuxiliaryInfo **BV_RF_snpAuxiliaryInfoList = nullptr;
AuxiliaryInfo **BV_RF_incAuxiliaryInfoList = nullptr;
unsigned int BV_RF_incStackCount = 0;

namespace {
bool listPreserved = false;

// Pointer-vector kinds of the view tables, by nesting level from the
// outside, for real and integer elements.
constexpr unsigned int kViewKindReal[4] = {0, 8, 15, 15};
constexpr unsigned int kViewKindInteger[4] = {2, 10, 16, 16};
constexpr unsigned int kRecordTableKind = 17;

unsigned int classCount(char targetFlag, unsigned int b) {
  if (targetFlag) return BV_RF_rFactorSize[BV_RF_rFactorMap[BV_RF_rTargetFactor[b]]];
  return BV_RF_rFactorSize[b];
}

// Below this the elements fit in what R's heap keeps in reserve anyway.
constexpr unsigned long long kReserveFrom = 4ull << 20;

size_t elementBytes(char type) { return type == NATIVE_TYPE_NUMERIC ? sizeof(double) : sizeof(int); }

char *shiftedBack(char *data, char type) { return data - elementBytes(type); }
}  // namespace

void setNativeGlobalEnv(unsigned int *nativeIndex, unsigned int *stackCount) {
  *nativeIndex = 0;
  *stackCount = 0;
}

void initProtect(unsigned int stackCount) {
  BV_RF_stackCount = stackCount;
  if (stackCount == 0) return;
  callR([stackCount]() {
    SEXP list = PROTECT(Rf_allocVector(VECSXP, stackCount));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, stackCount));
    Rf_setAttrib(list, R_NamesSymbol, names);
    R_PreserveObject(list);
    R_PreserveObject(names);
    UNPROTECT(2);
    BV_RF_sexpVector[0] = list;
    BV_RF_sexpVector[1] = names;
    listPreserved = true;
    return R_NilValue;
  });
}

// R collects garbage before making a large vector that does not fit in
// what its vector heap has left, and only a full collection grows the heap,
// by little more than that vector needs.  Made one after another, the
// cases x time-points estimates of a forest would cost one full collection
// each: in a session with a few packages loaded, more than growing a
// hundred trees.  A single request for their total first has R grow the
// heap once for all of them.  The request is dropped at once: its pages are
// never touched, and the next collection, a minor one that the elements
// themselves set off, hands its memory back.
void reserveOutputHeap(unsigned long long bytes) {
  if (bytes < kReserveFrom) return;
  callR([bytes]() {
    Rf_allocVector(RAWSXP, (R_xlen_t)bytes);
    return R_NilValue;
  });
}

void releaseOutputPreservation() {
  if (!listPreserved) return;
  R_ReleaseObject(BV_RF_sexpVector[0]);
  R_ReleaseObject(BV_RF_sexpVector[1]);
  listPreserved = false;
}

void *stackAndProtect(char mode, unsigned int *sexpIndex, char sexpType, unsigned long long size, double value,
                      const char *sexpString, void *auxiliaryArrayPtr, unsigned int auxDimSize,
                      std::initializer_list<int> dims) {
  if (size == 0) {
    fatalInternal("SEXP vector element is of size zero (0) and of aux dimensionality:  %20d", auxDimSize);
  }
  if (sexpType != NATIVE_TYPE_CHARACTER && sexpType != NATIVE_TYPE_INTEGER && sexpType != NATIVE_TYPE_NUMERIC) {
    fatalInternal("SEXP vector element type unknown:  %20d", sexpType);
  }
  if (auxiliaryArrayPtr != nullptr && sexpType != NATIVE_TYPE_CHARACTER && (auxDimSize == 0 || auxDimSize > 4)) {
    fatalError("Invalid ( > 4 ) dimension in stackAndProtect() auxiliary arrays:  %10d", auxDimSize);
  }
  if (*sexpIndex >= BV_RF_stackCount || dims.size() < auxDimSize) {
    fatalInternal("SEXP output list overflow at element:  %10d", *sexpIndex);
  }
  unsigned int slot = *sexpIndex;
  void *data = nullptr;
  callR([&]() {
    SEXPTYPE rType = sexpType == NATIVE_TYPE_INTEGER ? INTSXP : (sexpType == NATIVE_TYPE_NUMERIC ? REALSXP : STRSXP);
    SEXP element = PROTECT(Rf_allocVector(rType, (R_xlen_t)size));
    SET_VECTOR_ELT(BV_RF_sexpVector[0], slot, element);
    SET_STRING_ELT(BV_RF_sexpVector[1], slot, Rf_mkChar(sexpString));
    UNPROTECT(1);
    if (rType == REALSXP) data = REAL(element);
    if (rType == INTSXP) data = INTEGER(element);
    return R_NilValue;
  });
  // The engine adds into numeric elements and counts in integer ones, so
  // both start filled; this is the first touch of their pages.
  if (data != nullptr) adviseHugePages(data, size * elementBytes(sexpType));
  // Faulting in the pages of a large element can take seconds on a busy
  // virtual machine: R is asked about interrupts between stretches.
  constexpr unsigned long long kFillStretch = 1ULL << 24;
  for (unsigned long long from = 0; data != nullptr && from < size; from += kFillStretch) {
    if (from > 0) checkInterrupt();
    const unsigned long long count = std::min(kFillStretch, size - from);
    if (sexpType == NATIVE_TYPE_INTEGER) {
      std::memset(static_cast<int *>(data) + from, 0, count * sizeof(int));
    } else if (sexpType == NATIVE_TYPE_NUMERIC) {
      std::fill_n(static_cast<double *>(data) + from, count, value);
    }
  }
  int dimCodes[5] = {0, 0, 0, 0, 0};
  unsigned int k = 1;
  for (int d : dims) {
    if (k > 4) break;
    dimCodes[k++] = d;
  }
  allocateAuxiliaryInfo(mode != 1, sexpType, sexpString, BV_RF_snpAuxiliaryInfoList, slot, data,
                        auxiliaryArrayPtr, auxDimSize, dimCodes);
  (*sexpIndex)++;
  return data;
}

void stackAuxiliaryInfoList(AuxiliaryInfo ***list, unsigned int count) {
  *list = static_cast<AuxiliaryInfo **>(new_vvector(0, count, kRecordTableKind));
  for (unsigned int i = 0; i <= count; i++) (*list)[i] = nullptr;
}

unsigned int getAuxDim(char targetFlag, const int *dim, unsigned int preIndex, unsigned int postIndex) {
  if (postIndex == 1) return (unsigned int)dim[1];
  int code = dim[postIndex];
  if (code > 0) return (unsigned int)code;
  switch (code) {
    case 0: return classCount(targetFlag, preIndex);
    case -1: return classCount(targetFlag, preIndex) + 1;
    case -2: return BV_RF_tLeafCount[preIndex];
    case -3: return BV_RF_holdBLKptr[preIndex];
    default:
      fatalInternal("Inconsistent internal dimension of auxiliary array in getAuxDim():  %10d", code);
  }
}

namespace {
// Builds the pointer tables of a view of 2 to 4 levels over data laid out
// row-major over the nesting, ragged where dimension codes say so.
void **buildLevel(char targetFlag, const AuxiliaryInfo *rec, unsigned int level, unsigned int extent,
                  char *&cursor) {
  const unsigned int *kinds = rec->type == NATIVE_TYPE_NUMERIC ? kViewKindReal : kViewKindInteger;
  void **table = static_cast<void **>(new_vvector(1, extent, kinds[rec->dimSize - level - 1]));
  for (unsigned int j = 1; j <= extent; j++) {
    unsigned int inner = getAuxDim(targetFlag, rec->dim, j, level + 1);
    if (level + 1 == rec->dimSize) {
      table[j] = shiftedBack(cursor, rec->type);
      cursor += (size_t)inner * elementBytes(rec->type);
    } else if (inner > 0) {
      table[j] = buildLevel(targetFlag, rec, level + 1, inner, cursor);
    } else {
      table[j] = nullptr;
    }
  }
  return table;
}

void freeLevel(char targetFlag, const AuxiliaryInfo *rec, unsigned int level, unsigned int extent, void **table) {
  const unsigned int *kinds = rec->type == NATIVE_TYPE_NUMERIC ? kViewKindReal : kViewKindInteger;
  if (level + 1 < rec->dimSize) {
    for (unsigned int j = 1; j <= extent; j++) {
      unsigned int inner = getAuxDim(targetFlag, rec->dim, j, level + 1);
      if (inner > 0 && table[j] != nullptr) freeLevel(targetFlag, rec, level + 1, inner, static_cast<void **>(table[j]));
    }
  }
  free_new_vvector(table, 1, extent, kinds[rec->dimSize - level - 1]);
}

bool hasView(const AuxiliaryInfo *rec) {
  return rec->auxiliaryArrayPtr != nullptr && rec->type != NATIVE_TYPE_CHARACTER && rec->dimSize >= 1 &&
         rec->snpVector != nullptr;
}
}  // namespace

void allocateAuxiliaryInfo(char targetFlag, char type, const char *stringIdentifier, AuxiliaryInfo **list,
                           unsigned int slot, void *snpPtr, void *auxiliaryArrayPtr, unsigned int dimSize,
                           const int *dim) {
  AuxiliaryInfo *rec = static_cast<AuxiliaryInfo *>(gblock(sizeof(AuxiliaryInfo)));
  list[slot] = rec;
  rec->type = type;
  size_t len = std::strlen(stringIdentifier);
  rec->identity = cvector(1, len + 1) + 1;
  std::memcpy(rec->identity, stringIdentifier, len + 1);
  rec->slot = slot;
  rec->snpVector = snpPtr;
  rec->auxiliaryArrayPtr = static_cast<void **>(auxiliaryArrayPtr);
  rec->dimSize = dimSize;
  rec->dim = dimSize > 0 ? ivector(1, dimSize) : nullptr;
  for (unsigned int i = 1; i <= dimSize; i++) rec->dim[i] = dim[i];
  if (!hasView(rec)) return;
  char *data = static_cast<char *>(snpPtr);
  if (dimSize == 1) {
    *rec->auxiliaryArrayPtr = shiftedBack(data, type);
  } else {
    *rec->auxiliaryArrayPtr = buildLevel(targetFlag, rec, 1, getAuxDim(targetFlag, rec->dim, 0, 1), data);
  }
}

void unstackAuxiliaryInfoAndList(char targetFlag, AuxiliaryInfo **list, unsigned int count) {
  if (list == nullptr) return;
  for (unsigned int i = 0; i < count; i++) {
    AuxiliaryInfo *rec = list[i];
    if (rec == nullptr) continue;
    if (hasView(rec) && rec->dimSize > 1) {
      freeLevel(targetFlag, rec, 1, getAuxDim(targetFlag, rec->dim, 0, 1),
                static_cast<void **>(*rec->auxiliaryArrayPtr));
    }
    free_cvector(rec->identity - 1, 1, std::strlen(rec->identity) + 1);
    if (rec->dim != nullptr) free_ivector(rec->dim, 1, rec->dimSize);
    free_gblock(rec);
    list[i] = nullptr;
  }
  free_new_vvector(list, 0, count, kRecordTableKind);
}
