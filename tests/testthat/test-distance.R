dist_call <- function(metric = 1L, n, p, x, m = 0L, a = NULL, b = NULL, threads = 1L, trace = 0L) {
  .Call(brisvane:::bv_tarnixDistance, metric, n, p, x, m, a, b, threads, trace)
}

# Order of dist()'s lower triangle (by column) mapped to ours (by row).
lower_by_row <- function(x) {
  m <- as.matrix(dist(x))
  n <- nrow(m)
  unname(unlist(lapply(2:n, function(r) m[r, seq_len(r - 1)])))
}

test_that("all pairs follow the row-by-row order and agree with dist()", {
  set.seed(1)
  for (shape in list(c(2, 3), c(4, 2), c(37, 5), c(300, 20))) {
    x <- matrix(rnorm(prod(shape)), shape[1], shape[2])
    got <- dist_call(n = nrow(x), p = ncol(x), x = x)$distance
    expect_equal(got, lower_by_row(x), tolerance = 1e-12)
  }
  x <- matrix(c(0, 1, 3, 6, 0, 0, 0, 0), 4, 2)
  expect_equal(dist_call(n = 4L, p = 2L, x = x)$distance, c(1, 3, 2, 6, 5, 3))
})

test_that("supplied pairs, p = 0 and thread counts", {
  set.seed(2)
  x <- matrix(rnorm(60), 20, 3)
  a <- c(1L, 5L, 20L, 7L)
  b <- c(2L, 5L, 1L, 19L)
  got <- dist_call(n = 20L, p = 3L, x = x, m = 4L, a = a, b = b)$distance
  expect_equal(got, sqrt(rowSums((x[a, ] - x[b, ])^2)))
  expect_equal(got[2], 0)
  expect_equal(dist_call(n = 5L, p = 0L, x = numeric(0))$distance, rep(0, 10))
  ref <- dist_call(n = 20L, p = 3L, x = x, threads = 1L)$distance
  for (t in c(0L, -1L, 2L, 64L)) expect_identical(dist_call(n = 20L, p = 3L, x = x, threads = t)$distance, ref)
})

test_that("refused arguments stop with their block", {
  x <- matrix(1:8 + 0, 4, 2)
  cases <- list(
    list(args = list(metric = 2L, n = 4L, p = 2L, x = x), msg = "Distance metric is invalid:           2"),
    list(args = list(n = 1L, p = 2L, x = x), msg = "Matrix must have more than one \\(1\\) row:           1"),
    list(args = list(n = 5L, p = 2L, x = x), msg = "Data matrix holds 8 elements"),
    list(args = list(n = 4L, p = 2L, x = x, m = 3L, a = 1:2, b = 1:3), msg = "First pair index vector holds 2"),
    list(args = list(n = 4L, p = 2L, x = x, m = 2L, a = c(1L, 5L), b = 1:2), msg = "out of range"),
    list(args = list(n = 4L, p = 2L, x = x, m = 1L, a = 0L, b = 1L), msg = "out of range"),
    list(args = list(n = NA_integer_, p = 2L, x = x), msg = "must not be missing")
  )
  for (cs in cases) {
    out <- capture.output(err <- tryCatch(do.call(dist_call, cs$args), error = identity))
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), cs$msg)
    expect_true(any(grepl("TARNIX:  *** ERROR *** ", out, fixed = TRUE)))
  }
  out <- capture.output(try(dist_call(metric = 2L, n = 4L, p = 2L, x = x), silent = TRUE))
  expect_equal(out, c("", "TARNIX:  *** ERROR *** ", "TARNIX:  Parameter verification failed.",
                      "TARNIX:  Distance metric is invalid:           2 ", "",
                      "TARNIX:  The application will now exit."))
})

test_that("failing calls leak nothing", {
  growth <- rss_growth_kb(
    "x <- matrix(rnorm(200), 100, 2); D <- brisvane:::bv_tarnixDistance",
    ".Call(D, 1L, 100L, 2L, x, 2L, c(1L, 500L), 1:2, 1L, 0L); .Call(D, 3L, 100L, 2L, x, 0L, NULL, NULL, 1L, 0L)")
  expect_lt(growth, 256)
})
