# Forests handed back to the predict entry: restore on the training data,
# prediction for new cases, the two ways of using a stored tree, and the
# checks of the records before any tree is read.

# A hand-made forest of `ntree` copies of one split, on a small fixture:
# covariate 1 numeric, covariate 2 a factor of 40 levels.  The left leaf
# has mortality 1, the right one 2, so the in-bag mortality of a test case
# is 1 + the share of trees that sent it right.
one_split_forest <- function(split = c("factor", "numeric"), ntree = 1L, words = c(NA_integer_, 0L),
                             size = c(100L, 30L, 70L)) {
  split <- match.arg(split)
  time <- c(1, 2, 3, 4, 5, 6)
  status <- c(1, 1, 1, 0, 1, 0)
  x <- data.frame(x1 = c(1, 2, 3, 4, 5, 6), f = factor(c(1, 32, 33, 40, 2, 32), levels = 1:40))
  # The root holds the draws of the tree's sample: its size is the sample size.
  args <- brisvane:::.grow_args(time, status, x, ntree = ntree, sampsize = size[1])
  K <- length(unique(time[status > 0]))
  n <- length(time)
  lines <- function(v) rep(v, ntree)
  fit <- list(
    leafCount = rep(2L, ntree), treeID = rep(seq_len(ntree), each = 3L), nodeID = lines(c(1L, 1L, 2L)),
    nodeSZ = lines(size), brnodeID = lines(c(3L, 0L, 0L)),
    parmID = lines(c(if (split == "factor") 2L else 1L, 0L, 0L)),
    contPT = lines(c(if (split == "factor") NA_real_ else 3.5, NA_real_, NA_real_)),
    mwcpSZ = lines(c(if (split == "factor") length(words) else 0L, 0L, 0L)),
    fsrecID = lines(c(if (split == "factor") 1L else 0L, 0L, 0L)),
    mwcpPT = if (split == "factor") lines(words) else 0L,
    seed = rep(-1L, ntree), optLoGrow = brisvane:::.option_word(args$optLow, "optLow"),
    tnMORT = lines(c(1, 2)), tnSURV = lines(rep(c(0.5, 0.25), each = K)),
    tnNLSN = lines(rep(c(0.7, 1.4), each = K)),
    tnRCNT = lines(size[2:3]), tnACNT = lines(c(2L, 4L)),
    rmbrMembership = lines(rep_len(seq_len(n), size[1])), ambrMembership = lines(seq_len(n)))
  list(args = args, fit = fit, x = x)
}

test_that("restore reproduces the grow run's out-of-bag ensembles and error, from records or recomputed", {
  d <- veteran_data()
  pd <- survival::pbc[!is.na(survival::pbc$trt), ]
  cases <- list(
    survival = grow_saved(d$time, d$status, d$x, ntree = 25L, seed = -5L, threads = 2L),
    competing = grow_saved(pd$time, pd$status, pd[, c("age", "bili", "albumin", "edema", "sex")], ntree = 15L,
                           seed = -7L, splitrule = 3L, cr_weight = c(1, 1)),
    no_bootstrap = grow_saved(d$time, d$status, d$x, ntree = 10L, seed = -3L, bootstrap = "none",
                              perf = FALSE, ens = "all"),
    small_sample = grow_saved(d$time, d$status, d$x, ntree = 10L, seed = -3L, sampsize = 50L))
  ways <- list(generic = list(records = FALSE, jit = FALSE), records = list(records = TRUE, jit = FALSE),
               jit = list(records = TRUE, jit = TRUE))
  for (case in names(cases)) {
    g <- cases[[case]]
    none <- case == "no_bootstrap"
    for (way in names(ways)) {
      r <- predict_raw(predict_args(g, records = ways[[way]]$records, jit = ways[[way]]$jit, threads = 2L,
                                    ens = if (none) "all" else c("all", "oob"), perf = !none))
      label <- paste(case, way)
      # Every case's sums take the trees in tree order in both runs.
      for (e in grep("Ensb|perfSurv", names(g$fit), value = TRUE)) expect_identical(r[[e]], g$fit[[e]], label = label)
      expect_identical(r$leafCount, g$fit$leafCount)
    }
  }
})

