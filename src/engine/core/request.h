// What a forest call asks for, decoded once from the two option words after
// the entry's defaults, and what the run itself finds out while it prepares
// the data (things the data or the stored forest cannot support).
//
// The request is constant for the call: no stage rewrites it, nor the
// option words it was decoded from.  A stage that learns that something
// asked for cannot be made says so in RunFound; the run*() queries below
// combine the two, so a reader sees exactly what the run will make at the
// point it asks.
#ifndef BRISVANE_ENGINE_CORE_REQUEST_H
#define BRISVANE_ENGINE_CORE_REQUEST_H

// Which cases a relation (proximity, distance, forest weight) covers: the
// two bits of its type field, in-bag 1, out-of-bag 2, all 3.
enum RelationCases : unsigned int { kRelationNone = 0, kRelationInBag = 1, kRelationOutOfBag = 2, kRelationAll = 3 };

// How importance noises a variable: the value of its two-bit type field.
enum class Noising : unsigned int { Anti = 0, Permute = 1, Random = 2, Invalid = 3 };

struct Request {
  char mode = 0;  // RF_GROW, RF_PRED or RF_REST

  // Ensembles and their errors.
  bool ensembleAll = false;
  bool ensembleOob = false;
  bool perf = false;
  bool perfBrier = false;
  bool perfGmean = false;
  bool classThreshold = false;
  bool empiricalRisk = false;
  bool quantile = false;
  bool caseErrors = false;      // case-specific errors
  bool caseImportance = false;  // case-specific importance
  bool oobMortalityOnly = false;

  // Importance.
  bool vimp = false;
  bool vimpJoint = false;
  Noising noising = Noising::Anti;

  // The forest and its records.
  bool leafCount = false;
  bool forest = false;
  bool seed = false;
  bool membership = false;  // node membership and in-bag counts
  bool membersSave = false;
  bool memberCountsOnly = false;
  bool membersRestore = false;
  bool valuesSave = false;
  bool valuesRestore = false;
  bool jit = false;
  bool anonymous = false;
  bool prune = false;
  bool partial = false;

  // Imputation.
  bool imputeOut = false;
  bool imputeOnly = false;
  bool missingSkip = false;
  bool emptyNodeOk = false;

  // Sampling.
  unsigned int bootMode = 0;  // BOOT_MODE_*
  bool bootWithoutReplacement = false;

  // Relations, depths and variables used.
  bool proximity = false;
  unsigned int proximityCases = kRelationNone;  // type field as asked
  bool distance = false;
  unsigned int distanceCases = kRelationNone;
  bool weight = false;
  unsigned int weightCases = kRelationNone;
  bool caseDepth = false;
  bool varUsedForest = false;
  bool varUsedTree = false;
  bool splitDepthAvg = false;
  bool splitDepthTree = false;

  // Data trusted as finite and complete.
  bool trustTrain = false;
  bool trustTest = false;

  unsigned int customSlot = 0;  // 0-based slot of the custom split rule

  // The words as decoded, kept for the stored forest's comparison of
  // importance settings and for the grow record "optLoGrow".
  unsigned int opt = 0;
  unsigned int optHigh = 0;
};

// Decodes the option words as the entry's defaults left them.
Request decodeRequest(char mode, unsigned int opt, unsigned int optHigh);

// What the run found that the request cannot have, set by the stage that
// finds it.  Every field starts false.
struct RunFound {
  bool noPerformance = false;      // no response to score: anonymous restore, missing test responses unimputed
  bool noImportance = false;       // anonymous restore: no training data to noise
  bool noEnsembles = false;        // no event anywhere, accepted as an empty-node run
  bool nothingImputed = false;     // no missing value to impute here, or values that stay unimputed
  bool membersRecomputed = false;  // stored member lists unusable: missing data, or none were kept
  bool valuesRecomputed = false;   // stored terminal values unusable: missing data, or quantiles asked
  bool treesRebuilt = false;       // the stored trees are rebuilt, not walked just in time
  bool nothingToPrune = false;     // no pruning target (survival data)
  bool noSplitDepth = false;       // new cases have no split depth
};

// The request and findings of the call in progress.  A RequestScope holds
// them from the driver's start to its end, however the call ends; outside
// one, asking stops the run with an internal error.
const Request &runRequest();
RunFound &runFound();

class RequestScope {
 public:
  explicit RequestScope(const Request &request);
  ~RequestScope();
  RequestScope(const RequestScope &) = delete;
  RequestScope &operator=(const RequestScope &) = delete;
  RunFound &found() { return found_; }

 private:
  const Request request_;
  RunFound found_;
  const Request *previousRequest_;
  RunFound *previousFound_;
};

// What the run makes, the request less what was found.
inline bool runEnsembleAll() { return runRequest().ensembleAll && !runFound().noEnsembles; }
inline bool runEnsembleOob() { return runRequest().ensembleOob && !runFound().noEnsembles; }
inline bool runEnsembles() { return runEnsembleAll() || runEnsembleOob(); }
inline bool runPerf() { return runRequest().perf && !runFound().noPerformance; }
inline bool runVimp() { return runRequest().vimp && !runFound().noImportance; }
inline bool runImputeOut() { return runRequest().imputeOut && !runFound().nothingImputed; }
inline bool runMembersRestore() { return runRequest().membersRestore && !runFound().membersRecomputed; }
inline bool runValuesRestore() { return runRequest().valuesRestore && !runFound().valuesRecomputed; }
inline bool runJit() { return runRequest().jit && !runFound().treesRebuilt; }
inline bool runPrune() { return runRequest().prune && !runFound().nothingToPrune; }
inline bool runSplitDepthAvg() { return runRequest().splitDepthAvg && !runFound().noSplitDepth; }
inline bool runSplitDepthTree() { return runRequest().splitDepthTree && !runFound().noSplitDepth; }
inline bool runSplitDepth() { return runSplitDepthAvg() || runSplitDepthTree(); }

// The main option word as the run ends up with it (the request less what
// was found; the competing-risk bit as the data preparation set it), which
// a grown forest stores and a stored forest's settings are compared with.
unsigned int runOptionWord(unsigned int word);

#endif
