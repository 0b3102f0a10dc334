// Option bits of the two request words and the bootstrap mode field.
#ifndef BRISVANE_CORE_OPTIONS_H
#define BRISVANE_CORE_OPTIONS_H

// BV_RF_opt
constexpr unsigned int OPT_ENS_ALL = 0x00000001;
constexpr unsigned int OPT_ENS_OOB = 0x00000002;
constexpr unsigned int OPT_PERF = 0x00000004;
constexpr unsigned int OPT_PERF_BRIER = 0x00000008;
constexpr unsigned int OPT_LEAF_COUNT = 0x00000010;
constexpr unsigned int OPT_FOREST = 0x00000020;
constexpr unsigned int OPT_SEED = 0x00000040;
constexpr unsigned int OPT_IMPUTE_OUT = 0x00000080;
constexpr unsigned int OPT_VIMP_PERMUTE = 0x00000100;
constexpr unsigned int OPT_VIMP_RANDOM = 0x00000200;
constexpr unsigned int OPT_VIMP_JOINT = 0x00000400;
constexpr unsigned int OPT_CASE_DEPTH = 0x00000800;
constexpr unsigned int OPT_VARUSED_FOREST = 0x00001000;
constexpr unsigned int OPT_VARUSED_TREE = 0x00002000;
constexpr unsigned int OPT_PERF_GMEAN = 0x00004000;
constexpr unsigned int OPT_CLAS_THRESHOLD = 0x00008000;
constexpr unsigned int OPT_IMPUTE_ONLY = 0x00010000;
constexpr unsigned int OPT_EMPTY_NODE_OK = 0x00020000;
constexpr unsigned int OPT_EMPIRICAL_RISK = 0x00040000;
constexpr unsigned int OPT_BOOT_FIELD = 0x00180000;
constexpr unsigned int OPT_COMP_RISK = 0x00200000;
constexpr unsigned int OPT_SPLIT_DEPTH_AVG = 0x00400000;
constexpr unsigned int OPT_SPLIT_DEPTH_TREE = 0x00800000;
constexpr unsigned int OPT_QUANTILE = 0x01000000;
constexpr unsigned int OPT_VIMP = 0x02000000;
constexpr unsigned int OPT_ANONYMOUS = 0x04000000;
constexpr unsigned int OPT_PROX = 0x10000000;
constexpr unsigned int OPT_PROX_INBAG = 0x20000000;
constexpr unsigned int OPT_PROX_OOB = 0x40000000;

// BV_RF_optHigh
constexpr unsigned int OPTH_WEIGHT = 0x00000001;
constexpr unsigned int OPTH_WEIGHT_INBAG = 0x00000002;
constexpr unsigned int OPTH_WEIGHT_OOB = 0x00000004;
constexpr unsigned int OPTH_MISS_SKIP = 0x00000010;
constexpr unsigned int OPTH_PRUNE = 0x00000020;
constexpr unsigned int OPTH_MEMBERSHIP = 0x00000040;
constexpr unsigned int OPTH_CUSTOM_SLOT = 0x00000F00;
constexpr unsigned int OPTH_BOOT_SWOR = 0x00001000;
// The out-of-bag survival ensemble keeps mortality only, which is all its
// error needs: no cases-by-time estimates are made for it.
constexpr unsigned int OPTH_OOB_MORTALITY_ONLY = 0x00002000;
constexpr unsigned int OPTH_PARTIAL = 0x00004000;
constexpr unsigned int OPTH_TRUST_TRAIN = 0x00008000;
constexpr unsigned int OPTH_MEMBR_SAVE = 0x00010000;
constexpr unsigned int OPTH_MEMBR_RESTORE = 0x00020000;
constexpr unsigned int OPTH_TNVAL_SAVE = 0x00040000;
constexpr unsigned int OPTH_TNVAL_RESTORE = 0x00080000;
constexpr unsigned int OPTH_DIST = 0x00100000;
constexpr unsigned int OPTH_DIST_INBAG = 0x00200000;
constexpr unsigned int OPTH_DIST_OOB = 0x00400000;
constexpr unsigned int OPTH_JIT = 0x00800000;
// With OPTH_MEMBR_SAVE: the leaves' member counts without their member
// lists, for a caller that keeps the terminal values and counts only.
constexpr unsigned int OPTH_MEMBR_COUNTS_ONLY = 0x01000000;
constexpr unsigned int OPTH_TRUST_TEST = 0x08000000;
constexpr unsigned int OPTH_CSE = 0x10000000;
constexpr unsigned int OPTH_CSV = 0x20000000;

// Bootstrap modes, the value of (opt >> 19) & 3.
constexpr unsigned int BOOT_MODE_RANDOM = 0;
constexpr unsigned int BOOT_MODE_ROOT_SIZE = 1;
constexpr unsigned int BOOT_MODE_NONE = 2;
constexpr unsigned int BOOT_MODE_USER = 3;

// Driver modes.
constexpr char RF_GROW = 1;
constexpr char RF_PRED = 2;
constexpr char RF_REST = 4;

inline unsigned int bootstrapMode(unsigned int opt) { return (opt >> 19) & 3; }

#endif
