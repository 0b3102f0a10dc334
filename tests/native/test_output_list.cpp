// The output list: element creation, names, fills, and views of one to four
// levels including ragged dimensions.
#include "harness.h"

#include <Rinternals.h>
#include <cstring>

#include "engine/numeric/nrutil.h"
#include "host/output_list.h"
#include "engine/core/run_state.h"

extern "C" SEXP tarnixTestSEXP(SEXP size);

namespace {
// Sets the native list index and stack counters, prepares protection for `length` elements and
// stacks the auxiliary info list. The destructor unstacks that list and nulls its pointer, so the
// next fixture's stackAuxiliaryInfoList starts from nothing, then releases output preservation.
struct ListFixture {
  explicit ListFixture(unsigned int length) {
    setNativeGlobalEnv(&BV_RF_nativeIndex, &BV_RF_stackCount);
    initProtect(length);
    stackAuxiliaryInfoList(&BV_RF_snpAuxiliaryInfoList, length);
  }
  ~ListFixture() {
    unstackAuxiliaryInfoAndList(0, BV_RF_snpAuxiliaryInfoList, BV_RF_stackCount);
    BV_RF_snpAuxiliaryInfoList = nullptr;
    releaseOutputPreservation();
  }
};
}  // namespace

NATIVE_TEST(output_elements_are_named_typed_and_filled) {
  ListFixture list(3);
  // Each call stacks the next element at BV_RF_nativeIndex and returns its storage. The numeric
  // fill NA_REAL reaches every entry, so r[3], the last of four, is NA.
  double *r = static_cast<double *>(stackAndProtect(1, &BV_RF_nativeIndex, NATIVE_TYPE_NUMERIC, 4, NA_REAL, "perfSurv", nullptr, 0));
  // The fill 5.0 is passed here, yet the check below expects 0 in an integer element.
  int *i = static_cast<int *>(stackAndProtect(1, &BV_RF_nativeIndex, NATIVE_TYPE_INTEGER, 2, 5.0, "leafCount", nullptr, 0));
  stackAndProtect(1, &BV_RF_nativeIndex, NATIVE_TYPE_CHARACTER, 3, 0.0, "dummy", nullptr, 0);
  // Three calls move the index from 0 to 3.
  CHECK_EQ(BV_RF_nativeIndex, 3u);
  // Slot 0 holds the output list itself; its names follow the order in which elements were
  // stacked.
  SEXP out = BV_RF_sexpVector[0];
  SEXP names = Rf_getAttrib(out, R_NamesSymbol);
  CHECK(std::strcmp(CHAR(STRING_ELT(names, 0)), "perfSurv") == 0);
  CHECK(std::strcmp(CHAR(STRING_ELT(names, 2)), "dummy") == 0);
  CHECK(ISNA(r[3]));
  CHECK_EQ(i[1], 0);  // integer elements always start at 0
  // A character element gets length 3 from its size, like the numeric ones.
  CHECK_EQ(TYPEOF(VECTOR_ELT(out, 2)), STRSXP);
  CHECK_EQ((int)XLENGTH(VECTOR_ELT(out, 2)), 3);
}

NATIVE_TEST(output_views_nest_row_major_with_ragged_rows) {
  // Two factor responses with 2 and 3 classes: [tree 1..2][j 1..2][1 .. C_j + 1]
  unsigned int factorSize[] = {0, 2, 3};
  // The ragged dimension reads class counts from BV_RF_rFactorSize, which is 1-based (entry 0
  // unused). The counts are swapped in only for this test and put back afterwards.
  unsigned int *savedSize = BV_RF_rFactorSize;
  BV_RF_rFactorSize = factorSize;
  {
  ListFixture list(3);
  double **view2 = nullptr;
  double ***view3 = nullptr;
  int *view1 = nullptr;
  // In dims {2, 2, -1} the -1 makes the last level ragged, of length C_j + 1: 3 for j = 1 and 4
  // for j = 2. That is 7 per tree and 14 for two trees. View indices are 1-based, so
  // view3[2][1][1] = 7 is the first value of tree 2.
  double *flat3 = static_cast<double *>(stackAndProtect(1, &BV_RF_nativeIndex, NATIVE_TYPE_NUMERIC, 14, 0.0,
                                                         "perfClas", &view3, 3, {2, 2, -1}));
  for (int k = 0; k < 14; k++) flat3[k] = k;
  CHECK_EQ(view3[1][1][1], 0.0);
  CHECK_EQ(view3[1][2][1], 3.0);  // the second factor's 4 follow the first's 3
  CHECK_EQ(view3[1][2][4], 6.0);
  CHECK_EQ(view3[2][1][1], 7.0);
  CHECK_EQ(view3[2][2][4], 13.0);
  // Row-major with 1-based indices: view2[2][2] is (2 - 1) * 3 + (2 - 1) = 4.
  double *flat2 = static_cast<double *>(stackAndProtect(1, &BV_RF_nativeIndex, NATIVE_TYPE_NUMERIC, 6, 0.0,
                                                         "allEnsbSRV", &view2, 2, {2, 3}));
  flat2[4] = 9.0;
  CHECK_EQ(view2[2][2], 9.0);
  // A one-level view is the flat array offset by one, so view1[1] is flat1[0].
  int *flat1 = static_cast<int *>(stackAndProtect(1, &BV_RF_nativeIndex, NATIVE_TYPE_INTEGER, 3, 0.0,
                                                   "leafCount", &view1, 1, {3}));
  flat1[0] = 7;
  CHECK_EQ(view1[1], 7);
  }  // the views are released while the class counts are still in place
  BV_RF_rFactorSize = savedSize;
}

