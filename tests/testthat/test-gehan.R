gehan <- function(X, y, d, lambda = 0.05, alpha = 0.5, L = nrow(X) * norm(X, "2")^2, maxit = 5000L, tol = 1e-6)
  .Call(brisvane:::bv_gehan_fit, X, y, d, lambda, alpha, L, maxit, tol)

# Direct double sum over events i and all j of max(e_j - e_i, 0) / n^2.
gehan_brute <- function(beta, X, y, d, lambda, alpha) {
  e <- as.vector(y - X %*% beta)
  n <- length(e)
  G <- sum(pmax(outer(e, e, function(ei, ej) ej - ei), 0)[d == 1, , drop = FALSE]) / n^2
  G + alpha * lambda * sum(abs(beta)) + 0.5 * (1 - alpha) * lambda * sum(beta^2)
}

# Independent optimiser for two coefficients: the objective is convex, so the
# minimum over b2 is convex in b1 and nested golden-section searches find it.
gehan_optimum <- function(X, y, d, lambda, alpha) {
  inner <- function(b1) optimize(function(b2) gehan_brute(c(b1, b2), X, y, d, lambda, alpha), c(-5, 5), tol = 1e-11)$objective
  inner(optimize(inner, c(-5, 5), tol = 1e-11)$minimum)
}

# Iterations at which the residuals are examined.
check_iterations <- function(maxit) {
  interval <- 1
  out <- integer(0)
  for (k in seq_len(maxit)) {
    if (k %% trunc(interval) == 0) {
      out <- c(out, k)
      interval <- (interval + 1) * 1.1
    }
  }
  out
}

make_data <- function(n, seed, events = 0.6) {
  set.seed(seed)
  X <- matrix(rnorm(2 * n), n)
  list(X = X, y = as.vector(X %*% c(1, -0.5) + rnorm(n)), d = as.numeric(rbinom(n, 1, events)))
}

test_that("converged fits reach the optimum of an independent optimiser with a small duality gap", {
  dat <- make_data(40, 3)
  checks <- check_iterations(5000)
  for (alpha in c(0, 0.5, 1)) {
    fit <- gehan(dat$X, dat$y, dat$d, lambda = 0.05, alpha = alpha)
    expect_named(fit, c("beta", "iterations", "converged", "pairs", "objective", "dual_objective", "duality_gap",
                        "primal_residual", "dual_residual", "primal_tolerance", "dual_tolerance"))
    expect_true(fit$converged)
    expect_true(fit$iterations >= 11 && fit$iterations %in% checks)
    expect_lt(fit$primal_residual, fit$primal_tolerance)
    expect_lt(fit$dual_residual, fit$dual_tolerance)
    expect_equal(dim(fit$beta), c(2L, 1L))
    expect_equal(fit$objective, gehan_brute(fit$beta, dat$X, dat$y, dat$d, 0.05, alpha), tolerance = 1e-12)
    best <- gehan_optimum(dat$X, dat$y, dat$d, 0.05, alpha)
    expect_lt(fit$objective - best, 1e-6)
    expect_gt(fit$objective - best, -1e-9)
    expect_equal(fit$duality_gap, fit$objective - fit$dual_objective)
    expect_lt(abs(fit$duality_gap), 1e-5)
  }
})

test_that("a loose tolerance stops at the first check iteration from 11 on", {
  expect_identical(check_iterations(13), c(1L, 2L, 3L, 4L, 6L, 8L, 10L, 12L))
  dat <- make_data(30, 8)
  for (lambda in c(0.05, 1e3)) {
    fit <- gehan(dat$X, dat$y, dat$d, lambda = lambda, tol = 10)
    expect_true(fit$converged)
    expect_identical(fit$iterations, 12L)
  }
})

test_that("the dual value bounds the optimum from below even far from convergence", {
  dat <- make_data(30, 4)
  for (alpha in c(0.3, 1)) {
    best <- gehan_optimum(dat$X, dat$y, dat$d, 0.02, alpha)
    for (maxit in c(1L, 3L, 20L)) {
      fit <- gehan(dat$X, dat$y, dat$d, lambda = 0.02, alpha = alpha, maxit = maxit)
      expect_false(fit$converged)
      expect_identical(fit$iterations, maxit)
      expect_lte(fit$dual_objective, best + 1e-12)
      expect_gte(fit$objective, best - 1e-12)
    }
  }
  # With a penalty this strong the optimum is beta = 0, and the starting
  # multipliers lie far outside the box where the pair losses have a dual.
  at_zero <- gehan_brute(c(0, 0), dat$X, dat$y, dat$d, 1e3, 0.5)
  for (maxit in c(0L, 1L, 3L)) {
    fit <- gehan(dat$X, dat$y, dat$d, lambda = 1e3, alpha = 0.5, maxit = maxit)
    expect_lte(fit$dual_objective, at_zero + 1e-12)
  }
})

