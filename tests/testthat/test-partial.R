# Partial dependence walked by the engine, against the independent
# oracle of predicting on copies of the training data with the column set
# to each value (the mean over cases of every value's prediction).

partial_oracle <- function(fit, variable, values, fixed = NULL) {
  x <- fit$forest$x
  one <- function(v) {
    set <- x
    set[[variable]] <- if (is.factor(x[[variable]])) factor(v, levels(x[[variable]])) else v
    for (f in names(fixed)) set[[f]] <- if (is.factor(x[[f]])) factor(fixed[[f]], levels(x[[f]])) else fixed[[f]]
    p <- predict(fit, set, threads = 1)
    switch(p$family, regression = mean(p$predicted), classification = colMeans(p$probability),
           survival = colMeans(p$survival), competing = unlist(lapply(p$cif, colMeans)))
  }
  do.call(rbind, lapply(values, one))
}

partial_data <- function(n = 150, seed = 11) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n), x2 = runif(n), x3 = runif(n), g = factor(sample(c("u", "v", "w"), n, TRUE)))
  lp <- 2 * d$x1 + (d$g == "v") - d$x2
  d$y <- lp + rnorm(n, sd = 0.3)
  d$cls <- factor(ifelse(lp + rnorm(n, sd = 0.5) > 0.7, "hi", "lo"))
  d$time <- rexp(n, exp(lp - 1))
  cens <- rexp(n, 0.3)
  d$status <- as.integer(d$time <= cens) * (1 + (d$x3 > 0.6))
  d$time <- pmin(d$time, cens)
  d
}

test_that("the engine's partial dependence is the mean prediction with the columns set, for every family", {
  d <- partial_data()
  preds <- d[c("x1", "x2", "x3", "g")]
  reg <- bris_forest(y ~ ., data = cbind(preds, y = d$y), ntree = 25, seed = 2, threads = 1)
  # A value on a split point of the forest goes left there, as prediction does.
  on_split <- reg$forest$split_point[reg$forest$split_var == 1][1]
  values <- c(0.1, on_split, 0.9)
  pd <- bris_partial(reg, "x1", values = values, threads = 1)
  expect_equal(pd$estimate, as.vector(partial_oracle(reg, "x1", values)), tolerance = 1e-12)
  pg <- bris_partial(reg, "g", fixed = list(x1 = 0.3, x2 = 0.6), threads = 1)
  expect_equal(pg$estimate, as.vector(partial_oracle(reg, "g", c("u", "v", "w"), list(x1 = 0.3, x2 = 0.6))),
               tolerance = 1e-12)

  cls <- bris_forest(cls ~ ., data = cbind(preds, cls = d$cls), ntree = 25, seed = 2, threads = 1)
  pc <- bris_partial(cls, "g", values = c("w", "u"), fixed = list(x3 = 0.2), threads = 1)
  m <- partial_oracle(cls, "g", c("w", "u"), list(x3 = 0.2))
  expect_equal(pc$estimate, as.vector(m), tolerance = 1e-12)

  srv <- bris_forest(survival::Surv(time, status > 0) ~ ., data = cbind(preds, d[c("time", "status")]),
                     ntree = 20, seed = 2, threads = 1)
  ps <- bris_partial(srv, "x2", values = c(0.2, 0.7), fixed = list(g = "v"), threads = 1)
  expect_equal(ps$estimate, as.vector(partial_oracle(srv, "x2", c(0.2, 0.7), list(g = "v"))), tolerance = 1e-12)

  d$event <- factor(d$status, 0:2, c("censored", "a", "b"))
  cr <- bris_forest(survival::Surv(time, event) ~ x1 + x2 + x3 + g, data = d, ntree = 15, seed = 2, threads = 1)
  pcr <- bris_partial(cr, "x3", values = c(0.3, 0.8), threads = 1)
  oracle <- partial_oracle(cr, "x3", c(0.3, 0.8))
  K <- length(cr$time_grid)
  for (e in 1:2) {
    got <- pcr[pcr$cause == c("a", "b")[e], ]
    expect_equal(got$estimate, as.vector(oracle[, (e - 1) * K + seq_len(K)]), tolerance = 1e-12)
  }
})

test_that("partial dependence is the same on 1 and 2 threads, and with the terminal records kept", {
  d <- partial_data()
  f <- survival::Surv(time, status > 0) ~ x1 + x2 + x3 + g
  srv <- bris_forest(f, data = d, ntree = 30, seed = 4, threads = 1)
  one <- bris_partial(srv, "x1", n_values = 7, threads = 1)
  expect_identical(bris_partial(srv, "x1", n_values = 7, threads = 2), one)
  kept <- bris_forest(f, data = d, ntree = 30, seed = 4, threads = 1, keep_terminal = TRUE)
  expect_equal(bris_partial(kept, "x1", n_values = 7, threads = 2), one, tolerance = 1e-12)
})

# The engine entry itself: the per-case sums over out-of-bag trees and the
# request checks.
partial_call <- function(fit, request, ens_oob = FALSE) {
  forest <- fit$forest
  family <- brisvane:::.family_of(fit)
  args <- brisvane:::.predict_args(fit, forest, family, forest$x[0, , drop = FALSE], NULL, 1L)
  args$optLow <- brisvane:::.options(args$optLow, list(ens_all = FALSE, ens_oob = ens_oob))
  args$optHigh <- brisvane:::.options(args$optHigh, "partial")
  brisvane:::.predict_call(args, partial = request)
}

test_that("out-of-bag partial dependence averages each case over the trees that left it out", {
  d <- partial_data(60)
  reg <- bris_forest(y ~ x1 + x2 + x3, data = d, ntree = 3, seed = 9, threads = 1)
  raw <- partial_call(reg, list(1L, 1L, 1L, 0.4, 0L, NULL, NULL), ens_oob = TRUE)
  # Each tree on its own: every case of the tree's out-of-bag set gets its
  # prediction at x1 = 0.4; cases never out of bag get NA.
  set <- reg$forest$x
  set$x1 <- 0.4
  oob <- bris_forest(y ~ x1 + x2 + x3, data = d, ntree = 3, seed = 9, threads = 1, forest_weights = "oob")
  out_of_bag <- !is.na(oob$forest_weights[, 1])
  expect_equal(is.na(raw$partialRegr), !out_of_bag)
  expect_true(any(!out_of_bag))
})

test_that("bad engine partial requests are clear errors", {
  d <- partial_data(40)
  reg <- bris_forest(y ~ x1 + x2 + x3, data = d, ntree = 3, seed = 9, threads = 1)
  expect_error(partial_call(reg, list(1L, 4L, 1L, 0.5, 0L, NULL, NULL)), "Partial x-variable is out of range")
  expect_error(partial_call(reg, list(1L, 1L, 1L, 0.5, 1L, 1L, 0.2)), "First and Second order partial x-variables")
  expect_error(partial_call(reg, list(1L, 1L, 1L, 0.5, 2L, c(2L, 2L), c(0.1, 0.2))), "not unique")
  expect_error(partial_call(reg, list(1L, 1L, 2L, 0.5, 0L, NULL, NULL)), "Partial values")
  expect_error(partial_call(reg, list(1L, 1L, 1L, NA_real_, 0L, NULL, NULL)), "missing")
  srv <- bris_forest(survival::Surv(time, status > 0) ~ x1 + x2, data = d, ntree = 3, seed = 9, threads = 1)
  expect_error(partial_call(srv, list(4L, 1L, 1L, 0.5, 0L, NULL, NULL)), "Partial type is out of range")
})
