svm_rank <- function(f, t, d) .Call(brisvane:::bv_svm_rank, f, t, d)

# Direct double sum over comparable pairs: i had an event, t[k] > t[i].
svm_rank_brute <- function(f, t, d) {
  comparable <- outer(d == 1, rep(TRUE, length(t))) & outer(t, t, "<")
  slack <- pmax(0, 1 - outer(f, f, "-")) * comparable
  n_pairs <- sum(comparable)
  list(loss = sum(slack^2) / n_pairs,
       gradient = (-2 * rowSums(slack) + 2 * colSums(slack)) / n_pairs,
       pairs = n_pairs)
}

test_that("loss, gradient and pairs equal the direct sum, with tied scores and times", {
  set.seed(11)
  for (n in c(2, 3, 17, 400)) {
    f <- round(rnorm(n), 1)          # many exact score ties and margins of 1
    t <- sample(1:max(2, n %/% 4), n, replace = TRUE)
    d <- rbinom(n, 1, 0.6)
    d[which.min(t)] <- 1
    t[which.max(t)] <- max(t) + 1
    got <- svm_rank(f, t, d)
    expect_named(got, c("loss", "gradient", "pairs"))
    expect_equal(got, svm_rank_brute(f, t, d), tolerance = 1e-12)
  }
})

test_that("scores far from zero keep their precision and shifts do not matter", {
  set.seed(12)
  n <- 300
  f <- rnorm(n, sd = 2)
  t <- rexp(n)
  d <- rbinom(n, 1, 0.5)
  ref <- svm_rank(f, t, d)
  expect_equal(ref, svm_rank_brute(f, t, d), tolerance = 1e-12)
  shifted <- svm_rank(f + 1e6, t, d)
  expect_equal(shifted$loss, ref$loss, tolerance = 1e-9)
  expect_equal(shifted$gradient, ref$gradient, tolerance = 1e-9)
  # Inputs in any order give the same loss and a permuted gradient.
  o <- sample(n)
  perm <- svm_rank(f[o], t[o], d[o])
  expect_equal(perm$loss, ref$loss, tolerance = 1e-12)
  expect_equal(perm$gradient, ref$gradient[o], tolerance = 1e-12)
})

test_that("the gradient matches central finite differences", {
  set.seed(13)
  n <- 40
  f <- rnorm(n)
  t <- rexp(n)
  d <- rbinom(n, 1, 0.7)
  g <- svm_rank(f, t, d)$gradient
  h <- 1e-6
  fd <- vapply(seq_len(n), function(i) {
    up <- f; up[i] <- up[i] + h
    dn <- f; dn[i] <- dn[i] - h
    (svm_rank(up, t, d)$loss - svm_rank(dn, t, d)$loss) / (2 * h)
  }, numeric(1))
  expect_equal(g, fd, tolerance = 1e-6)
  expect_equal(sum(g), 0, tolerance = 1e-12)
})

test_that("two subjects: a violated pair, an exact margin, integer and logical inputs", {
  expect_equal(svm_rank(c(0, 0), c(1, 2), c(1, 0)), list(loss = 1, gradient = c(-2, 2), pairs = 1))
  expect_equal(svm_rank(c(1, 0), c(1, 2), c(1, 0)), list(loss = 0, gradient = c(0, 0), pairs = 1))
  expect_equal(svm_rank(c(0L, 0L), 1:2, c(TRUE, FALSE)), list(loss = 1, gradient = c(-2, 2), pairs = 1))
  f <- c(0.5, 2, -1)
  before <- f + 0  # fresh memory: f itself would share the vector's
  svm_rank(f, c(3, 1, 2), c(1, 1, 0))
  expect_identical(f, before)
})

test_that("refused inputs stop with their message", {
  cases <- list(
    list(f = 1, t = 1, d = 1, msg = "Ranking inputs must have equal lengths of at least two."),
    list(f = c(0, 1), t = c(1, 2, 3), d = c(1, 0), msg = "Ranking inputs must have equal lengths of at least two."),
    list(f = c(0, 1), t = c(1, 2), d = 1, msg = "Ranking inputs must have equal lengths of at least two."),
    list(f = NULL, t = c(1, 2), d = c(1, 0), msg = "Ranking inputs must have equal lengths of at least two."),
    list(f = c(0, 1), t = NULL, d = NULL, msg = "Ranking inputs must have equal lengths of at least two."),
    list(f = c(0, 1), t = c(1, 2), d = c(2, 0), msg = "Ranking inputs must be finite with binary events."),
    list(f = c(0, 1), t = c(1, 2), d = c(0.5, 1), msg = "Ranking inputs must be finite with binary events."),
    list(f = c(0, 1), t = c(1, 2), d = c(NA, 1), msg = "Ranking inputs must be finite with binary events."),
    list(f = c(0, NaN), t = c(1, 2), d = c(1, 0), msg = "Ranking inputs must be finite with binary events."),
    list(f = c(0, 1), t = c(1, Inf), d = c(1, 0), msg = "Ranking inputs must be finite with binary events."),
    list(f = c(-1e308, 1e308), t = c(1, 2), d = c(1, 0), msg = "Ranking score range exceeds numerical limits."),
    list(f = c(0, 1, 2), t = c(1, 2, 3), d = c(0, 0, 0), msg = "No strictly time-ordered comparable pairs for ranking."),
    list(f = c(0, 1, 2), t = c(5, 5, 5), d = c(1, 1, 0), msg = "No strictly time-ordered comparable pairs for ranking."),
    # an early censored subject with a later event is not a pair
    list(f = c(0, 0), t = c(1, 2), d = c(0, 1), msg = "No strictly time-ordered comparable pairs for ranking."),
    list(f = c(0, 1, 2), t = c(1, 2, 2), d = c(0, 1, 1), msg = "No strictly time-ordered comparable pairs for ranking.")
  )
  for (cs in cases) expect_error(svm_rank(cs$f, cs$t, cs$d), cs$msg, fixed = TRUE)
})
