cindex <- function(t, s, p, d = rep(1, length(t)), w = NULL, method = -1L, n = length(t), trace = 0L) {
  .Call(brisvane:::bv_tarnixCIndex, trace, method, n, t, s, p, d, w)$err
}
crindex <- function(t, s, p, w, k = 1L, d = rep(1, length(t)), n = length(t), trace = 0L) {
  .Call(brisvane:::bv_tarnixCIndexFenwick, trace, k, n, t, s, p, d, w)$err
}
eps <- 1e-9

# Credit of a pair whose member with risk `first` failed first: it should
# carry the larger risk.
pair_credit <- function(first, other) {
  if (first - other > eps) 2 else if (abs(first - other) <= eps) 1 else 0
}

# Error rate by going through every pair.  w = 1 gives Harrell's index.
brute_error <- function(t, s, p, d, w = rep(1, length(t))) {
  keep <- which(d != 0 & w != 0)
  num <- 0
  den <- 0
  for (a in keep) for (b in keep) {
    if (a >= b) next
    if (abs(t[a] - t[b]) > eps) {
      e <- if (t[a] < t[b]) a else b
      l <- a + b - e
      if (s[e] > 0 && w[e] > 0) {
        den <- den + 2 * w[e]
        num <- num + w[e] * pair_credit(p[e], p[l])
      }
    } else if (s[a] > 0 && s[b] > 0) {
      den <- den + w[a] + w[b]
      num <- num + (w[a] + w[b]) * (if (abs(p[a] - p[b]) < eps) 1 else 0.5)
    } else if ((s[a] > 0 && s[b] == 0) || (s[b] > 0 && s[a] == 0)) {
      e <- if (s[a] > 0) a else b
      den <- den + 2 * w[e]
      num <- num + w[e] * pair_credit(p[e], p[a + b - e])
    }
  }
  if (den > 0) 1 - num / den else NA_real_
}

# Competing-risk error of event type k, one event-k member e at a time: later
# observations and tied censored ones weigh 2 w[e], tied event-k pairs
# w[e] + w[j], earlier or tied competing events 2 sqrt(w[e] w[j]).
brute_cr <- function(t, s, p, d, w, k) {
  keep <- which(d != 0 & w != 0 & !is.na(t) & !is.na(s) & !is.na(p))
  code <- trunc(s)
  num <- 0
  den <- 0
  for (e in keep[code[keep] == k]) for (j in setdiff(keep, e)) {
    later <- t[j] - t[e] > eps
    tied <- abs(t[j] - t[e]) <= eps
    if (later || (tied && code[j] == 0)) {
      den <- den + 2 * w[e]
      num <- num + w[e] * pair_credit(p[e], p[j])
    }
    if (tied && code[j] == k && j > e) {
      den <- den + w[e] + w[j]
      num <- num + (w[e] + w[j]) * (if (abs(p[e] - p[j]) <= eps) 1 else 0.5)
    }
    if (!later && !(code[j] %in% c(0, k))) {
      den <- den + 2 * sqrt(w[e] * w[j])
      num <- num + sqrt(w[e] * w[j]) * pair_credit(p[e], p[j])
    }
  }
  if (den > 0) 1 - num / den else NA_real_
}

# Times and risks on coarse grids, so that many are tied; half of them are
# nudged by 3e-10, which keeps every tie within the tolerance without making
# it exact.
tied_data <- function(n, grid_t, grid_p) {
  nudge <- function(x) x + sample(c(0, 3e-10), length(x), replace = TRUE)
  list(t = nudge(sample(grid_t, n, replace = TRUE)),
       s = sample(c(0, 0, 1, 2), n, replace = TRUE),
       p = nudge(sample(grid_p, n, replace = TRUE)),
       d = sample(c(0, 1, 1, 3), n, replace = TRUE),
       w = sample(c(0, runif(9, 0.2, 3)), n, replace = TRUE))
}

