# Planted signal: x1 and x2 drive the response, x3..x6 are noise.
signal_data <- function(family, n = 240, seed = 7) {
  set.seed(seed)
  x <- data.frame(matrix(runif(n * 6), n, 6, dimnames = list(NULL, paste0("x", 1:6))))
  lp <- 3 * x$x1 + 2 * x$x2
  switch(family,
    regression = cbind(x, y = lp + rnorm(n, sd = 0.3)),
    classification = cbind(x, y = factor(ifelse(lp + rnorm(n, sd = 0.3) > 2.5, "a", "b"))),
    survival = {
      time <- rexp(n, exp(lp - 2.5))
      cens <- rexp(n, 0.2)
      cbind(x, time = pmin(time, cens), status = as.integer(time <= cens))
    })
}

signal_fit <- function(family, ...) {
  d <- signal_data(family)
  f <- if (family == "survival") survival::Surv(time, status) ~ . else y ~ .
  bris_forest(f, data = d, ntree = 60, seed = 3, threads = 1, ...)
}

test_that("every importance type ranks the planted signal first, for every family", {
  for (family in c("survival", "regression", "classification")) {
    fit <- signal_fit(family)
    for (type in c("permute", "random", "anti")) {
      imp <- bris_importance(fit, type = type, threads = 1)
      expect_setequal(rownames(imp)[order(-imp[, 1])][1:2], c("x1", "x2"))
      expect_true(all(imp[c("x1", "x2"), 1] > 0), info = paste(family, type))
    }
  }
})

test_that("the unperturbed error is the fit's own out-of-bag error, and per-class columns come out", {
  fit <- signal_fit("classification")
  imp <- bris_importance(fit, c("x1", "x4"), threads = 1)
  expect_equal(colnames(imp), c("all", "a", "b"))
  expect_equal(unname(attr(imp, "error")), unname(predict(fit)$error))
  d <- signal_data("survival")
  d$event <- factor(d$status * (1 + (d$x3 > 0.5)), 0:2, c("censored", "c1", "c2"))
  cr <- bris_forest(survival::Surv(time, event) ~ x1 + x2 + x3, data = d, ntree = 30, seed = 1, threads = 1)
  expect_equal(colnames(bris_importance(cr, "x1", threads = 1)), cr$causes)
})

test_that("grow-time importance is restore-time importance, on 1 and 2 threads, and leaves the forest alone", {
  d <- signal_data("survival")
  f <- survival::Surv(time, status) ~ .
  plain <- bris_forest(f, data = d, ntree = 40, seed = 5, threads = 1, error_block = 4)
  records <- bris_forest(f, data = d, ntree = 40, seed = 5, threads = 2, keep_terminal = TRUE, error_block = 4)
  for (type in c("permute", "random", "anti")) {
    one <- bris_forest(f, data = d, ntree = 40, seed = 5, threads = 1, importance = type, error_block = 4,
                       keep_terminal = TRUE)
    two <- bris_forest(f, data = d, ntree = 40, seed = 5, threads = 2, importance = type, error_block = 4)
    expect_identical(unclass(one$importance), unclass(two$importance))
    expect_identical(one$survival, plain$survival)
    expect_identical(one$error, plain$error)
    # The stored forest with its importance seeds repeats the grow run, by
    # the kept terminal records and by rebuilt trees alike.
    expect_identical(bris_importance(one, type = type, threads = 2), one$importance)
    one$forest$terminal <- NULL
    expect_identical(bris_importance(one, type = type, threads = 1), one$importance)
    ref <- bris_importance(plain, type = type, threshold = 0.7, threads = 1)
    expect_identical(bris_importance(plain, type = type, threshold = 0.7, threads = 2), ref)
    expect_identical(bris_importance(records, type = type, threshold = 0.7, threads = 2), ref)
  }
  no_forest <- bris_forest(f, data = d, ntree = 40, seed = 5, threads = 1, importance = "anti", keep_forest = FALSE,
                           error_block = 4)
  expect_null(no_forest$forest)
  expect_identical(no_forest$importance, one$importance)
})

