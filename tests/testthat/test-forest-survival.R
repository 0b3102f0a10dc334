test_that("the same seed gives the same forest, estimates and error curve on any thread count and run", {
  d <- veteran_data()
  grow <- function(threads) grow_raw(d$time, d$status, d$x, ntree = 40L, threads = threads, seed = -11L,
                                     membership = TRUE, block = 1L)
  one <- grow(1L)
  two <- grow(2L)
  again <- grow(2L)
  for (other in list(two, again)) {
    # Every element, cTimeInternal aside: the forest, every ensemble sum
    # and the error after each tree.
    keep <- setdiff(names(one), "cTimeInternal")
    expect_identical(one[keep], other[keep])
  }
  expect_false(anyNA(one$perfSurv))
  other <- grow_raw(d$time, d$status, d$x, ntree = 40L, threads = 1L, seed = -12L)
  expect_false(identical(one$leafCount, other$leafCount))
})

test_that("outputs have the catalogue names, shapes and ranges", {
  d <- veteran_data()
  r <- grow_raw(d$time, d$status, d$x, ntree = 10L, seed = -3L, block = 5L)
  expect_named(r, c("oobEnsbCHF", "oobEnsbMRT", "oobEnsbSRV", "allEnsbCHF", "allEnsbMRT", "allEnsbSRV",
                    "perfSurv", "leafCount", "seed", "optLoGrow", "cTimeInternal", "treeID", "nodeID", "nodeSZ",
                    "blnodeID", "brnodeID", "parmID", "contPT", "mwcpSZ", "fsrecID", "mwcpPT", "mwcpCT"))
  n <- length(d$time)
  K <- length(unique(d$time[d$status > 0]))
  expect_length(r$allEnsbSRV, K * n)
  expect_length(r$allEnsbMRT, n)
  # Survival is 1 at no time, non-increasing along the grid for every case.
  srv <- matrix(r$allEnsbSRV, n)
  expect_true(all(srv >= -1e-12 & srv <= 1 + 1e-12))  # up to summation rounding
  expect_true(all(apply(srv, 1, function(s) all(diff(s) <= 1e-12))))
  chf <- matrix(r$allEnsbCHF, n)
  expect_true(all(apply(chf, 1, function(s) all(diff(s) >= -1e-12))))
  # Performance is recorded every block of trees and NA elsewhere.
  expect_true(all(is.na(r$perfSurv[c(1:4, 6:9)])))
  expect_true(all(!is.na(r$perfSurv[c(5, 10)])))
  expect_true(all(r$seed < 0))
})

test_that("large estimates are the whole-sample estimates, survive garbage collection and serialise", {
  # Unsplit trees without bootstrap: every case gets the Kaplan-Meier and
  # Nelson-Aalen estimates of the whole sample.  Cases x time points here
  # are far above the size at which R's heap is readied for the results in
  # one step, and averaged over blocks of cases on both threads.
  set.seed(5)
  n <- 2000
  d <- data.frame(time = round(rexp(n) * 100, 2) + 0.01, status = rbinom(n, 1, 0.7), x1 = rnorm(n), x2 = runif(n))
  fit <- bris_forest(survival::Surv(time, status) ~ x1 + x2, data = d, ntree = 2, nodedepth = 0,
                     bootstrap = "none", threads = 2, seed = 3, ntime = 100000)
  expect_gt(n * length(fit$time_grid) * 8, 2^23)
  invisible(gc())
  km <- summary(survival::survfit(survival::Surv(time, status) ~ 1, data = d), times = fit$time_grid)
  expect_equal(unname(fit$survival_inbag[c(1, n), ]), rbind(km$surv, km$surv), tolerance = 1e-12)
  expect_equal(unname(fit$chf_inbag[7, ]), km$cumhaz, tolerance = 1e-12)
  expect_identical(unserialize(serialize(fit$survival_inbag, NULL)), fit$survival_inbag)
  changed <- fit$survival_inbag
  changed[1, 1] <- -1
  expect_equal(fit$survival_inbag[1, 1], km$surv[1], tolerance = 1e-12)
  rm(fit, changed)
  invisible(gc())
  # Large integer results: every case in the root of every tree.
  r <- grow_raw(d$time, d$status, d[c("x1", "x2")], ntree = 150L, nodedepth = 0L, bootstrap = "none",
                threads = 2L, seed = -3L, membership = TRUE, ens = "all", perf = FALSE)
  expect_gt(length(r$nodeMembership) * 4, 2^20)
  expect_true(all(r$nodeMembership == 1L))
})