test_that("all-pairs and Fenwick forms agree with a pair-by-pair count, weighted or not", {
  set.seed(11)
  shapes <- list(c(n = 2, t = 2, p = 2), c(n = 7, t = 3, p = 2), c(n = 60, t = 10, p = 5),
                 c(n = 150, t = 40, p = 30), c(n = 150, t = 150, p = 150))
  for (shape in shapes) for (rep in 1:3) {
    x <- tied_data(shape[["n"]], seq_len(shape[["t"]]) / 4, seq_len(shape[["p"]]) / 10)
    harrell <- brute_error(x$t, x$s, x$p, x$d)
    uno <- brute_error(x$t, x$s, x$p, x$d, ifelse(x$d > 0, x$w, 0))
    for (m in 0:1) {
      expect_equal(cindex(x$t, x$s, x$p, x$d, method = m), harrell, tolerance = 1e-12)
      expect_equal(cindex(x$t, x$s, x$p, x$d, x$w, method = m), uno, tolerance = 1e-12)
    }
  }
  # Large enough for the linear-time sort of the Fenwick forms, with
  # negative values among the risks.
  x <- tied_data(6000, seq_len(700) / 4, seq(-300, 300) / 10)
  expect_equal(cindex(x$t, x$s, x$p, x$d, method = 1L), cindex(x$t, x$s, x$p, x$d, method = 0L), tolerance = 1e-12)
  # Millions of weighted terms: a rounding margin well below one pair's share.
  expect_equal(cindex(x$t, x$s, x$p, x$d, x$w, method = 1L), cindex(x$t, x$s, x$p, x$d, x$w, method = 0L),
               tolerance = 1e-9)
})

test_that("Harrell's form equals 1 - C of survival::concordance for risk scores", {
  skip_if_not_installed("survival")
  set.seed(12)
  for (n in c(40, 400, 6000)) {
    t <- runif(n, 0, 100)
    s <- rbinom(n, 1, 0.6)
    p <- round(rnorm(n), 1)
    cref <- survival::concordance(survival::Surv(t, s) ~ p, reverse = TRUE)$concordance
    for (m in 0:1) expect_equal(cindex(t, s + 0, p, method = m), 1 - cref, tolerance = 1e-12)
  }
})

test_that("published edge cases hold in every form", {
  cases <- list(
    list(t = numeric(0), s = numeric(0), p = numeric(0), err = NA_real_),
    list(t = 1, s = 1, p = 1, err = NA_real_),
    list(t = 1:5 + 0, s = rep(0, 5), p = 5:1 + 0, err = NA_real_),
    list(t = 1:10 + 0, s = rep(1, 10), p = 10:1 + 0, err = 0),
    list(t = 1:10 + 0, s = rep(1, 10), p = 1:10 + 0, err = 1),
    list(t = 1:10 + 0, s = rep(c(1, 0), 5), p = rep(3, 10), err = 0.5),
    list(t = c(1, 1), s = c(1, 2), p = c(1, 1 + 5e-10), err = 0),
    list(t = c(1, 1 + 5e-10), s = c(1, 1), p = c(1, 2), err = 0.5),
    list(t = c(1, 1), s = c(1, 0), p = c(2, 1), err = 0),
    list(t = c(1, 1), s = c(0, 1), p = c(2, 1), err = 1),
    list(t = c(1, 1), s = c(0, 0), p = c(2, 1), err = NA_real_),
    list(t = c(1, 2), s = c(0, 1), p = c(2, 1), err = NA_real_)
  )
  for (cs in cases) {
    w <- seq_along(cs$t) / 3
    for (m in c(0L, 1L, -1L)) {
      label <- paste("t =", toString(cs$t), "s =", toString(cs$s), "p =", toString(cs$p), "method", m)
      expect_identical(cindex(cs$t, cs$s, cs$p, method = m), cs$err, label = label)
      expect_equal(cindex(cs$t, cs$s, cs$p, w = w, method = m), cs$err, label = paste(label, "weighted"))
    }
  }
})

test_that("observations without a prediction or a weight change nothing", {
  set.seed(13)
  x <- tied_data(40, 1:15, 1:8)
  x$d <- x$d + 1
  junk <- 6
  t2 <- c(x$t, NA, runif(junk - 1))
  s2 <- c(x$s, 1, rep(1, junk - 1))
  p2 <- c(x$p, 0, c(NA, runif(junk - 2)))
  d_out <- c(x$d, rep(0, junk))
  w_out <- c(x$w, rep(1, junk))
  for (m in 0:1) {
    expect_identical(cindex(t2, s2, p2, d_out, method = m), cindex(x$t, x$s, x$p, x$d, method = m))
    expect_identical(cindex(t2, s2, p2, d_out, w_out, method = m), cindex(x$t, x$s, x$p, x$d, x$w, method = m))
    expect_identical(cindex(t2, s2, p2, c(x$d, rep(1, junk)), c(x$w, rep(0, junk)), method = m),
                     cindex(x$t, x$s, x$p, x$d, x$w, method = m))
  }
})