# Importance of the predictors `vars` from the trees given alone, through
# the engine, in one block of those trees.
subset_importance <- function(fit, trees, vars = 1:2) {
  base <- brisvane:::.predict_args(fit, fit$forest, brisvane:::.family_of(fit), fit$forest$x[0, ], NULL, 1L)
  args <- brisvane:::.importance_args(base, fit$forest, "permute", 1, vars, FALSE, length(trees))
  use <- integer(fit$settings$ntree)
  use[trees] <- 1L
  raw <- brisvane:::.predict_call(args, getTree = use)
  list(vimp = raw$vimpRegr, block = raw$blockRegr)
}

test_that("threshold 0 never perturbs; importance averages the complete blocks only", {
  fit <- signal_fit("regression")
  for (type in c("random", "anti"))
    expect_true(all(bris_importance(fit, type = type, threshold = 0, threads = 1) == 0))
  # 60 trees in blocks of 25: the last 10 trees enter nothing.  Each tree
  # perturbs from its own stream, so a block is the run of its trees alone.
  imp <- bris_importance(fit, 1:2, block_size = 25, threads = 1)
  expect_equal(attr(imp, "blocks"), 2L)
  first <- subset_importance(fit, 1:25)
  second <- subset_importance(fit, 26:50)
  expect_equal(unname(imp[, 1]), (first$vimp + second$vimp) / 2)
  expect_equal(bris_importance(fit, 1:2, block_size = 60, threads = 1)[, 1], subset_importance(fit, 1:60)$vimp,
               ignore_attr = TRUE)
  # The block errors are those of the blocks' own out-of-bag ensembles.
  base <- brisvane:::.predict_args(fit, fit$forest, brisvane:::.family_of(fit), fit$forest$x[0, ], NULL, 1L)
  args <- brisvane:::.importance_args(base, fit$forest, "permute", 1, 1L, FALSE, 25L)
  raw <- brisvane:::.predict_call(args)
  expect_equal(raw$blockRegr, c(first$block[1], second$block[1]))
})

# The anti perturbation with threshold 1 is deterministic: an R walk of the
# stored trees, sending every case the other way at each split on `v`,
# recomputes it from the forest record, the kept terminal means and the
# trees' samples.
anti_oracle <- function(fit, raw, v) {
  fr <- fit$forest
  x <- as.matrix(fr$x)
  y <- fit$y
  n <- nrow(x)
  ntree <- fit$settings$ntree
  boot <- matrix(raw$bootMembership, ntree, n, byrow = TRUE)
  start <- cumsum(c(0, fr$nodes))
  leaf_start <- cumsum(c(0, fit$leaf_count))
  walk <- function(t, i, perturb) {
    b <- start[t] + 1
    while (fr$split_var[b] != 0) {
      left <- x[i, fr$split_var[b]] <= fr$split_point[b]
      if (perturb && fr$split_var[b] == v) left <- !left
      b <- if (left) b + 1 else start[t] + fr$right[b]
    }
    fr$terminal$mean[leaf_start[t] + fr$node_id[b]]
  }
  sums <- matrix(0, n, 2)
  den <- numeric(n)
  for (t in seq_len(ntree)) for (i in which(boot[t, ] == 0)) {
    sums[i, ] <- sums[i, ] + c(walk(t, i, FALSE), walk(t, i, TRUE))
    den[i] <- den[i] + 1
  }
  ok <- den > 0
  mse <- colMeans((y[ok] - sums[ok, ] / den[ok])^2)
  mse[2] - mse[1]
}

test_that("anti importance at threshold 1 matches a walk of the stored trees in R", {
  d <- signal_data("regression", n = 60)
  fit <- bris_forest(y ~ x1 + x2 + x3, data = d, ntree = 6, seed = 4, threads = 1, keep_terminal = TRUE,
                     error_block = 6, nodesize = 8)
  base <- brisvane:::.predict_args(fit, fit$forest, brisvane:::.family_of(fit), fit$forest$x[0, ], NULL, 1L)
  base$optHigh <- brisvane:::.options(base$optHigh, "membership")
  for (v in 1:3) {
    args <- brisvane:::.importance_args(base, fit$forest, "anti", 1, v, FALSE, 6L)
    raw <- brisvane:::.predict_call(args)
    expect_equal(raw$vimpRegr, anti_oracle(fit, raw, v), tolerance = 1e-12, info = paste("variable", v))
  }
})