NATIVE_TEST(output_four_level_view_with_leaf_counts) {
  // The -2 dimension takes the leaf count of each tree from BV_RF_tLeafCount, 1-based: 1 leaf in
  // tree 1 and 2 in tree 2.
  unsigned int leaves[] = {0, 1, 2};
  unsigned int *saved = BV_RF_tLeafCount;
  BV_RF_tLeafCount = leaves;
  {
  ListFixture list(1);
  int ****view = nullptr;
  // [a 1..2][tree 1..2][leaf 1..L(tree)][2]: each a-block holds (1 + 2) * 2
  int *flat = static_cast<int *>(stackAndProtect(1, &BV_RF_nativeIndex, NATIVE_TYPE_INTEGER, 12, 0.0, "x", &view, 4,
                                                 {2, 2, -2, 2}));
  for (int k = 0; k < 12; k++) flat[k] = k;
  CHECK_EQ(view[1][1][1][2], 1);
  // a = 1 starts at 0, tree 2 starts after tree 1's 1 * 2 entries at 2, and leaf 2 adds 2 more,
  // giving 4.
  CHECK_EQ(view[1][2][2][1], 4);
  CHECK_EQ(view[2][1][1][1], 6);
  CHECK_EQ(view[2][2][2][2], 11);
  }
  BV_RF_tLeafCount = saved;
}

NATIVE_TEST(output_refusals_print_their_blocks) {
  ListFixture list(2);
  // A size of zero is refused before anything is stacked.
  CHECK_FATAL(stackAndProtect(1, &BV_RF_nativeIndex, NATIVE_TYPE_NUMERIC, 0, 0.0, "x", nullptr, 0),
              "SEXP vector element is of size zero (0) and of aux dimensionality:");
  CHECK_FATAL(stackAndProtect(1, &BV_RF_nativeIndex, 7, 2, 0.0, "x", nullptr, 0), "SEXP vector element type unknown:");
  double *v = nullptr;
  // Five levels exceed the four the views support.
  CHECK_FATAL(stackAndProtect(1, &BV_RF_nativeIndex, NATIVE_TYPE_NUMERIC, 2, 0.0, "x", &v, 5, {1, 1, 1, 1, 2}),
              "Invalid ( > 4 ) dimension in stackAndProtect() auxiliary arrays:");
  int dims[] = {0, 2, -7};
  CHECK_FATAL(getAuxDim(0, dims, 1, 2), "Inconsistent internal dimension of auxiliary array in getAuxDim():");
}

NATIVE_TEST(test_sexp_returns_a_dummy_character_element) {
  // A size of 3.9 yields a three-string element, so the fractional part is dropped, and its first
  // string is empty.
  SEXP size = PROTECT(Rf_ScalarReal(3.9));
  SEXP out = PROTECT(tarnixTestSEXP(size));
  CHECK_EQ((int)XLENGTH(out), 1);
  CHECK(std::strcmp(CHAR(STRING_ELT(Rf_getAttrib(out, R_NamesSymbol), 0)), "dummy") == 0);
  CHECK_EQ((int)XLENGTH(VECTOR_ELT(out, 0)), 3);
  CHECK(std::strcmp(CHAR(STRING_ELT(VECTOR_ELT(out, 0), 0)), "") == 0);
  UNPROTECT(2);
  // Once the caller unprotects, nothing the call allocated remains outstanding.
  CHECK_EQ(outstandingBlockCount(), (size_t)0);
}