test_that("regression and classification forests restore and predict through their stored values", {
  d <- mtcars
  responses <- list(regression = d[, "mpg", drop = FALSE], classification = data.frame(cyl = factor(d$cyl)),
                    both = data.frame(mpg = d$mpg, cyl = factor(d$cyl)))
  for (kind in names(responses)) {
    y <- responses[[kind]]
    x <- d[, setdiff(names(d), names(y))]
    a <- brisvane:::.grow_args(NULL, NULL, x, y = y, splitrule = 4L, ntree = 8L, nodesize = 3L, seed = -2L)
    a$optHigh <- brisvane:::.options(a$optHigh, c("membr_save", "tnval_save"))
    g <- list(args = a, fit = brisvane:::.grow_call(a))
    kept <- grep("Ensb|perf", names(g$fit), value = TRUE)
    # The counts without the member lists: the JIT walk reads no more, and
    # the rebuilt trees then find their members by replaying the sample.
    no_lists <- function(args) {
      args[c("rmbr", "ambr")] <- list(NULL, NULL)
      args
    }
    for (way in list(c(FALSE, FALSE, TRUE), c(TRUE, FALSE, TRUE), c(TRUE, TRUE, TRUE), c(TRUE, TRUE, FALSE),
                     c(TRUE, FALSE, FALSE))) {
      label <- paste(kind, if (way[2]) "jit" else if (way[1]) "records" else "generic",
                     if (way[3]) "" else "without member lists")
      lists <- if (way[3]) identity else no_lists
      r <- predict_raw(lists(predict_args(g, records = way[1], jit = way[2])))
      for (e in kept) expect_identical(r[[e]], g$fit[[e]], label = label)
      p <- predict_raw(lists(predict_args(g, newx = x, ens = "all", perf = FALSE, records = way[1], jit = way[2])))
      for (e in grep("^all", kept, value = TRUE)) expect_identical(p[[e]], g$fit[[e]], label = label)
    }
  }
})

test_that("a grow asked for member counts only writes the counts of the full record and no lists", {
  d <- mtcars
  grows <- list(
    survival = function() brisvane:::.grow_args(survival::veteran$time, survival::veteran$status,
                                                survival::veteran[, c(1, 2, 5:8)], ntree = 6L, seed = -4L),
    classification = function() brisvane:::.grow_args(NULL, NULL, d[, -2], y = data.frame(cyl = factor(d$cyl)),
                                                       splitrule = 8L, ntree = 6L, nodesize = 1L, seed = -4L),
    regression = function() brisvane:::.grow_args(NULL, NULL, d[, -1], y = d[, 1, drop = FALSE], splitrule = 5L, ntree = 6L,
                                                  nodesize = 3L, seed = -4L, samptype = "swor", sampsize = 20L))
  lists <- c("rmbrMembership", "ambrMembership", "ombrMembership", "imbrMembership")
  for (kind in names(grows)) {
    a <- grows[[kind]]()
    a$optHigh <- brisvane:::.options(a$optHigh, c("membr_save", "tnval_save"))
    full <- brisvane:::.grow_call(a)
    counts <- brisvane:::.grow_call(a, optHigh = brisvane:::.options(a$optHigh, "membr_counts_only"))
    expect_false(any(lists %in% names(counts)), label = kind)
    expect_true(all(lists %in% names(full)), label = kind)
    same <- setdiff(names(full), c(lists, "cTimeInternal"))
    expect_setequal(setdiff(names(counts), "cTimeInternal"), same)
    for (e in same) expect_identical(counts[[e]], full[[e]], label = paste(kind, e))
    # The counts are those of the lists they stand for.
    expect_identical(sum(as.numeric(full$tnRCNT)), as.numeric(length(full$rmbrMembership)), label = kind)
    expect_identical(full$tnOCNT + full$tnICNT, full$tnACNT, label = kind)
  }
})

test_that("pruning sends each case to its node in the tree cut to the target count", {
  d <- mtcars
  a <- brisvane:::.grow_args(NULL, NULL, d[, -1], y = d[, 1, drop = FALSE], splitrule = 4L, ntree = 4L,
                             nodesize = 2L, seed = -2L)
  g <- list(args = a, fit = brisvane:::.grow_call(a))
  pruned <- function(target, ...) {
    args <- predict_args(g, records = FALSE, membership = TRUE, ...)
    args$ptnCount <- target
    predict_raw(args)
  }
  # A target at or above the leaf count prunes nothing; target 1 leaves the
  # root (nodeID 1); target 2 the root's daughters (nodeIDs 1 and 2).
  r <- pruned(100L)
  expect_identical(r$pstnMembership, r$nodeMembership)
  expect_null(r$allEnsbRGR)
  expect_true(all(pruned(1L)$pstnMembership == 1L))
  p <- pruned(2L, newx = d[1:10, -1], ens = "all", perf = FALSE)
  expect_length(p$pstnMembership, 4 * 10)
  expect_setequal(p$pstnMembership, 1:2)
  three <- matrix(pruned(3L)$pstnMembership, nrow(d))
  expect_true(all(apply(three, 2, function(v) length(unique(v))) <= 3))
})