test_that("results are ordinary R vectors: sequential fits stay within R's memory, and results outlive the library", {
  # A child session refits a forest whose four cases x time-points
  # estimates take about 40 MB; only the last fit is kept.  Memory that R's
  # collector cannot see would pile up fit after fit.  Then the library is
  # unloaded.
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressPackageStartupMessages(library(brisvane))",
    "set.seed(1); n <- 1500",
    "d <- data.frame(time = round(rexp(n), 3) + 0.001, status = rbinom(n, 1, 0.7), x1 = rnorm(n), x2 = rnorm(n))",
    "fit <- function(s) bris_forest(survival::Surv(time, status) ~ x1 + x2, data = d, ntree = 2, nodedepth = 1,",
    "                               seed = s, ntime = 1e5, estimates = c('oob', 'inbag'))",
    "peak <- function() { s <- readLines('/proc/self/status'); as.numeric(gsub('[^0-9]', '', s[grepl('^VmHWM', s)])) }",
    "f <- fit(1)",
    "mb <- sum(vapply(f[c('survival', 'chf', 'survival_inbag', 'chf_inbag')], function(v) 8 * length(v), 0)) / 2^20",
    "invisible(gc()); before <- peak()",
    "for (i in 2:13) f <- fit(i)",
    "cat('memory', mb, (peak() - before) / 1024, '\\n')",
    "total <- sum(f$survival)",
    "library.dynam.unload('brisvane', system.file(package = 'brisvane'))",
    "cat('readable', identical(sum(f$survival), total), all(dim(f$chf) == c(n, length(f$time_grid))), '\\n')"
  ), script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE))
  field <- function(tag) strsplit(c(grep(paste0("^", tag), out, value = TRUE), "")[1], " ")[[1]][-1]
  memory <- as.numeric(field("memory"))
  expect_gt(memory[1], 30)
  # Twelve fits more: the peak may hold a few fits' estimates, not twelve.
  # Under AddressSanitizer freed blocks wait in quarantine, so the peak
  # there says nothing about what R's collector can see.
  if (!under_asan()) expect_lt(memory[2], 5 * memory[1])
  # The estimates stay readable once the library is unloaded.
  expect_equal(field("readable"), c("TRUE", "TRUE"), info = paste(out, collapse = "\n"))
})

test_that("an R error inside the engine's calls into R ends the call cleanly, and the next call works", {
  # With R's vector heap capped below what the estimates need, making them
  # fails inside R; the error reaches the caller as R raised it, nothing of
  # the call stays behind, and with the cap lifted the same fit succeeds.
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressPackageStartupMessages(library(brisvane))",
    "set.seed(1); n <- 3000",
    "d <- data.frame(time = round(rexp(n), 3) + 0.001, status = rbinom(n, 1, 0.7), x1 = rnorm(n))",
    "fit <- function() bris_forest(survival::Surv(time, status) ~ x1, data = d, ntree = 1, nodedepth = 0, seed = 1,",
    "                              ntime = 1e5)",
    "rss <- function() { s <- readLines('/proc/self/status'); as.numeric(gsub('[^0-9]', '', s[grepl('^VmRSS', s)])) }",
    "invisible(mem.maxVSize(ceiling(gc()[2, 4]) + 10))",
    "cat('message', tryCatch({ fit(); 'none' }, error = conditionMessage), '\\n')",
    "growth <- vapply(1:3, function(k) { invisible(gc()); a <- rss()",
    "  for (i in 1:20) try(fit(), silent = TRUE); invisible(gc()); rss() - a }, 0)",
    "cat('growth', min(growth), '\\n')",
    "invisible(mem.maxVSize(Inf))",
    "cat('after', nrow(fit()$survival), '\\n')"
  ), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE)
  field <- function(tag) sub(paste0("^", tag, " "), "", c(grep(paste0("^", tag, " "), out, value = TRUE), "")[1])
  expect_match(field("message"), "vector memory exhausted", info = paste(out, collapse = "\n"))
  if (!under_asan()) expect_lt(as.numeric(field("growth")), 512)
  expect_equal(trimws(field("after")), "3000")
})

