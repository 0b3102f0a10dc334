# Variable importance and partial dependence.  Permutation importance of
# p = 20 predictors on n = 5000 survival cases with 500 trees, computed
# while growing (per-tree blocks, as ranger's), against growing without
# importance and against ranger's permutation importance at matched tree
# sizes; partial dependence on 25 values against 25 calls
# of predict() on modified data.  Each case runs in its own child process
# (shortest of three runs).
#   Rscript bench/importance.R
source(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "lib.R"))

n <- 5000
p <- 20
distinct <- 50
ntree <- 500
threads <- 2
mtry <- 5
nodesize <- 15
# ranger's min.node.size 10 grows trees of about the size of brisvane's
# nodesize 15 on these data (see bench/forest.R); leaves are reported.
min_node <- 10
reps <- if (nzchar(Sys.getenv("BENCH_QUICK"))) 1 else 3

setup <- sprintf("suppressPackageStartupMessages({library(brisvane); library(survival); library(ranger)})
%s
d <- make_data(%d, %d, %d)", generator, n, p, distinct)
ours <- function(importance) sprintf(
  "fit <- bris_forest(Surv(time, status) ~ ., data = d, ntree = %d, mtry = %d, nodesize = %d, nsplit = 10,
                      threads = %d, seed = 1, importance = '%s')
   list(top = if (is.null(fit$importance)) NA else rownames(fit$importance)[order(-fit$importance[, 1])][1:3],
        leaves = mean(fit$leaf_count))",
  ntree, mtry, nodesize, threads, importance)
theirs <- function(importance) sprintf(
  "fit <- ranger(Surv(time, status) ~ ., data = d, num.trees = %d, mtry = %d, num.threads = %d, seed = 1,
                 splitrule = 'extratrees', num.random.splits = 10, min.node.size = %d, importance = '%s')
   list(top = if (fit$importance.mode == 'none') NA else names(sort(-fit$variable.importance))[1:3],
        leaves = mean(sapply(fit$forest$child.nodeIDs, function(ch) sum(ch[[1]] == 0))))",
  ntree, mtry, threads, min_node, importance)

runs <- list(
  `brisvane, no importance` = measure_child(setup, ours("none"), reps),
  `brisvane, permutation importance` = measure_child(setup, ours("permute"), reps),
  `ranger, no importance` = measure_child(setup, theirs("none"), reps),
  `ranger, permutation importance` = measure_child(setup, theirs("permutation"), reps)
)
cat(sprintf(paste("Survival forest, n = %d, p = %d, %d distinct event times, %d trees, mtry %d, %d threads;",
                  "brisvane nodesize %d, nsplit 10; ranger min.node.size %d, extratrees with 10 random splits.",
                  "Times: shortest of %d runs, each in a fresh process.\n\n"),
            n, p, distinct, ntree, mtry, threads, nodesize, min_node, reps))
md_table(data.frame(run = names(runs), seconds = vapply(runs, `[[`, 0, "sec"),
                    peak_mb = vapply(runs, `[[`, 0, "peak_mb"),
                    leaves = vapply(runs, function(r) round(r$value$leaves), 0),
                    top_three = vapply(runs, function(r) paste(r$value$top, collapse = " "), ""), row.names = NULL))
s <- vapply(runs, `[[`, 0, "sec")
cat(sprintf("\nbrisvane with importance / without: %.2f (goal under 3, and under 1 + p/10 = %.1f)\n", s[2] / s[1],
            1 + p / 10))
cat(sprintf("brisvane importance time / ranger importance time: %.2f (goal below 1)\n", s[2] / s[4]))
cat(sprintf("importance step alone (with minus without): brisvane %.2f s, ranger %.2f s\n\n", s[2] - s[1], s[4] - s[3]))

values <- 25
pd_setup <- sprintf("%s
fit <- bris_forest(Surv(time, status) ~ ., data = d, ntree = %d, mtry = %d, nodesize = %d, nsplit = 10,
                   threads = %d, seed = 1)
grid <- unique(quantile(d$x1, seq(0, 1, length.out = %d), names = FALSE, type = 1))", setup, ntree, mtry,
                    nodesize, threads, values)
pd <- list(
  `bris_partial, one call` = measure_child(pd_setup, sprintf(
    "pd <- bris_partial(fit, 'x1', values = grid, threads = %d); pd$estimate[pd$time == max(pd$time)]",
    threads), reps),
  `predict(), one call per value` = measure_child(pd_setup, sprintf(
    "vapply(grid, function(v) { m <- d; m$x1 <- v
       s <- predict(fit, m, threads = %d)$survival; mean(s[, ncol(s)]) }, 0)", threads), reps)
)
cat(sprintf("Partial dependence of the same forest on x1 at %d values (all %d cases at each value).\n\n",
            values, n))
md_table(data.frame(run = names(pd), seconds = vapply(pd, `[[`, 0, "sec"), peak_mb = vapply(pd, `[[`, 0, "peak_mb"),
                    row.names = NULL))
cat(sprintf("\nSame estimates: %s; bris_partial speed-up over 25 predict() calls: %.2f\n",
            isTRUE(all.equal(pd[[1]]$value, pd[[2]]$value)), pd[[2]]$sec / pd[[1]]$sec))