test_that("prediction on the training data reproduces the in-bag ensemble through every walk", {
  d <- veteran_data()
  g <- grow_saved(d$time, d$status, d$x, ntree = 20L, seed = -9L)
  y <- cbind(d$time, d$status)
  for (way in list(c(FALSE, FALSE), c(TRUE, FALSE), c(TRUE, TRUE))) {
    p <- predict_raw(predict_args(g, newx = d$x, newy = y, ens = "all", records = way[1], jit = way[2]))
    expect_identical(p$allEnsbSRV, g$fit$allEnsbSRV)
    expect_identical(p$allEnsbMRT, g$fit$allEnsbMRT)
    # The error of the in-bag ensemble on its own training cases: low.
    expect_lt(p$perfSurv[20], min(g$fit$perfSurv, na.rm = TRUE))
    expect_null(p$oobEnsbSRV)
  }
  # An anonymous forest, without its training data, predicts the same
  # through the records; it cannot be restored.
  anonymous <- function(args) {
    args$optLow <- brisvane:::.options(args$optLow, "anonymous")
    args[c("responseIn", "observationIn")] <- list(NULL, NULL)
    args
  }
  p <- predict_raw(anonymous(predict_args(g, newx = d$x, newy = y, ens = "all", jit = TRUE)))
  expect_identical(p$allEnsbSRV, g$fit$allEnsbSRV)
  expect_error(capture.output(predict_raw(anonymous(predict_args(g, jit = TRUE)))), "no training data")
  expect_error(capture.output(predict_raw(anonymous(predict_args(g, newx = d$x, ens = "all", perf = FALSE)))),
               "just in time")
  # Without test responses there is no error to report.
  p <- predict_raw(predict_args(g, newx = d$x[1:3, ], ens = "all", perf = FALSE, jit = TRUE))
  expect_null(p$perfSurv)
  expect_length(p$allEnsbMRT, 3)
})

test_that("grow records follow the pre-order layout, and threads change none of them", {
  d <- veteran_data()
  one <- grow_saved(d$time, d$status, d$x, ntree = 12L, seed = -4L, threads = 1L)$fit
  two <- grow_saved(d$time, d$status, d$x, ntree = 12L, seed = -4L, threads = 2L)$fit
  expect_identical(one[setdiff(names(one), "cTimeInternal")], two[setdiff(names(two), "cTimeInternal")])
  for (t in 1:12) {
    at <- which(one$treeID == t)
    split <- which(one$parmID[at] > 0)
    # A split's left daughter is the next line, and its size is the sum of
    # its daughters' sizes.
    expect_equal(one$blnodeID[at][split], split + 1L)
    expect_equal(one$nodeSZ[at][split],
                 one$nodeSZ[at][split + 1L] + one$nodeSZ[at][one$brnodeID[at][split]])
    expect_setequal(one$nodeID[at][one$parmID[at] == 0], seq_len(one$leafCount[t]))
    expect_equal(one$mwcpCT[t], sum(one$mwcpSZ[at]))
    expect_true(all(one$blnodeID[at][-split] == 0L))
    # A factor split's words follow those of the tree's earlier lines.
    words <- one$mwcpSZ[at]
    expect_equal(one$fsrecID[at], ifelse(words > 0, cumsum(words) - words + 1L, 0L))
  }
  # Factor splits on celltype (4 levels) take one word each.
  expect_true(all(one$mwcpSZ[one$parmID == 2] == 1L))
  expect_true(all(is.na(one$contPT[one$parmID == 2 | one$parmID == 0])))
  n <- length(d$time)
  expect_length(one$rmbrMembership, 12 * n)
  expect_equal(sum(one$tnACNT), 12 * n)
  expect_equal(one$oobSZ + one$ibgSZ, rep(n, 12))
  expect_equal(sum(one$tnOCNT), length(one$ombrMembership))
  # A single-node forest: one terminal line per tree and one empty word.
  s <- grow_saved(d$time, d$status, d$x, ntree = 2L, seed = -3L, nodesize = 200L)$fit
  expect_equal(s[c("treeID", "nodeID", "parmID", "blnodeID", "brnodeID", "mwcpSZ", "fsrecID", "mwcpPT", "mwcpCT")],
               list(treeID = 1:2, nodeID = c(1L, 1L), parmID = c(0L, 0L), blnodeID = c(0L, 0L),
                    brnodeID = c(0L, 0L), mwcpSZ = c(0L, 0L), fsrecID = c(0L, 0L), mwcpPT = 0L,
                    mwcpCT = c(0L, 0L)))
  # rmbrMembership holds every case once per tree when the sample is all of
  # them, whatever the bootstrap size says.
  a <- brisvane:::.grow_args(d$time, d$status, d$x, ntree = 3L, seed = -3L, sampsize = 50L)
  a$optLow <- brisvane:::.options(a$optLow, list(boot = "root_size"))  # sample size = cases at the root
  a$optHigh <- brisvane:::.options(a$optHigh, c("membr_save", "tnval_save"))
  fit <- brisvane:::.grow_call(a)
  expect_length(fit$rmbrMembership, 3 * n)
  r <- predict_raw(predict_args(list(args = a, fit = fit)))
  expect_identical(r$oobEnsbSRV, fit$oobEnsbSRV)
})

