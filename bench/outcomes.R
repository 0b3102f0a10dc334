# Regression and classification forest growth against ranger at matching
# settings (time and peak memory of the whole R process, out-of-bag error
# and leaves per tree of both), and the cost of conditional quantiles.
#   Rscript bench/outcomes.R            (all cases)
#   Rscript bench/outcomes.R quick      (the n = 20,000 cases only)
#   Rscript bench/outcomes.R single     (one run per figure)
source(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "lib.R"))
quick <- "quick" %in% commandArgs(TRUE)
# One run per figure instead of the shortest of three, when time is short.
single <- "single" %in% commandArgs(TRUE)

# Twenty normal predictors, five of which carry signal; the classification
# response cuts a noisy version of the regression signal into three classes.
outcome_generator <- "
make_data <- function(n, p, family, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0('x', 1:p)))
  signal <- 2 * x[, 1] + x[, 2]^2 - x[, 3] * x[, 4] + sin(2 * x[, 5])
  d <- data.frame(x)
  if (family == 'regression') d$y <- signal + rnorm(n)
  else d$y <- cut(signal + rnorm(n), c(-Inf, quantile(signal, c(0.3, 0.7)), Inf), labels = c('a', 'b', 'c'))
  d
}"

setup <- function(n, p, family) {
  sprintf("suppressPackageStartupMessages({library(brisvane); library(ranger)})
%s
d <- make_data(%d, %d, '%s')", outcome_generator, n, p, family)
}

# Each side returns its out-of-bag error and its mean number of leaves per
# tree.
ours_code <- function(ntree, nsplit, threads, mtry, nodesize, quantiles = "NULL") {
  sprintf("f <- bris_forest(y ~ ., data = d, ntree = %d, nsplit = %d, threads = %d, mtry = %d, nodesize = %d,
                            seed = 1, quantiles = %s)
           c(tail(as.matrix(f$error)[, 1], 1), mean(f$leaf_count))",
          ntree, nsplit, threads, mtry, nodesize, quantiles)
}

peer_code <- function(ntree, nsplit, threads, mtry, min_node, family) {
  rule <- if (nsplit > 0) sprintf("splitrule = 'extratrees', num.random.splits = %d", nsplit)
          else if (family == "regression") "splitrule = 'variance'" else "splitrule = 'gini'"
  sprintf("f <- ranger(y ~ ., data = d, num.trees = %d, %s, num.threads = %d, mtry = %d, min.node.size = %d,
                        seed = 1)
           c(f$prediction.error, mean(sapply(f$forest$child.nodeIDs, function(ch) sum(ch[[1]] == 0))))",
          ntree, rule, threads, mtry, min_node)
}

# Matching tree sizes: ranger splits a node holding more than min.node.size
# cases, brisvane one holding at least 2 * nodesize, so brisvane's defaults
# (nodesize 5 for regression, 1 for classification) grow the trees of
# ranger's min.node.size 9 and 1.  The leaf counts are reported with every
# row.
p <- 20
threads <- 2
ntree <- 100
sizes <- if (quick) 20000 else c(20000, 100000)
family_settings <- list(regression = list(mtry = 6, nodesize = 5, min_node = 9),
                        classification = list(mtry = 4, nodesize = 1, min_node = 1))
# Conditional quantiles (0.1, 0.5, 0.9) of every training case out of bag:
# brisvane's quantile forest against its plain regression forest, and
# ranger's quantreg forest with its out-of-bag quantile prediction.
quantile_code <- function(ntree, threads) {
  sprintf("f <- ranger(y ~ ., data = d, num.trees = %d, num.threads = %d, mtry = 6, min.node.size = 9, seed = 1,
                        quantreg = TRUE, keep.inbag = TRUE)
           q <- predict(f, type = 'quantiles', quantiles = c(0.1, 0.5, 0.9))$predictions
           c(mean(d$y >= q[, 1] & d$y <= q[, 3]), mean(sapply(f$forest$child.nodeIDs, function(ch) sum(ch[[1]] == 0))))",
          ntree, threads)
}
ours_quantile_code <- function(ntree, threads) {
  sprintf("f <- bris_forest(y ~ ., data = d, ntree = %d, threads = %d, mtry = 6, nodesize = 5, seed = 1,
                            quantiles = c(0.1, 0.5, 0.9))
           c(mean(d$y >= f$quantiles[, 1] & d$y <= f$quantiles[, 3], na.rm = TRUE), mean(f$leaf_count))",
          ntree, threads)
}
qrows <- list()
quantile_rows <- function(n) {
  s <- setup(n, p, "regression")
  reps <- if (single) 1 else 3
  plain <- measure_child(s, ours_code(ntree, 0, threads, 6, 5), reps)
  ours <- measure_child(s, ours_quantile_code(ntree, threads), reps)
  peer <- measure_child(s, quantile_code(ntree, threads), reps)
  qrows[[length(qrows) + 1]] <<- data.frame(
    n = n, plain_s = plain$sec, quantile_s = ours$sec, ratio_to_plain = ours$sec / plain$sec,
    ranger_quantreg_s = peer$sec, speedup = peer$sec / ours$sec, plain_mb = plain$peak_mb,
    quantile_mb = ours$peak_mb, ranger_mb = peer$peak_mb,
    brisvane_coverage = ours$value[1], ranger_coverage = peer$value[1])
  message(paste(format(qrows[[length(qrows)]]), collapse = " "))
}

rows <- list()
for (n in sizes) {
  for (family in names(family_settings)) for (nsplit in c(0, 10)) {
    fs <- family_settings[[family]]
    reps <- if (n <= 20000 && !single) 3 else 1
    ours <- measure_child(setup(n, p, family), ours_code(ntree, nsplit, threads, fs$mtry, fs$nodesize), reps)
    peer <- measure_child(setup(n, p, family), peer_code(ntree, nsplit, threads, fs$mtry, fs$min_node, family), reps)
    rows[[length(rows) + 1]] <- data.frame(
      family = family, n = n, split_points = if (nsplit > 0) nsplit else "all",
      ranger_rule = if (nsplit > 0) "extratrees" else if (family == "regression") "variance" else "gini",
      brisvane_s = ours$sec, ranger_s = peer$sec, speedup = peer$sec / ours$sec,
      brisvane_mb = ours$peak_mb, ranger_mb = peer$peak_mb,
      brisvane_oob_err = ours$value[1], ranger_oob_err = peer$value[1],
      brisvane_leaves = round(ours$value[2]), ranger_leaves = round(peer$value[2]))
    message(paste(format(rows[[length(rows)]]), collapse = " "))
  }
  # The quantile rows come right after the smaller forests, before the
  # long n = 100,000 rows.
  if (n <= 20000) quantile_rows(n)
}
cat(sprintf("p = %d, %d trees, %d threads. Regression: mtry 6, brisvane nodesize 5, ranger min.node.size 9;",
            p, ntree, threads),
    "classification (3 classes): mtry 4, nodesize 1, min.node.size 1. Error: out-of-bag MSE or",
    "misclassification. Leaves: mean per tree.\n\n")
md_table(do.call(rbind, rows))

cat(sprintf("Quantile forests, %d trees, %d threads, out-of-bag quantiles 0.1, 0.5, 0.9 of every case",
            ntree, threads),
    "(ranger: quantreg = TRUE and its out-of-bag quantile prediction). Coverage: share of cases",
    "inside their 10%-90% interval.\n\n")
md_table(do.call(rbind, qrows))
