# Proximity against randomForest's proximity = TRUE (same data, 100
# trees, one thread each, as randomForest has no others), with the peak
# memory of the engine call against the n(n+1)/2 doubles its output needs;
# forest weights against building them in R from the node membership.
source("bench/lib.R")

setup <- function(n) sprintf(paste(
  "suppressMessages({library(brisvane); library(randomForest)})",
  "set.seed(1); n <- %d; x <- as.data.frame(matrix(rnorm(n * 10), n)); d <- cbind(y = x[[1]] + x[[2]]^2 + rnorm(n), x)",
  "raw_grow <- function(opt = NULL, optH = NULL, membership = FALSE, ntree = 100L) {",
  "  a <- brisvane:::.grow_args(NULL, NULL, x, y = d['y'], ntree = ntree, nodesize = 5L, nsplit = 0L,",
  "    splitrule = brisvane:::.rule_code('variance'), mtry = 3L, seed = -1L, threads = 1L, forest = FALSE,",
  "    opt_extra = opt, optH_extra = optH, membership = membership)",
  "  brisvane:::.grow_call(a) }",
  "base_mb <- { invisible(raw_grow(ntree = 100L)); gc(); 0 }",
  sep = "\n"), n)

rows <- list()
for (n in c(3000, 10000)) {
  ours <- measure_child(setup(n), "length(raw_grow(opt = c('prox', 'prox_inbag', 'prox_oob'))$proximity)")
  plain <- measure_child(setup(n), "length(raw_grow()$leafCount)")
  rf <- measure_child(setup(n), "randomForest(y ~ ., data = d, ntree = 100, nodesize = 5, mtry = 3, proximity = TRUE)$proximity[1]")
  need_mb <- 8 * n * (n + 1) / 2 / 2^20
  rows[[length(rows) + 1]] <- data.frame(
    n = n, brisvane_s = ours$sec, randomForest_s = rf$sec, speedup = rf$sec / ours$sec,
    triangle_MB = need_mb, extra_peak_MB = ours$peak_mb - plain$peak_mb,
    memory_ratio = (ours$peak_mb - plain$peak_mb) / need_mb, randomForest_peak_MB = rf$peak_mb)
}
cat("Proximity of all cases, 100 trees, regression data with 10 predictors, one thread.",
    "extra_peak_MB is the peak memory of the call with proximity less that of the same call without.\n\n")
md_table(do.call(rbind, rows))

n <- 5000
ours <- measure_child(setup(n), "sum(raw_grow(optH = c('weight', 'weight_inbag', 'weight_oob'), ntree = 50L)$weight)")
by_r <- measure_child(setup(n), paste(
  "r <- raw_grow(membership = TRUE, ntree = 50L); leaf <- matrix(r$nodeMembership, n); boot <- matrix(r$bootMembership, n)",
  "W <- matrix(0, n, n)",
  "for (t in seq_len(ncol(leaf))) { l <- leaf[, t]; b <- boot[, t]; s <- tapply(b, l, sum)[as.character(l)]",
  "  W <- W + outer(l, l, '==') * rep(b / s, each = n) }",
  "sum(W / ncol(leaf))", sep = "\n"))
cat("\nForest weights of all cases, n = 5000, 50 trees: the engine against building them in R from the",
    "node membership and sample counts (same forest).\n\n")
md_table(data.frame(n = n, brisvane_s = ours$sec, R_from_membership_s = by_r$sec, speedup = by_r$sec / ours$sec,
                    same_total = isTRUE(all.equal(ours$value, by_r$value))))
