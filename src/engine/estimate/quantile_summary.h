// An epsilon-approximate quantile summary of a stream of values
// (Greenwald and Khanna): query(phi) returns a value whose rank in the
// sorted stream is within epsilon * n of ceil(phi * n), n the number of
// values inserted, while the summary keeps a number of tuples that grows
// with 1 / epsilon and only logarithmically with n.
//
// Each tuple stands for one value of the stream at an unknown rank r with
// rmin <= r <= rmax, rmin the sum of g up to and including the tuple and
// rmax = rmin + delta.  The first and last tuples are the exact minimum and
// maximum, and consecutive tuples keep g + delta <= 2 epsilon n, which is
// what guarantees an answer to every query.
//
// Values are gathered in a small buffer and folded in, sorted, a batch at a
// time, like a merge with an exact summary; the summary is then compressed.
// Two summaries merge the same way.  The result depends on the order of
// insertions and merges, so callers that want reproducible answers insert
// in a fixed order.
#ifndef BRISVANE_ESTIMATE_QUANTILE_SUMMARY_H
#define BRISVANE_ESTIMATE_QUANTILE_SUMMARY_H

#include <cstddef>
#include <cstdint>
#include <vector>

class QuantileSummary {
 public:
  // 0 < epsilon < 1/2 (checked by the caller's parameter verification).
  explicit QuantileSummary(double epsilon);

  // A missing (NaN) value is not a value of the stream and is ignored.
  void insert(double value);
  // Adds every value of other; the result answers within the larger of the
  // two epsilons.
  void merge(const QuantileSummary &other);
  // The approximate phi-quantile, phi in (0, 1]; NA for an empty summary.
  double query(double phi);

  uint64_t count() const { return count_ + buffer_.size(); }
  double epsilon() const { return epsilon_; }
  // Tuples held once the buffer has been folded in.
  size_t tuples();

 private:
  struct Tuple {
    double v;
    uint32_t g;
    uint32_t delta;
  };
  void flush();
  void mergeSorted(const std::vector<Tuple> &other, uint64_t otherCount);
  void compress();

  double epsilon_;
  unsigned int batch_;  // buffer size that triggers a fold: floor(1 / (2 epsilon))
  uint64_t count_ = 0;  // values in tuples_
  std::vector<Tuple> tuples_;
  std::vector<double> buffer_;
};

#endif
