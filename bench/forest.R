# Survival forest growth against ranger at matching settings: time and
# peak memory of the whole R process, and the out-of-bag concordance error
# of both forests, measured side by side in one run.
#   Rscript bench/forest.R            (all cases)
#   Rscript bench/forest.R quick      (the n = 5000, 100-tree cases only)
source(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "lib.R"))
quick <- "quick" %in% commandArgs(TRUE)

case_setup <- function(n, p, distinct) {
  sprintf("suppressPackageStartupMessages({library(brisvane); library(survival); library(ranger)})
%s
d <- make_data(%d, %d, %s)", generator, n, p, deparse(distinct))
}

# Each side returns its out-of-bag error and its mean number of leaves per
# tree.
ours_code <- function(ntree, nsplit, threads, mtry, nodesize) {
  sprintf("f <- bris_forest(Surv(time, status) ~ ., data = d, ntree = %d, nsplit = %d, threads = %d, mtry = %d,
                            nodesize = %d, seed = 1, ntime = 100000); c(tail(f$error, 1), mean(f$leaf_count))",
          ntree, nsplit, threads, mtry, nodesize)
}

peer_code <- function(ntree, nsplit, threads, mtry, min_node) {
  rule <- if (nsplit > 0) sprintf("splitrule = 'extratrees', num.random.splits = %d", nsplit) else "splitrule = 'logrank'"
  sprintf("f <- ranger(Surv(time, status) ~ ., data = d, num.trees = %d, %s, num.threads = %d, mtry = %d,
                        min.node.size = %d, seed = 1)
           c(f$prediction.error, mean(sapply(f$forest$child.nodeIDs, function(ch) sum(ch[[1]] == 0))))",
          ntree, rule, threads, mtry, min_node)
}

# Matching tree sizes.  For survival, ranger's min.node.size is the least
# number of in-bag cases in a leaf (both daughters of a split must hold
# that many); brisvane's nodesize k lets any node of at least 2k cases
# split, whatever the daughters hold.  ranger's min.node.size 10 gives
# about 380 leaves per tree on these data, brisvane's nodesize 15 about 420
# (slightly larger trees than ranger's), nodesize 5 about 1130 (three times
# ranger's).  The leaf counts are reported with every row.
cases <- list(
  list(n = 5000, distinct = 60, ntree = 100, nsplit = 10, threads = 2),
  list(n = 5000, distinct = 60, ntree = 100, nsplit = 10, threads = 2, nodesize = 5),
  list(n = 5000, distinct = 60, ntree = 100, nsplit = 0, threads = 2),
  list(n = 5000, distinct = "three decimals", ntree = 100, nsplit = 10, threads = 2)
)
if (!quick) {
  cases <- c(cases, list(
    list(n = 1000, distinct = 60, ntree = 500, nsplit = 10, threads = 2),
    list(n = 5000, distinct = 60, ntree = 500, nsplit = 10, threads = 2),
    list(n = 20000, distinct = 60, ntree = 500, nsplit = 10, threads = 2),
    list(n = 5000, distinct = 60, ntree = 500, nsplit = 10, threads = 1),
    list(n = 5000, distinct = "three decimals", ntree = 500, nsplit = 10, threads = 2)
  ))
}

p <- 20
mtry <- 5
nodesize <- 15
min_node <- 10
rows <- list()
for (cs in cases) {
  setup <- case_setup(cs$n, p, cs$distinct)
  ns <- if (is.null(cs$nodesize)) nodesize else cs$nodesize
  reps <- if (cs$ntree <= 100 && cs$nsplit > 0) 3 else 1
  ours <- measure_child(setup, ours_code(cs$ntree, cs$nsplit, cs$threads, mtry, ns), reps)
  peer <- measure_child(setup, peer_code(cs$ntree, cs$nsplit, cs$threads, mtry, min_node), reps)
  rows[[length(rows) + 1]] <- data.frame(
    n = cs$n, event_times = if (is.numeric(cs$distinct)) paste0("~", cs$distinct) else "~3000 (3 decimals)",
    trees = cs$ntree, split_points = if (cs$nsplit > 0) cs$nsplit else "all", threads = cs$threads,
    nodesize = ns, brisvane_s = ours$sec, ranger_s = peer$sec, speedup = peer$sec / ours$sec,
    brisvane_mb = ours$peak_mb, ranger_mb = peer$peak_mb,
    brisvane_oob_err = ours$value[1], ranger_oob_err = peer$value[1],
    brisvane_leaves = round(ours$value[2]), ranger_leaves = round(peer$value[2]))
}
cat(sprintf("p = %d, mtry = %d; brisvane nodesize as listed, ranger min.node.size %d.", p, mtry, min_node),
    "nsplit k is compared with ranger's extratrees rule with k random splits, all split points with",
    "ranger's logrank rule. Time grid: every distinct event time. Leaves: mean per tree.\n\n")
table <- do.call(rbind, rows)
md_table(table)

# The cost of a finer time grid: growth time with ~3000 distinct event times
# over that with ~60, at otherwise equal settings (goal: below 2).
fine <- table[table$event_times != "~60", ]
coarse <- table[table$event_times == "~60" & table$nodesize == nodesize, ]
for (r in seq_len(nrow(fine))) {
  same <- coarse$n == fine$n[r] & coarse$trees == fine$trees[r] &
    coarse$split_points == fine$split_points[r] & coarse$threads == fine$threads[r]
  if (any(same))
    cat(sprintf("Time ratio, ~3000 vs ~60 event times (n = %d, %d trees, nsplit %s, %d threads): %.2f\n",
                fine$n[r], fine$trees[r], fine$split_points[r], fine$threads[r],
                fine$brisvane_s[r] / coarse$brisvane_s[which(same)[1]]))
}

# What a further tree costs, from the 100- and 500-tree rows at otherwise
# equal settings: the fixed cost of a call (making and averaging the
# cases x time-points estimates in R's memory) drops out.
per_tree <- function(grid) {
  a <- table[table$event_times == grid & table$n == 5000 & table$split_points == "10" & table$threads == 2 &
               table$nodesize == nodesize, ]
  if (!all(c(100, 500) %in% a$trees)) return(NA)
  (a$brisvane_s[a$trees == 500] - a$brisvane_s[a$trees == 100]) / 400
}
coarse_tree <- per_tree("~60")
fine_tree <- per_tree("~3000 (3 decimals)")
if (!is.na(coarse_tree) && !is.na(fine_tree))
  cat(sprintf("Seconds per further tree (n = 5000, nsplit 10, 2 threads): %.4f with ~60, %.4f with ~3000 event times; ratio %.2f\n",
              coarse_tree, fine_tree, fine_tree / coarse_tree))