test_that("the automatic choice switches to the Fenwick form above 500 observations or 250 events", {
  # Risks 0, 6e-10 and 1.2e-9 on three events: pair by pair, only the first
  # and last are apart; ranked, the last two are.  So the forms disagree.
  n <- 500
  t <- as.numeric(1:n)
  p <- as.numeric(n:1)
  p[c(10, 20, 30)] <- c(0, 6e-10, 1.2e-9)
  s <- rep(c(1, 0), n / 2)
  s[c(10, 20, 30)] <- 1
  s[c(11, 13, 15)] <- 0
  expect_equal(sum(s), 250)
  d <- rep(1, n)
  w <- rep(c(0.5, 2), n / 2)
  forms <- function(t, s, p, d, w = NULL) c(cindex(t, s, p, d, w, method = 0L), cindex(t, s, p, d, w, method = 1L))
  for (weights in list(NULL, w)) {
    f <- forms(t, s, p, d, weights)
    expect_gt(abs(f[1] - f[2]), 1e-6)
    for (m in c(-1L, 2L, 255L, -129L)) expect_identical(cindex(t, s, p, d, weights, method = m), f[1])
    expect_identical(cindex(t, s, p, d, weights, method = 256L), f[1])
    expect_identical(cindex(t, s, p, d, weights, method = 257L), f[2])
    s251 <- replace(s, 11, 1)
    f251 <- forms(t, s251, p, d, weights)
    expect_identical(cindex(t, s251, p, d, weights), f251[2])
    # An event without a prediction is not counted towards the 250.
    d0 <- replace(d, 1, 0)
    expect_identical(cindex(t, s251, p, d0, weights), forms(t, s251, p, d0, weights)[1])
    w501 <- if (is.null(weights)) NULL else c(weights, 1)
    f501 <- forms(c(t, 0.5), c(s, 0), c(p, 1e6), c(d, 1), w501)
    expect_gt(abs(f501[1] - f501[2]), 1e-6)
    expect_identical(cindex(c(t, 0.5), c(s, 0), c(p, 1e6), c(d, 1), w501), f501[2])
  }
})

test_that("competing-risk form agrees with a pair-by-pair sum", {
  set.seed(14)
  for (n in c(2, 12, 80, 200)) for (rep in 1:2) {
    x <- tied_data(n, seq_len(max(2, n %/% 4)) / 2, seq_len(max(2, n %/% 5)))
    x$s <- sample(c(0, 1, 1, 2, 2.7, 3), n, replace = TRUE)
    if (n > 10) {
      x$t[1] <- NA
      x$p[2] <- NA
      x$s[3] <- NA
    }
    for (k in 1:3) {
      expect_equal(crindex(x$t, x$s, x$p, x$w, k, x$d), brute_cr(x$t, x$s, x$p, x$d, x$w, k), tolerance = 1e-12,
                   label = paste("n", n, "k", k))
    }
  }
  fixtures <- list(
    list(s = c(2, 1), p = c(0, 1), err = 0),
    list(s = c(2, 1), p = c(1, 0), err = 1),
    list(s = c(2, 1), p = c(1, 1), err = 0.5),
    list(s = c(0, 1), p = c(0, 1), err = NA_real_),
    list(s = c(1, 0), p = c(0, 1), err = 1),
    list(s = c(1, 2), p = c(1, 0), err = 0)
  )
  for (fx in fixtures) {
    expect_identical(crindex(c(1, 2), fx$s, fx$p, c(4, 9)), fx$err, label = toString(c(fx$s, fx$p)))
  }
  expect_identical(crindex(numeric(0), numeric(0), numeric(0), numeric(0), n = 0L), NA_real_)
  expect_identical(crindex(c(1, 2, 3), c(1, 1, 2), c(3, 2, 1), c(1, 0, 1), d = c(1, 1, 0)), NA_real_)
})