test_that("case-specific importance without a perturbation is the case-specific error", {
  # Anti importance at threshold 0 walks every case to its own terminal.
  d <- signal_data("regression", n = 80)
  d$g <- factor(ifelse(d$x1 > 0.5, "hi", "lo"))
  ga <- brisvane:::.grow_args
  for (target in c("y", "g")) {
    args <- ga(NULL, NULL, d[, 1:6], ntree = 12L, nodesize = 3L, nsplit = 0L, threads = 2L, seed = -3L,
               splitrule = if (target == "y") 5L else 8L, y = d[target],
               opt_extra = "vimp", optH_extra = c("csv", "cse"))
    raw <- brisvane:::.grow_call(args, vimpThreshold = 0)
    csv <- if (target == "y") raw$csvRegr else raw$csvClas
    cse <- if (target == "y") raw$cseRegr else raw$cseClas
    expect_equal(csv, rep(cse, 6), info = target)
    expect_identical(raw$csvDen, rep(raw$cseDen, 6), info = target)
    expect_true(all(raw[[if (target == "y") "vimpRegr" else "vimpClas"]] == 0))
  }
  # Perturbed: a case's perturbed error grows with the signal predictor.
  raw <- brisvane:::.grow_call(args, vimpThreshold = 1)
  hits <- matrix(raw$csvClas / raw$csvDen, ncol = 6)
  expect_lt(mean(hits[, 1], na.rm = TRUE), mean(hits[, 3], na.rm = TRUE))
  # From R: one column per predictor, equal without a perturbation.
  fit <- signal_fit("regression")
  plain <- attr(bris_importance(fit, type = "anti", threshold = 0, case_specific = TRUE, threads = 1), "case")
  expect_equal(dim(plain), c(240L, 6L))
  expect_true(all(plain == plain[, 1], na.rm = TRUE))
  case <- attr(bris_importance(fit, c("x1", "x4"), case_specific = TRUE, threads = 1), "case")
  expect_gt(mean(case[, "x1"], na.rm = TRUE), mean(case[, "x4"], na.rm = TRUE))
  expect_error(bris_importance(signal_fit("survival"), case_specific = TRUE), "regression and classification")
})

test_that("importance on test data measures the test error", {
  d <- signal_data("regression", n = 300)
  fit <- bris_forest(y ~ ., data = d[1:200, ], ntree = 40, seed = 2, threads = 1)
  test <- d[201:300, ]
  imp <- bris_importance(fit, newdata = test, threads = 1)
  expect_equal(unname(attr(imp, "error")), unname(predict(fit, test, threads = 1)$error))
  expect_setequal(rownames(imp)[order(-imp[, 1])][1:2], c("x1", "x2"))
  expect_error(bris_importance(fit, newdata = test[, 1:6]), "response")
})

test_that("joint importance of the signal exceeds each of its parts", {
  fit <- signal_fit("regression")
  single <- bris_importance(fit, c("x1", "x2"), threads = 1)
  joint <- bris_importance(fit, c("x1", "x2"), joint = TRUE, threads = 1)
  expect_equal(rownames(joint), "joint")
  expect_gt(joint[1, 1], max(single[, 1]))
})

test_that("permutation importance on Boston agrees with ranger's", {
  skip_if_not_installed("ranger")
  skip_if_not_installed("MASS")
  d <- MASS::Boston
  fit <- bris_forest(medv ~ ., data = d, ntree = 300, seed = 1, threads = 2)
  ours <- bris_importance(fit, threads = 2)[, 1]
  theirs <- ranger::ranger(medv ~ ., data = d, num.trees = 300, importance = "permutation", seed = 1,
                           num.threads = 2)$variable.importance
  expect_gte(cor(ours, theirs[names(ours)], method = "spearman"), 0.8)
})