test_that("a strong lasso penalty keeps every coefficient at zero", {
  dat <- make_data(30, 5)
  for (alpha in c(1, 0.9)) {
    fit <- gehan(dat$X, dat$y, dat$d, lambda = 50, alpha = alpha)
    expect_identical(as.vector(fit$beta), c(0, 0))
    expect_equal(fit$objective, gehan_brute(c(0, 0), dat$X, dat$y, dat$d, 50, alpha), tolerance = 1e-12)
  }
})

test_that("pair counts, no events and maxit = 0", {
  X <- matrix(c(0.3, -1, 2), 3, 1)
  fit0 <- gehan(X, c(1, 2, 3), c(1, 1, 1), maxit = 0L)
  expect_identical(fit0[c("iterations", "converged", "pairs", "primal_residual", "dual_residual",
                          "primal_tolerance", "dual_tolerance")],
                   list(iterations = 0L, converged = FALSE, pairs = 3, primal_residual = Inf, dual_residual = Inf,
                        primal_tolerance = 0, dual_tolerance = 0))
  expect_identical(as.vector(fit0$beta), 0)
  expect_equal(fit0$objective, 4 / 9, tolerance = 1e-15)
  expect_equal(gehan(X, c(1, 2, 3), c(1, 0, 1), maxit = 0L)$pairs, 3)
  # Any status other than exactly 1 is censored.
  set.seed(6)
  for (i in 1:5) {
    n <- sample(2:30, 1)
    d <- sample(c(0, 1, 2, 0.5), n, replace = TRUE, prob = c(0.3, 0.5, 0.1, 0.1))
    E <- sum(d == 1)
    Xn <- matrix(rnorm(n), n, 1)
    yn <- round(rnorm(n), 1)  # tied residuals
    fit <- gehan(Xn, yn, d, maxit = 0L)
    expect_equal(fit$pairs, n * E - E * (E + 1) / 2)
    expect_equal(fit$objective, gehan_brute(0, Xn, yn, d, 0.05, 0.5), tolerance = 1e-12)
  }
  none <- gehan(matrix(rnorm(10), 5, 2), rnorm(5), rep(0, 5), maxit = 7L)
  expect_identical(none[c("iterations", "converged", "pairs")], list(iterations = 7L, converged = FALSE, pairs = 0))
  expect_identical(as.vector(none$beta), c(0, 0))
  # No pairs is a fixed point from the first iteration on: a huge maxit
  # returns at once, with the figures of a short run.
  huge <- gehan(matrix(rnorm(10), 5, 2), rnorm(5), rep(0, 5), maxit = .Machine$integer.max)
  expect_identical(huge$iterations, .Machine$integer.max)
  expect_identical(huge[c("beta", "primal_residual", "dual_residual", "primal_tolerance", "dual_tolerance")],
                   none[c("beta", "primal_residual", "dual_residual", "primal_tolerance", "dual_tolerance")])
})

test_that("inputs are left untouched and integer inputs are accepted", {
  dat <- make_data(20, 7)
  # "+ 0" makes copies in fresh memory; the arguments themselves share theirs.
  before <- lapply(dat, function(v) v + 0)
  fit <- gehan(dat$X, dat$y, dat$d, maxit = 50L)
  expect_identical(dat, before)
  Xi <- matrix(sample(-3:3, 40, replace = TRUE), 20, 2)
  yi <- sample(1:9, 20, replace = TRUE)
  expect_equal(gehan(Xi, yi, as.integer(dat$d), maxit = 50L), gehan(Xi + 0, yi + 0, dat$d, maxit = 50L))
})

test_that("refused inputs stop with an R error", {
  X <- matrix(rnorm(8), 4, 2)
  expect_error(gehan(X, rnorm(3), c(1, 0, 1, 1), L = 10), "incompatible dimensions", fixed = TRUE)
  expect_error(gehan(X, rnorm(4), c(1, 0, 1), L = 10), "incompatible dimensions", fixed = TRUE)
  expect_error(gehan(X, NULL, c(1, 0, 1, 1), L = 10), "incompatible dimensions", fixed = TRUE)
  expect_error(gehan(X, rnorm(4), NULL, L = 10), "incompatible dimensions", fixed = TRUE)
  expect_error(gehan(NULL, rnorm(4), c(1, 0, 1, 1), L = 10))
  expect_error(gehan(X, rnorm(4), c(1, 0, 1, 1), L = 0), "Gehan ADMM returned non-finite coefficients.", fixed = TRUE)
  # Settings that can never converge are refused before a billion iterations.
  for (a in list(list(tol = -1), list(tol = NaN), list(lambda = NaN), list(L = NaN), list(maxit = NA_integer_)))
    expect_error(do.call(gehan, modifyList(list(X, rnorm(4), c(1, 0, 1, 1), maxit = 1e9L), a)), "Gehan fit: ",
                 info = names(a))
  n <- 70000
  expect_error(gehan(matrix(0, n, 0), numeric(n), rep(1, n), L = 1),
               "Exact Gehan pair count exceeds the supported index range.", fixed = TRUE)
})
