// Brute force for the split-rule tests: every candidate split of a node's
// members over the fixture's covariates, scored by the test's own plain
// computation, and one rule entry's search on a root holding those members.
#ifndef BRISVANE_NATIVE_SPLIT_ORACLE_H
#define BRISVANE_NATIVE_SPLIT_ORACLE_H

#include <R_ext/Arith.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "grow_fixture.h"

// The score of one candidate: the covariate split and the members' left
// flags (in member order).  Not-a-number scores are passed over.
using CandidateScore = std::function<double(unsigned int covariate, const std::vector<char> &left)>;

// Largest score over every candidate: each cut between consecutive distinct
// values of a numeric covariate (left: value at most the cut), and each
// subset of a factor's present levels that holds the lowest one and not all
// of them.  NA when no candidate has a score.
inline double largestOverCandidates(const GrowFixture &f, const std::vector<unsigned int> &members,
                                    const CandidateScore &score) {
  double best = NA_REAL;
  for (unsigned int j = 1; j <= f.p; ++j) {
    std::vector<double> values;
    for (unsigned int m : members) values.push_back(f.x[j][m]);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::vector<char> left(members.size());
    auto consider = [&]() {
      double s = score(j, left);
      if (!ISNAN(s) && (ISNAN(best) || s > best)) best = s;
    };
    if (f.xType[j] == 'C') {
      unsigned int d = static_cast<unsigned int>(values.size());
      for (unsigned int rel = 1; rel < (1u << d) - 1; rel += 2) {
        for (size_t i = 0; i < members.size(); ++i) {
          size_t pos = std::lower_bound(values.begin(), values.end(), f.x[j][members[i]]) - values.begin();
          left[i] = (rel >> pos) & 1u;
        }
        consider();
      }
    } else {
      for (size_t c = 0; c + 1 < values.size(); ++c) {
        for (size_t i = 0; i < members.size(); ++i) left[i] = f.x[j][members[i]] <= values[c];
        consider();
      }
    }
  }
  return best;
}

struct Found {
  double stat;
  unsigned int covariate;
  double point;
};

// Runs a rule's entry on a root holding `members` (cases, with multiplicity).
inline Found searchRoot(GrowFixture &f, SplitRuleFunc entry, const std::vector<unsigned int> &members) {
  stackFactorInSitu(1);
  Node *root = makeNode(f.p);
  root->bagMembrIndex = uivector(1, static_cast<unsigned int>(members.size()));
  root->bagMembrAlloc = root->bagMembrSize = static_cast<unsigned int>(members.size());
  for (size_t i = 0; i < members.size(); ++i) root->bagMembrIndex[i + 1] = members[i];
  SplitInfoMax *max = makeSplitInfoMax(0);
  entry(1, root, max, 0);
  Found found{max->bestStat, max->bestCovariate, max->bestSplitPoint};
  freeSplitInfoMax(max);
  freeNodeGeneric(root);
  unstackFactorInSitu(1);
  return found;
}

#endif