test_that("bad importance requests are clear errors", {
  fit <- signal_fit("regression")
  cases <- list(
    list(quote(bris_importance(fit, "nope")), "unknown variable: nope"),
    list(quote(bris_importance(fit, 7)), "positions from 1 to 6"),
    list(quote(bris_importance(fit, block_size = 0)), "from 1 to ntree"),
    list(quote(bris_importance(fit, block_size = 61)), "from 1 to ntree"),
    list(quote(bris_importance(fit, threshold = 2)), "'threshold'"),
    list(quote(bris_forest(y ~ ., data = signal_data("regression"), ntree = 5, bootstrap = "none",
                           importance = "permute")), "out-of-bag")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  # Both type bits at once reach the engine's own check, in grow and restore.
  base <- brisvane:::.predict_args(fit, fit$forest, brisvane:::.family_of(fit), fit$forest$x[0, ], NULL, 1L)
  args <- brisvane:::.importance_args(base, fit$forest, "permute", 1, 1L, FALSE, 60L)
  args$optLow <- brisvane:::.options(args$optLow, "vimp_random")
  expect_error(brisvane:::.predict_call(args), "Unknown VIMP type encountered")
  d <- signal_data("regression")
  grow <- brisvane:::.grow_args(NULL, NULL, d[, 1:6], ntree = 3L, splitrule = 5L, y = d["y"], threads = 1L,
                                opt_extra = c("vimp", "vimp_permute", "vimp_random"))
  expect_error(brisvane:::.grow_call(grow), "Unknown VIMP type encountered")
})

test_that("partial dependence at one value is the mean prediction with the column set", {
  fit <- signal_fit("regression")
  d <- fit$forest$x
  pd <- bris_partial(fit, "x1", values = c(0.2, 0.8), threads = 1)
  for (v in c(0.2, 0.8)) {
    set <- d
    set$x1 <- v
    expect_equal(pd$estimate[pd$value == v], mean(predict(fit, set, threads = 1)$predicted))
  }
  s <- signal_fit("survival")
  pds <- bris_partial(s, "x2", values = 0.5, fixed = list(x1 = 0.1), threads = 1)
  set <- s$forest$x
  set$x2 <- 0.5
  set$x1 <- 0.1
  expect_equal(pds$estimate, unname(colMeans(predict(s, set, threads = 1)$survival)))
  expect_equal(pds$time, s$time_grid)
  d <- signal_data("survival")
  d$event <- factor(d$status * (1 + (d$x3 > 0.5)), 0:2, c("censored", "c1", "c2"))
  cr <- bris_forest(survival::Surv(time, event) ~ x1 + x2 + x3, data = d, ntree = 10, seed = 1, threads = 1)
  pdc <- bris_partial(cr, "x1", values = 0.3, threads = 1)
  set <- cr$forest$x
  set$x1 <- 0.3
  expect_equal(pdc$estimate[pdc$cause == "c2"], unname(colMeans(predict(cr, set, threads = 1)$cif$c2)))
})

test_that("partial dependence on a linear effect rises with the right slope, for every family", {
  fit <- signal_fit("regression")
  pd <- bris_partial(fit, "x1", n_values = 9, threads = 1)
  expect_true(all(diff(pd$estimate) >= -0.05))
  slope <- coef(lm(estimate ~ value, data = pd))[[2]]
  expect_gt(slope, 1.5)
  expect_lt(slope, 3.5)
  cls <- bris_partial(signal_fit("classification"), "x1", values = c(0.1, 0.9), threads = 1)
  a <- cls$estimate[cls$class == "a"]
  expect_gt(a[2], a[1])
  expect_equal(as.vector(tapply(cls$estimate, cls$value, sum)), c(1, 1))
  srv <- bris_partial(signal_fit("survival"), "x1", values = c(0.1, 0.9), threads = 1)
  late <- srv[srv$time == max(srv$time), ]
  expect_gt(late$estimate[late$value == 0.1], late$estimate[late$value == 0.9])
})

test_that("bad partial dependence requests are clear errors", {
  d <- signal_data("regression")
  d$g <- factor(rep(c("u", "v"), length.out = nrow(d)))
  fit <- bris_forest(y ~ ., data = d, ntree = 5, seed = 1, threads = 1)
  expect_error(bris_partial(fit, "g", values = "w"), "'g' has no level \"w\"", fixed = TRUE)
  expect_error(bris_partial(fit, "nope"), "name of one predictor")
  expect_error(bris_partial(fit, "x1", fixed = list(g = "w")), "no level")
  expect_error(bris_partial(fit, "x1", fixed = list(x1 = 1)), "other predictors")
  expect_equal(levels(bris_partial(fit, "g", threads = 1)$value), c("u", "v"))
})