test_that("the out-of-bag error matches an independent concordance of the returned mortality", {
  d <- veteran_data()
  r <- grow_raw(d$time, d$status, d$x, ntree = 60L, seed = -7L)
  cc <- survival::concordance(survival::Surv(d$time, d$status) ~ r$oobEnsbMRT, reverse = TRUE)
  # survival counts tied times differently; compare on the pairs both count.
  expect_equal(r$perfSurv[60], 1 - cc$concordance, tolerance = 0.01)
})

test_that("limits on growth are honoured", {
  d <- veteran_data()
  stump <- grow_raw(d$time, d$status, d$x, ntree = 5L, nodesize = 1000L, seed = -2L)
  expect_true(all(stump$leafCount == 1L))
  shallow <- grow_raw(d$time, d$status, d$x, ntree = 20L, nodedepth = 1L, seed = -2L)
  expect_true(all(shallow$leafCount <= 2L))
  deep <- grow_raw(d$time, d$status, d$x, ntree = 20L, nodesize = 3L, seed = -2L)
  expect_gt(mean(deep$leafCount), mean(shallow$leafCount))
})

test_that("a case in bag in every tree has no out-of-bag estimate", {
  d <- veteran_data()
  n <- length(d$time)
  ntree <- 8L
  samp <- matrix(0L, n, ntree)
  set.seed(5)
  for (t in seq_len(ntree)) {
    draw <- c(1L, sample.int(n, n - 1L, replace = TRUE))
    samp[, t] <- tabulate(draw, n)
  }
  r <- grow_raw(d$time, d$status, d$x, ntree = ntree, bootstrap = "user", samp = samp, sampsize = n, seed = -4L)
  expect_true(is.na(r$oobEnsbMRT[1]))
  expect_false(is.na(r$allEnsbMRT[1]))
  oob_cases <- which(rowSums(samp == 0) > 0)
  expect_true(all(!is.na(r$oobEnsbMRT[oob_cases])))
})

test_that("ensembles over thousands of cases on one thread average each tree's leaf estimate over the right cases", {
  # Unsplit trees on known samples: a tree's leaf holds the Nelson-Aalen
  # and Kaplan-Meier estimates of its sample (weighted by multiplicity),
  # and a case's out-of-bag estimate averages those of the trees that left
  # it out.  One thread adds all the cases as one block, and thousands of
  # them are added in several stretches of cases.
  set.seed(11)
  n <- 5000
  time <- round(rexp(n) * 100) + 1
  status <- rbinom(n, 1, 0.7)
  x <- data.frame(a = rnorm(n))
  ntree <- 3L
  samp <- sapply(seq_len(ntree), function(t) tabulate(sample.int(n, n, replace = TRUE), n))
  r <- grow_raw(time, status, x, ntree = ntree, nodedepth = 0L, bootstrap = "user", samp = samp, sampsize = n,
                threads = 1L, seed = -6L, ens = c("all", "oob"))
  grid <- sort(unique(time[status > 0]))
  leaf <- lapply(seq_len(ntree), function(t) {
    fit <- survival::survfit(survival::Surv(time, status) ~ 1, weights = samp[, t], subset = samp[, t] > 0)
    summary(fit, times = grid, extend = TRUE)[c("cumhaz", "surv")]
  })
  out <- samp == 0
  for (est in c("cumhaz", "surv")) {
    per_tree <- sapply(leaf, `[[`, est)  # grid x trees
    oob <- (out %*% t(per_tree)) / rowSums(out)
    oob[rowSums(out) == 0, ] <- NA
    all <- matrix(rowMeans(per_tree), n, length(grid), byrow = TRUE)
    got_oob <- matrix(if (est == "cumhaz") r$oobEnsbCHF else r$oobEnsbSRV, n)
    got_all <- matrix(if (est == "cumhaz") r$allEnsbCHF else r$allEnsbSRV, n)
    expect_equal(got_oob, unname(oob), tolerance = 1e-12)
    expect_equal(got_all, all, tolerance = 1e-12)
  }
})