test_that("result shape, trace line and untouched inputs", {
  t <- c(3, 1, 2, 5, 4)
  s <- c(1, 0, 2, 1, 0)
  p <- c(0.2, 0.9, 0.4, 0.1, 0.5)
  d <- c(1, 2, 1, 1, 1)
  w <- c(1, 2, 3, 4, 5)
  before <- list(t + 0, s + 0, p + 0, d + 0, w + 0)
  out <- .Call(brisvane:::bv_tarnixCIndex, 0L, 1L, 5L, t, s, p, d, w)
  expect_identical(names(out), "err")
  expect_type(out$err, "double")
  expect_silent(.Call(brisvane:::bv_tarnixCIndex, 1L, 0L, 5L, t, s, p, d, NULL))
  expect_output(crindex(t, s, p, w, k = 2L, d = d, trace = 1L),
                "^bv_tarnixCIndexFenwick: eventType=2, n=5 \\(IPCW\\+Fenwick\\)$")
  expect_silent(crindex(t, s, p, w, k = 2L, d = d))
  expect_identical(list(t, s, p, d, w), before)
})

test_that("refused arguments stop with their block and never read past a vector", {
  t <- c(1, 2, 3, 4)
  one <- rep(1, 4)
  call_c <- function(n = 4L, tt = t, ss = one, pp = t, dd = one, ww = NULL, method = 0L) {
    .Call(brisvane:::bv_tarnixCIndex, 0L, method, n, tt, ss, pp, dd, ww)
  }
  call_f <- function(k = 1L, n = 4L, tt = t, ss = one, pp = t, dd = one, ww = one) {
    .Call(brisvane:::bv_tarnixCIndexFenwick, 0L, k, n, tt, ss, pp, dd, ww)
  }
  cases <- list(
    list(quote(call_c(n = -1L)), "Observation count must not be negative"),
    list(quote(call_c(n = NA_integer_)), "Observation count must not be missing"),
    list(quote(call_c(n = 5L)), "Time vector holds 4 elements, 5 expected"),
    list(quote(call_c(tt = NULL)), "Time vector must be supplied"),
    list(quote(call_c(n = 0L, tt = NULL)), "Time vector must be supplied"),
    list(quote(call_c(ss = 1:4)), "Status vector must be a double vector"),
    list(quote(call_c(pp = t[1:3])), "Predicted vector holds 3 elements, 4 expected"),
    list(quote(call_c(dd = NULL)), "Denominator vector must be supplied"),
    list(quote(call_c(ww = c(1, 1))), "Weight vector holds 2 elements, 4 expected"),
    list(quote(call_c(ww = "a")), "Weight vector must be a double vector"),
    list(quote(call_c(method = NA_integer_)), "Method must not be missing"),
    list(quote(call_f(k = 0L)), "bv_tarnixCIndexFenwick: eventType must be >= 1"),
    list(quote(call_f(k = -3L)), "bv_tarnixCIndexFenwick: eventType must be >= 1"),
    list(quote(call_f(ww = NULL)), "bv_tarnixCIndexFenwick: weight must be supplied"),
    list(quote(call_f(n = 6L)), "Time vector holds 4 elements, 6 expected"),
    list(quote(call_f(dd = one[-1])), "Denominator vector holds 3 elements"),
    list(quote(call_f(ww = one[-1])), "Weight vector holds 3 elements")
  )
  for (cs in cases) {
    out <- capture.output(err <- tryCatch(eval(cs[[1]]), error = identity))
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), cs[[2]], fixed = TRUE, label = deparse(cs[[1]]))
    expect_true(any(grepl("TARNIX:  *** ERROR *** ", out, fixed = TRUE)))
  }
  out <- capture.output(try(call_f(k = 0L), silent = TRUE))
  expect_equal(out, c("", "TARNIX:  *** ERROR *** ",
                      "TARNIX:  Parameter verification failed.bv_tarnixCIndexFenwick: eventType must be >= 1",
                      "TARNIX:  The application will now exit."))
})