test_that("factor words carry every bit, the 0x80000000 word included, through both walks", {
  # Level 32 alone goes left: the first word has only bit 31 set.
  h <- one_split_forest("factor", words = c(NA_integer_, 0L))
  test <- data.frame(x1 = 0, f = factor(c(32, 33, 1, 40, 64 - 24), levels = 1:40))
  for (jit in c(FALSE, TRUE)) {
    p <- predict_raw(predict_args(h, newx = test, ens = "all", perf = FALSE, jit = jit))
    expect_equal(p$allEnsbMRT, c(1, 2, 2, 2, 2))
  }
  # Levels 33 and 40 left: the second word of a 33-64 level split.
  h <- one_split_forest("factor", words = c(0L, bitwOr(1L, bitwShiftL(1L, 7L))))
  p <- predict_raw(predict_args(h, newx = test, ens = "all", perf = FALSE, jit = TRUE, membership = TRUE))
  expect_equal(p$allEnsbMRT, c(2, 1, 2, 1, 1))
  expect_equal(p$nodeMembership, c(2L, 1L, 2L, 1L, 1L))
})

test_that("a test value equal to the split point goes left; a missing one goes left in the nodeSZ share", {
  h <- one_split_forest("numeric", ntree = 400L, size = c(100L, 30L, 70L))
  test <- data.frame(x1 = c(3.5, 3.5000001, NA), f = factor(c(1, 1, 1), levels = 1:40))
  # Rebuilt trees send complete cases by the same rule.
  p <- predict_raw(predict_args(h, newx = test[1:2, ], ens = "all", perf = FALSE))
  expect_equal(p$allEnsbMRT, c(1, 2))
  # The walk of the records sends a missing value at random (rebuilt trees
  # impute it instead).
  runs <- list()
  for (threads in 1:2) {
    p <- predict_raw(predict_args(h, newx = test, ens = "all", perf = FALSE, jit = TRUE, threads = threads))
    runs[[length(runs) + 1]] <- p$allEnsbMRT
  }
  # Each tree draws from its own stream: the same share on any thread
  # count.
  for (r in runs) expect_identical(r, runs[[1]])
  expect_equal(runs[[1]][1:2], c(1, 2))
  left <- 2 - runs[[1]][3]
  expect_gt(left, 0.3 - 0.08)
  expect_lt(left, 0.3 + 0.08)
})

test_that("a subset of trees gives the mean of those trees' leaf values", {
  d <- veteran_data()
  g <- grow_saved(d$time, d$status, d$x, ntree = 12L, seed = -8L)
  trees <- c(2L, 5L, 6L, 11L)
  p <- predict_raw(predict_args(g, newx = d$x[1:30, ], ens = "all", perf = FALSE, jit = TRUE, trees = trees,
                                membership = TRUE))
  f <- g$fit
  first_leaf <- cumsum(c(0L, f$leafCount))  # leaves before each tree
  leaf <- matrix(p$nodeMembership, 30)
  expect_true(all(leaf[, -trees] == 0L))
  mortality <- sapply(trees, function(t) f$tnMORT[first_leaf[t] + leaf[, t]])
  expect_equal(p$allEnsbMRT, rowMeans(mortality))
})