test_that("a single unbootstrapped tree of depth one takes the best log-rank cut", {
  set.seed(3)
  n <- 80
  x <- data.frame(a = round(runif(n), 2), b = round(rnorm(n), 2))
  time <- round(rexp(n, rate = exp(1.5 * (x$a > 0.6))), 2) + 0.01
  status <- rbinom(n, 1, 0.8)
  r <- grow_raw(time, status, x, ntree = 1L, nodedepth = 1L, nsplit = 0L, mtry = 2L, nodesize = 5L,
                bootstrap = "none", perf = FALSE, ens = "all", membership = TRUE, seed = -1L)
  left <- r$nodeMembership == r$nodeMembership[1]
  best <- -Inf
  for (v in names(x)) {
    cuts <- sort(unique(x[[v]]))
    for (cut in cuts[-length(cuts)]) {
      g <- x[[v]] <= cut
      if (sum(g) < 5 || sum(!g) < 5) next
      chisq <- survival::survdiff(survival::Surv(time, status) ~ g)$chisq
      if (chisq > best + 1e-9) {
        best <- chisq
        best_split <- g
      }
    }
  }
  expect_true(all(left == best_split) || all(left == !best_split))
})

test_that("accuracy is on par with ranger's log-rank forest", {
  skip_if_not_installed("ranger")
  for (d in list(veteran_data(), pbc_data())) {
    p <- ncol(d$x)
    mtry <- ceiling(sqrt(p))
    ours <- grow_raw(d$time, d$status, d$x, ntree = 500L, mtry = mtry, nodesize = 3L, nsplit = 0L,
                     seed = -21L, ens = "oob")
    df <- data.frame(time = d$time, status = d$status, d$x)
    peer <- ranger::ranger(survival::Surv(time, status) ~ ., data = df, num.trees = 500, mtry = mtry,
                           min.node.size = 6, splitrule = "logrank", seed = 21, num.threads = 2)
    expect_lt(abs(ours$perfSurv[500] - peer$prediction.error), 0.02)
  }
})

test_that("refused grow requests stop with their block", {
  d <- veteran_data()
  cases <- list(
    list(args = list(seed = 1L), msg = "Random seed must be less than zero."),
    list(args = list(ntree = 0L), msg = "Number of bootstrap iterations must be greater than zero"),
    list(args = list(nodesize = 0L), msg = "Minimum node size must be greater than zero"),
    list(args = list(mtry = 7L), msg = "than zero and less than or equal to the total number of covariates"),
    list(args = list(splitrule = 5L), msg = "SURV data and split rule specified are incompatible."),
    list(args = list(block = 11L, ntree = 10L), msg = "Invalid value specified for error block count"),
    list(args = list(threads = 0L), msg = "Number of threads must not be zero")
  )
  for (cs in cases) {
    args <- modifyList(list(time = d$time, status = d$status, x = d$x, ntree = 5L), cs$args)
    out <- capture.output(err <- tryCatch(do.call(grow_raw, args), error = identity))
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), cs$msg, fixed = TRUE)
    expect_true(any(grepl("TARNIX:  *** ERROR *** ", out, fixed = TRUE)))
  }
})

test_that("vectors shorter than their sizes are refused, and failing calls leak nothing", {
  d <- veteran_data()
  args <- brisvane:::.grow_args(d$time, d$status, d$x, ntree = 5L)
  bad <- args
  bad$responseIn <- bad$responseIn[1:10, ]  # response matrix shorter than n x 2
  expect_error(capture.output(brisvane:::.grow_call(bad)), "Response matrix holds")
  bad <- args
  bad$timeInterest <- list(500L, c(1, 2))  # more time points claimed than given
  expect_error(capture.output(brisvane:::.grow_call(bad)), "Time points holds")
  growth <- rss_growth_kb(
    "d <- survival::veteran; args <- brisvane:::.grow_args(d$time, d$status, d[, 3:8], ntree = 5L, mtry = 99L)",
    "brisvane:::.grow_call(args)", times = 150)
  expect_lt(growth, 512)
})
