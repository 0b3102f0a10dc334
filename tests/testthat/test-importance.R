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

test_that("importance is the same on 1 and 2 threads and leaves the forest alone", {
  d <- signal_data("survival")
  f <- survival::Surv(time, status) ~ .
  plain <- bris_forest(f, data = d, ntree = 40, seed = 5, threads = 1)
  one <- bris_forest(f, data = d, ntree = 40, seed = 5, threads = 1, importance = "permute")
  two <- bris_forest(f, data = d, ntree = 40, seed = 5, threads = 2, importance = "permute")
  expect_identical(unclass(one$importance), unclass(two$importance))
  expect_identical(one$survival, plain$survival)
  expect_identical(one$error, plain$error)
  # Walking the kept terminal records perturbs exactly as walking the
  # rebuilt trees does.
  records <- bris_forest(f, data = d, ntree = 40, seed = 5, threads = 2, keep_terminal = TRUE)
  for (type in c("permute", "random", "anti")) {
    ref <- bris_importance(plain, type = type, threshold = 0.7, threads = 1)
    expect_identical(bris_importance(plain, type = type, threshold = 0.7, threads = 2), ref)
    expect_equal(unclass(bris_importance(records, type = type, threshold = 0.7, threads = 2)), unclass(ref))
  }
  no_forest <- bris_forest(f, data = d, ntree = 40, seed = 5, threads = 1, importance = "permute", keep_forest = FALSE)
  expect_null(no_forest$forest)
  expect_identical(unclass(no_forest$importance), unclass(one$importance))
})

# Importance of x1 from the trees given alone, through the engine: the
# error of the perturbed run minus that of the plain run.
block_difference <- function(fit, trees) {
  base <- brisvane:::.predict_args(fit, fit$forest, brisvane:::.family_of(fit), fit$forest$x[0, ], NULL, 1L)
  run <- function(p) {
    args <- brisvane:::.importance_args(base, fit, fit$forest, "permute", 1, p, trees)
    tail(do.call(.Call, c(list(brisvane:::bv_tarnixPredict), args))$perfRegr, 1)
  }
  run(1L) - run(NULL)
}

test_that("threshold 0 never perturbs; blocks average complete blocks only", {
  fit <- signal_fit("regression")
  for (type in c("random", "anti"))
    expect_true(all(bris_importance(fit, type = type, threshold = 0, threads = 1) == 0))
  # 60 trees in blocks of 25: the last 10 trees enter nothing.
  imp <- bris_importance(fit, "x1", block_size = 25, threads = 1)
  expect_equal(attr(imp, "blocks"), 2L)
  expect_equal(imp[1, 1], mean(c(block_difference(fit, 1:25), block_difference(fit, 26:50))))
  expect_equal(bris_importance(fit, "x1", block_size = 60, threads = 1)[1, 1], block_difference(fit, 1:60))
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
  # Both type bits at once reach the engine's own check.
  base <- brisvane:::.predict_args(fit, fit$forest, brisvane:::.family_of(fit), fit$forest$x[0, ], NULL, 1L)
  args <- brisvane:::.importance_args(base, fit, fit$forest, "permute", 1, 1L, 1:60)
  args[[3]] <- bitwOr(args[[3]], 0x200L)
  expect_error(do.call(.Call, c(list(brisvane:::bv_tarnixPredict), args)), "Unknown VIMP type encountered")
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