test_that("malformed records and data are refused with a clear message", {
  d <- veteran_data()
  g <- grow_saved(d$time, d$status, d$x, ntree = 4L, seed = -2L)
  base <- predict_args(g)
  at <- function(args, k, value) {
    args[k] <- list(value)
    args
  }
  split_at <- function(args, j, value) {
    args$splits[j] <- list(value)
    args
  }
  f <- g$fit
  first_split <- which(f$parmID > 0)[1]
  numeric_split <- which(f$parmID > 0 & f$mwcpSZ == 0)[1]
  factor_line <- which(f$mwcpSZ > 0)[1]
  expect_false(anyNA(c(first_split, numeric_split, factor_line)))
  x_test <- brisvane:::.covariate_matrix(d$x)$matrix
  bad <- list(
    "tree number 0" = list(at(base, "treeID", replace(f$treeID, 2, 0L)), "Invalid forest input record at line"),
    "truncated column" = list(at(base, "nodeID", f$nodeID[-1]), "nodeID holds"),
    "lines not together" = list(at(base, "treeID", replace(f$treeID, 1, 2L)), "not together|lines"),
    "leaf count" = list(at(base, "leafCount", replace(f$leafCount, 1, f$leafCount[1] + 1L)),
                        "leaf count does not allow"),
    "right daughter" = list(at(base, "brnodeID", replace(f$brnodeID, first_split, 2L)), "right daughter"),
    "split variable" = list(split_at(base, 1, replace(f$parmID, first_split, 7L)), "Split variables run from 1"),
    "leaf numbering" = list(at(base, "nodeID", replace(f$nodeID, which(f$parmID == 0)[1], 99L)), "Leaves of tree"),
    "words missing" = list(split_at(base, 5, integer(0)), "factor words"),
    "word offset" = list(split_at(base, 4, replace(f$fsrecID, factor_line, 999L)), "outside"),
    "word count" = list(split_at(base, 3, replace(f$mwcpSZ, factor_line, 2L)), "words"),
    "numeric split as factor" = list(split_at(base, 3, replace(f$mwcpSZ, numeric_split, 1L)), "factor words|numeric"),
    "value length" = list(at(base, "surv", f$tnSURV[-1]), "tnSURV holds"),
    "member entry" = list(at(base, "rmbr", replace(f$rmbrMembership, 3, 0L)), "rmbrMembership of tree"),
    "member counts" = list(at(base, "rcnt", replace(f$tnRCNT, 1, f$tnRCNT[1] + 1L)), "Member counts of tree"),
    "values missing" = list(at(base, "mort", NULL), "tnMORT must be supplied"),
    "positive seed" = list(at(base, "seeds", list(abs(f$seed), NULL, f$optLoGrow)), "must be negative"),
    "other family" = list(at(at(base, "responseDescription", list(1L, "R", 0L, integer(0), NULL, 0L, NULL)),
                             "responseIn", matrix(d$time, ncol = 1)), "tnREGR must be supplied"),
    "test columns" = list(at(at(base, "fobservationSize", 5L), "fobservationIn", x_test[1:5, -1]),
                          "Test covariate matrix holds"),
    "test type" = list(at(at(base, "fobservationSize", 5L), "fobservationIn", matrix(1L, 5, 6)), "double vector"),
    "test level" = list(at(at(base, "fobservationSize", 1L), "fobservationIn", matrix(c(1, 9, 60, 7, 60, 0), 1)),
                        "is a factor with levels"),
    "test time points" = list(at(base, "timeInterest", list(2L, c(1, NA))), "Time points"),
    "trees to use" = list(at(base, "getTree", 1:3), "Trees to use holds"))
  for (name in names(bad)) {
    expect_error(capture.output(predict_raw(bad[[name]][[1]])), bad[[name]][[2]], label = name)
  }
  # Nothing of a refused call stays behind: the next one runs.
  expect_identical(predict_raw(base)$oobEnsbSRV, f$oobEnsbSRV)
})