test_that("a NaN or NA input leaves its observation out of every form, on both sides of the automatic switch", {
  set.seed(21)
  # Untied clean data: 496 observations, 248 events; junk brings n to 500
  # (all pairs by the automatic choice) or 501 (Fenwick tree).
  n <- 496
  t <- sample(n) + 0
  s <- rep(c(1, 0), n / 2)
  p <- runif(n)
  w <- runif(n, 0.5, 2)
  ref <- c(cindex(t, s, p, method = 0L), cindex(t, s, p, w = w, method = 0L))
  junk <- list(t = c(NA, 7.5, 8.5, 9.5, NaN), s = c(1, NaN, 1, 1, 1), p = c(0.5, 0.5, NA, NaN, 0.5),
               d = c(1, 1, 1, 1, NaN), w = c(1, 1, 1, 1, 1))
  for (extra in 4:5) {
    k <- seq_len(extra)
    tt <- c(t, junk$t[k]); ss <- c(s, junk$s[k]); pp <- c(p, junk$p[k]); dd <- c(rep(1, n), junk$d[k])
    for (m in c(0L, 1L, -1L)) {
      expect_identical(cindex(tt, ss, pp, dd, method = m), ref[1], label = paste(n + extra, "method", m))
      expect_equal(cindex(tt, ss, pp, dd, c(w, junk$w[k]), method = m), ref[2], tolerance = 1e-12,
                   label = paste(n + extra, "method", m, "weighted"))
    }
  }
  # A NaN weight removes its observation like a zero weight.
  wn <- replace(w, 3, NaN)
  for (m in c(0L, 1L)) expect_equal(cindex(t, s, p, w = wn, method = m), cindex(t, s, p, w = replace(w, 3, 0), method = m))
  # Competing-risk form: NaN (not only R's NA) and NaN weights are left out.
  sc <- rep(c(1, 2, 0, 1), length.out = n)
  base <- crindex(t, sc, p, w)
  expect_equal(crindex(c(t, 1, 2, 3), c(sc, 1, 2, NaN), c(p, NaN, 0.2, 0.3), c(w, 1, NaN, 1)), base)
})

test_that("equal infinite times or risks are tied in every form", {
  set.seed(22)
  n <- 40
  t <- sample(n) + 0
  s <- rep(c(1, 1, 0), length.out = n)
  p <- runif(n)
  big <- 1e300
  for (what in c("time", "risk")) {
    tt <- t; pp <- p
    if (what == "time") tt[c(3, 9, 20)] <- Inf else pp[c(3, 9, 20)] <- Inf
    ref <- cindex(replace(tt, is.infinite(tt), big), s, replace(pp, is.infinite(pp), big), method = 0L)
    for (m in 0:1) expect_identical(cindex(tt, s, pp, method = m), ref, label = paste(what, m))
  }
})

test_that("concordance_error drops incomplete cases, reads Surv's status codings and matches survival", {
  skip_if_not_installed("survival")
  set.seed(23)
  n <- 300
  t <- rexp(n)
  s <- rbinom(n, 1, 0.6)
  r <- rnorm(n)
  truth <- 1 - survival::concordance(survival::Surv(t, s) ~ r, reverse = TRUE)$concordance
  expect_equal(concordance_error(t, s, r), truth, tolerance = 1e-12)
  rn <- replace(r, c(4, 50), c(NA, NaN))
  keep <- -c(4, 50)
  dropped <- 1 - survival::concordance(survival::Surv(t[keep], s[keep]) ~ r[keep], reverse = TRUE)$concordance
  expect_message(e <- concordance_error(t, s, rn), "leaving out 2 cases")
  expect_equal(e, dropped, tolerance = 1e-12)
  expect_message(e12 <- concordance_error(t, s + 1, r), "1 = censored, 2 = event")
  expect_equal(e12, truth, tolerance = 1e-12)
  expect_equal(concordance_error(t, s == 1, r), truth, tolerance = 1e-12)
  for (m in c("pairs", "fenwick"))
    expect_equal(suppressMessages(concordance_error(t, s, rn, method = m)), dropped, tolerance = 1e-12)
  expect_error(concordance_error(t, replace(s, 1, 2), r), "give 'cause'")
  expect_error(concordance_error(t, replace(s, 1, -1), r, cause = 1, weights = rep(1, n)), "0 \\(censored\\)")
})
