# Growing on incomplete data: in-node imputation, the forest summary, and
# the R functions that keep incomplete cases.

pbc_all <- function() {
  d <- survival::pbc[, c("time", "status", "age", "bili", "albumin", "edema", "platelet", "protime", "chol",
                         "copper", "trig", "sex")]
  d$status <- as.integer(d$status == 2)
  d
}

# The imputation output as a case-by-column matrix (case number first).
imputed_matrix <- function(raw, columns) matrix(raw$imputation, ncol = 1 + columns)

test_that("pbc grows on all 418 cases; imputed entries are filled, present ones untouched", {
  d <- pbc_all()
  d$time[c(5, 17)] <- NA
  d$status[c(8, 17, 30)] <- NA
  x <- d[, -(1:2)]
  for (passes in 1:2) {
    raw1 <- grow_raw(d$time, d$status, x, ntree = 40, seed = -7L, threads = 1, nimpute = passes)
    raw2 <- grow_raw(d$time, d$status, x, ntree = 40, seed = -7L, threads = 2, nimpute = passes)
    # The thread count changes nothing: imputed values, trees, error.
    for (e in c("imputation", "perfSurv", "treeID", "parmID", "contPT", "mwcpPT", "seed"))
      expect_identical(raw2[[e]], raw1[[e]], info = paste(e, passes))
    m <- imputed_matrix(raw1, 2 + ncol(x))
    given <- as.matrix(cbind(d$time, d$status, data.matrix(x)))[m[, 1], ]
    expect_equal(sort(m[, 1]), which(!complete.cases(d)))
    expect_false(anyNA(m))
    expect_identical(m[, -1][!is.na(given)], given[!is.na(given)])
    # Times snap onto observed times, statuses and factor codes stay codes.
    expect_true(all(m[, 2] %in% d$time))
    expect_true(all(m[, 3] %in% 0:1))
    expect_true(all(m[, ncol(m)] %in% 1:2))
  }
})

test_that("the out-of-bag error with every pbc case is close to the complete-case error", {
  f <- survival::Surv(time, status == 2) ~ age + bili + albumin + edema + platelet + protime + chol + copper +
    trig + ascites + hepato + spiders + stage
  all <- bris_forest(f, data = survival::pbc, ntree = 300, seed = 5, threads = 2)
  cc <- suppressMessages(bris_forest(f, data = survival::pbc, ntree = 300, seed = 5, threads = 2,
                                     na.action = na.omit))
  expect_equal(all$n, 418)
  expect_equal(cc$n, 276)
  expect_lt(abs(tail(all$error, 1) - tail(cc$error, 1)), 0.03)
  # The stored forest predicts, for complete and incomplete new cases.
  p <- predict(all, newdata = survival::pbc[c(1, 6, 14, 400), ])
  expect_false(anyNA(p$mortality))
})

test_that("a variable missing for every case is left alone; the others are imputed", {
  set.seed(3)
  n <- 60
  x <- data.frame(a = rnorm(n), gone = NA_real_, b = rnorm(n))
  x$a[1:5] <- NA
  raw <- grow_raw(rexp(n), rbinom(n, 1, 0.7), x, ntree = 10, seed = -2L, threads = 1)
  m <- imputed_matrix(raw, 2 + 3)
  expect_equal(nrow(m), n)
  expect_true(all(is.na(m[, 5])))
  expect_false(anyNA(m[, c(2:4, 6)]))
})

# One tree whose root is its only terminal node, every case in its sample:
# the imputed value is the summary of all present values.
single_node <- function(time, status, x, seed) {
  grow_raw(time, status, x, ntree = 1, seed = -seed, threads = 1, nodedepth = 0L, bootstrap = "none",
           ens = "all", perf = FALSE)
}

test_that("ties in the most frequent value and halfway times are broken at random, both ways", {
  n <- 21
  x <- data.frame(g = factor(c(NA, rep(c("u", "v"), each = 10))), z = seq_len(n))
  # Present times 1 and 3 equally often, so their mean 2 lies halfway.
  time <- c(NA, rep(c(1, 3), times = 10))
  status <- c(1, rep(1, 20))
  draws <- t(vapply(1:40, function(s) imputed_matrix(single_node(time, status, x, s), 4)[1, c(2, 4)],
                    numeric(2)))
  expect_setequal(unique(draws[, 1]), c(1, 3))
  expect_setequal(unique(draws[, 2]), c(1, 2))
  expect_true(all(abs(colMeans(draws == 1) - 0.5) < 0.3))
})

test_that("a case in the sample of every tree falls back to a draw from the whole column", {
  set.seed(9)
  n <- 40
  x <- data.frame(a = rnorm(n), b = rnorm(n))
  x$b[1] <- NA
  ntree <- 5
  # Case 1 is drawn in every tree, so no tree leaves it out of bag.
  samp <- sapply(1:ntree, function(t) tabulate(c(1, sample(2:n, n - 1, TRUE)), n))
  raw <- grow_raw(rexp(n), rep(1, n), x, ntree = ntree, seed = -4L, threads = 1, bootstrap = "user",
                  samp = samp, sampsize = n, nodesize = 3L)
  value <- imputed_matrix(raw, 4)[1, 5]
  expect_true(value %in% x$b[-1])
})

test_that("a response with no value, or an empty column, is a clear error", {
  expect_error(capture.output(grow_raw(NULL, NULL, data.frame(a = 1:6), y = data.frame(y = rep(NA_real_, 6)),
                                       splitrule = 5L, ntree = 2, seed = -1L)), "Missingness verification failed")
  d <- data.frame(y = c(NA, NA, NA), a = 1:3)
  expect_error(bris_forest(y ~ a, data = d, ntree = 2), "has no non-missing value")
  expect_error(bris_impute(data.frame(a = c(1, NA, 3), b = NA)), "column 'b' has no value")
})

test_that("bris_impute keeps every column's type and levels and changes only missing entries", {
  set.seed(2)
  n <- 80
  d <- data.frame(num = rnorm(n), int = sample(1:9, n, TRUE), lgl = runif(n) < 0.3,
                  chr = sample(c("p", "q"), n, TRUE), stringsAsFactors = FALSE)
  d$fac <- factor(sample(c("a", "b"), n, TRUE), levels = c("a", "b", "unused"))
  d$ord <- factor(sample(c("lo", "hi"), n, TRUE), levels = c("lo", "hi"), ordered = TRUE)
  holes <- d
  for (j in seq_along(holes)) holes[[j]][sample(n, 10)] <- NA
  done <- bris_impute(holes, ntree = 20, seed = 4, threads = 1, trace = FALSE)
  expect_identical(lapply(done, class), lapply(d, class))
  expect_identical(levels(done$fac), c("a", "b", "unused"))
  expect_false(anyNA(done))
  for (j in seq_along(d)) expect_identical(done[[j]][!is.na(holes[[j]])], holes[[j]][!is.na(holes[[j]])])
  expect_true(all(done$chr %in% c("p", "q")) && all(done$int %in% 1:9))
  # Reproducible, whatever the threads; passes and a guiding response change
  # the values.
  expect_identical(bris_impute(holes, ntree = 20, seed = 4, threads = 2, trace = FALSE), done)
  again <- bris_impute(holes, num ~ int + fac + ord, passes = 2, ntree = 20, seed = 4, threads = 2,
                       trace = FALSE)
  expect_false(anyNA(again[c("num", "int", "fac", "ord")]))
  expect_identical(again$lgl, holes$lgl)
  expect_identical(bris_impute(d, ntree = 5), d)
})

test_that("the forest summary breaks its many ties in the same order on any number of threads", {
  # Few trees and two-level factors: most imputed factor entries tie between
  # their levels, across more records than one stretch of the summary holds.
  set.seed(11)
  n <- 6000
  d <- data.frame(a = factor(sample(c("p", "q"), n, TRUE)), b = factor(sample(c("p", "q", "r"), n, TRUE)),
                  z = rnorm(n))
  for (j in seq_along(d)) d[[j]][sample(n, n / 4)] <- NA
  runs <- lapply(c(1, 2, 1), function(threads) bris_impute(d, ntree = 4, seed = 8, threads = threads, trace = FALSE))
  expect_identical(runs[[2]], runs[[1]])
  expect_identical(runs[[3]], runs[[1]])
  expect_false(anyNA(runs[[1]]))
})

test_that("bris_impute beats column means and keeps up with randomForest on Boston", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("randomForest")
  b <- MASS::Boston
  set.seed(11)
  x <- b[, -14]
  miss <- matrix(runif(prod(dim(x))) < 0.15, nrow(x))
  xm <- x
  xm[miss] <- NA
  nrmse <- function(imp) sqrt(mean(unlist(lapply(seq_along(x), function(j) {
    m <- miss[, j]
    ((imp[[j]][m] - x[[j]][m]) / stats::sd(x[[j]]))^2
  }))))
  means <- xm
  for (j in seq_along(means)) means[[j]][is.na(means[[j]])] <- mean(means[[j]], na.rm = TRUE)
  ours <- nrmse(bris_impute(cbind(xm, medv = b$medv), medv ~ ., passes = 5, ntree = 100, seed = 1,
                            trace = FALSE))
  set.seed(1)
  capture.output(peer <- nrmse(randomForest::rfImpute(xm, b$medv, iter = 5, ntree = 100)[, -1]))
  expect_lt(ours, 0.8 * nrmse(means))
  expect_lt(ours, 1.1 * peer)
})

test_that("new cases with missing predictors are predicted, an empty test column too", {
  d <- survival::veteran
  d$karno[c(3, 8)] <- NA
  fit <- bris_forest(survival::Surv(time, status) ~ karno + age + celltype, data = d, ntree = 30, seed = 1,
                     threads = 1)
  expect_equal(fit$n, nrow(d))
  new <- d[1:6, ]
  new$age <- NA
  new$celltype[2] <- NA
  p <- predict(fit, newdata = new)
  expect_false(anyNA(p$mortality))
  # A factor with an unused level and a missing value grows as well.
  d$celltype <- factor(d$celltype, levels = c(levels(d$celltype), "none"))
  d$celltype[5] <- NA
  expect_equal(bris_forest(survival::Surv(time, status) ~ karno + celltype, data = d, ntree = 5, seed = 1)$n,
               nrow(d))
})

test_that("a stored forest replayed on incomplete training data imputes as growth did", {
  d <- pbc_all()
  d$time[c(5, 17)] <- NA
  d$status[c(8, 30)] <- NA
  x <- d[, -(1:2)]
  g <- grow_saved(d$time, d$status, x, records = TRUE, ntree = 20, seed = -7L, threads = 2, nodesize = 5L)
  # Restored from the topology alone, or with records that cannot be used:
  # the same out-of-bag estimates and error, on any thread count.
  for (records in c(FALSE, TRUE)) for (threads in 1:2) {
    r <- predict_raw(predict_args(g, records = records, threads = threads))
    expect_equal(r$oobEnsbMRT, g$fit$oobEnsbMRT, tolerance = 1e-12)
    expect_equal(r$allEnsbSRV, g$fit$allEnsbSRV, tolerance = 1e-12)
    expect_identical(r$perfSurv, g$fit$perfSurv)
  }
  # New cases: the complete ones land where the training cases did.
  p <- predict_raw(predict_args(g, newx = x, records = FALSE, ens = "all", perf = FALSE))
  cc <- complete.cases(x)
  expect_equal(p$allEnsbMRT[cc], g$fit$allEnsbMRT[cc], tolerance = 1e-12)
  expect_false(anyNA(p$allEnsbMRT))
})

test_that("a new case's missing values are walked alike by rebuilt trees and by the terminal records", {
  # Complete training data: a case lacking a split variable draws its
  # daughter from the tree's stream, whichever way the trees are read, so
  # a fit predicts the same with or without its terminal values.
  set.seed(31)
  n <- 160
  d <- data.frame(x1 = rnorm(n), x2 = runif(n), g = factor(sample(c("a", "b", "c"), n, TRUE)))
  d$y <- 2 * d$x1 + 3 * d$x2 * (d$g == "b") + rnorm(n, sd = 0.3)
  d$cls <- factor(ifelse(d$y > median(d$y), "high", "low"))
  holes <- d[c(1:8, 1:3), ]
  holes$x1[c(1, 2, 9)] <- NA
  holes$g[c(3, 4, 10)] <- NA
  holes$x2[c(2, 5)] <- NA
  vet <- veteran_data()
  vet <- data.frame(time = vet$time, status = vet$status, vet$x)
  vholes <- vet[c(1, 20, 40, 60, 80, 100), ]
  vholes$karno[1:3] <- NA
  vholes$celltype[c(2, 4)] <- NA
  cases <- list(
    regression = list(y ~ x1 + x2 + g, d, holes, "predicted"),
    classification = list(cls ~ x1 + x2 + g, d, holes, "probability"),
    survival = list(survival::Surv(time, status) ~ ., vet, vholes, "survival"))
  for (label in names(cases)) {
    k <- cases[[label]]
    fits <- lapply(c(TRUE, FALSE), function(keep)
      bris_forest(k[[1]], data = k[[2]], ntree = 60, threads = 1, seed = 5, keep_terminal = keep))
    walked <- predict(fits[[1]], k[[3]], threads = 1)[[k[[4]]]]
    expect_identical(predict(fits[[2]], k[[3]], threads = 2)[[k[[4]]]], walked, label = label)
    # Cases without holes are unaffected by those that have them.
    whole <- complete.cases(k[[3]])
    rows <- function(v) if (is.matrix(v)) v[whole, , drop = FALSE] else v[whole]
    expect_identical(unname(rows(walked)), unname(predict(fits[[2]], k[[3]][whole, ], threads = 1)[[k[[4]]]]),
                     label = label)
  }
  # Trees grown on incomplete data are replayed with their imputation,
  # which the new cases share, with or without the terminal records.
  dm <- d
  dm$x2[c(5, 70, 140)] <- NA
  fits <- lapply(c(TRUE, FALSE), function(keep)
    bris_forest(y ~ x1 + x2 + g, data = dm, ntree = 30, threads = 1, seed = 5, keep_terminal = keep))
  expect_identical(predict(fits[[2]], holes, threads = 1)$predicted,
                   predict(fits[[1]], holes, threads = 2)$predicted)
})

test_that("a missing split value sends a new case left in the left daughter's share of the node", {
  # Brute force over the stored trees: each tree's estimate is one of the
  # leaves the case can reach, and the forest's estimate is within a few
  # standard errors of the exact expectation of the random walk.
  set.seed(32)
  n <- 200
  d <- data.frame(x1 = rnorm(n), x2 = rnorm(n), x3 = runif(n))
  d$y <- d$x1 + 2 * (d$x2 > 0) + d$x3 + rnorm(n, sd = 0.2)
  fit <- bris_forest(y ~ x1 + x2 + x3, data = d, ntree = 400, threads = 1, seed = 8, nodesize = 10)
  new <- d[1:4, ]
  new$x1[1] <- NA
  new$x2[2] <- NA
  new[3, c("x1", "x2")] <- NA
  new$x3[4] <- NA
  p <- predict(fit, new, threads = 1, per_tree = TRUE)
  f <- fit$forest
  tree <- rep(seq_along(f$nodes), f$nodes)
  first_leaf <- c(0, cumsum(fit$leaf_count))
  columns <- names(f$x)
  reachable <- logical()
  for (i in seq_len(nrow(new))) {
    x <- unlist(new[i, columns])
    moments <- matrix(0, fit$settings$ntree, 2)
    for (t in seq_along(f$nodes)) {
      at <- which(tree == t)
      leaf_mean <- f$terminal$mean[first_leaf[t] + seq_len(fit$leaf_count[t])]
      reach <- function(k) {
        line <- at[k]
        var <- f$split_var[line]
        if (var == 0) {
          m <- leaf_mean[f$node_id[line]]
          return(list(moments = c(m, m^2), leaves = m))
        }
        if (!is.na(x[var])) return(reach(if (x[var] <= f$split_point[line]) k + 1 else f$right[line]))
        share <- f$node_size[at[k + 1]] / f$node_size[line]
        l <- reach(k + 1)
        r <- reach(f$right[line])
        list(moments = share * l$moments + (1 - share) * r$moments, leaves = c(l$leaves, r$leaves))
      }
      got <- reach(1)
      reachable <- c(reachable, p$per_tree[i, t] %in% got$leaves)
      moments[t, ] <- got$moments
    }
    se <- sqrt(sum(moments[, 2] - moments[, 1]^2)) / nrow(moments)
    expect_lt(abs(p$predicted[[i]] - mean(moments[, 1])), 4 * se + 1e-12)
  }
  expect_true(all(reachable))
})

test_that("the out-of-bag error leaves out cases with a missing status, whatever they were imputed as", {
  set.seed(12)
  n <- 150
  x <- data.frame(a = runif(n), b = rnorm(n))
  time <- round(rexp(n, exp(x$b)) * 10, 2) + 0.01
  low <- order(x$a)[1:40]
  gone <- low[1:6]
  for (competing in c(FALSE, TRUE)) {
    # Below a = 0.4 every case has an event of type 1, so a missing status
    # there would be imputed as 1: scored at it, it would flatter the error.
    status <- if (competing) ifelse(x$a > 0.6, 2, rbinom(n, 1, 0.7)) else rbinom(n, 1, 0.6)
    status[low] <- 1
    holes <- replace(status, gone, NA)
    extra <- if (competing) list(splitrule = 3L, cr_weight = c(1, 1)) else list()
    raw <- do.call(grow_raw, c(list(time, holes, x, ntree = 60, seed = -3L, threads = 2, nodesize = 3L), extra))
    mrt <- matrix(raw$oobEnsbMRT, n)
    # The error rows are trees, each holding one value per event type.
    err <- matrix(raw$perfSurv, ncol = if (competing) 2 else 1, byrow = TRUE)[60, ]
    expect_false(anyNA(err))
    for (e in seq_along(err)) {
      take <- !is.na(mrt[, e]) & !is.na(holes) & (holes == 0 | holes == e | !competing)
      expect_equal(err[e], concordance_error(time[take], as.integer(holes[take] == e), mrt[take, e]),
                   tolerance = 1e-12, info = paste(competing, e))
    }
  }
})

# Boston with 150 of its 506 responses removed: scored at their imputed
# values, the missing cases made the out-of-bag MSE look 30% lower.
boston_holes <- function() {
  d <- MASS::Boston
  set.seed(1)
  d$medv[sample(nrow(d), 150)] <- NA
  d
}

test_that("cases whose response is missing are scored nowhere, in every family and every error", {
  set.seed(4)
  iris_holes <- iris
  iris_holes$Species[sample(150, 30)] <- NA
  mv <- iris
  mv$Sepal.Length[sample(150, 25)] <- NA
  mv$Species[sample(150, 25)] <- NA
  vet <- survival::veteran
  vet$time[sample(nrow(vet), 15)] <- NA
  vet$status[sample(nrow(vet), 15)] <- NA
  pbc <- survival::pbc
  pbc$status[sample(nrow(pbc), 40)] <- NA
  pbc$event <- factor(pbc$status, 0:2, c("censored", "transplant", "death"))
  harrell <- function(time, status, risk) {
    take <- !is.na(time) & !is.na(status) & !is.na(risk)
    concordance_error(time[take], status[take], risk[take])
  }
  misclassified <- function(y, predicted) {
    take <- !is.na(y) & !is.na(predicted)
    c(mean(y[take] != predicted[take]), tapply(y[take] != predicted[take], y[take], mean))
  }
  cases <- list(
    regression = list(
      fit = function() bris_forest(medv ~ ., data = boston_holes(), ntree = 60, seed = 1, threads = 2),
      expected = function(fit) {
        take <- !is.na(fit$y) & !is.na(fit$predicted)
        mean((fit$y[take] - fit$predicted[take])^2)
      }),
    classification = list(
      fit = function() bris_forest(Species ~ ., data = iris_holes, ntree = 60, seed = 2, threads = 2),
      expected = function(fit) misclassified(fit$y, fit$predicted)),
    survival = list(
      fit = function() bris_forest(survival::Surv(time, status) ~ ., data = vet, ntree = 60, seed = 3, threads = 2),
      expected = function(fit) harrell(fit$time, fit$status, fit$mortality)),
    competing = list(
      fit = function() bris_forest(survival::Surv(time, event) ~ age + bili + albumin + chol, data = pbc, ntree = 60,
                                   seed = 4, threads = 2),
      expected = function(fit) vapply(1:2, function(e) {
        keep <- !is.na(fit$status) & fit$status %in% c(0, e)
        harrell(fit$time[keep], as.integer(fit$status[keep] == e), fit$mortality[keep, e])
      }, 0)),
    multivariate = list(
      fit = function() bris_forest(bris_mv(Sepal.Length, Species) ~ ., data = mv, ntree = 60, seed = 5,
                                   threads = 2),
      expected = function(fit) {
        o <- fit$outcomes
        y <- mv$Sepal.Length
        take <- !is.na(y) & !is.na(o$Sepal.Length$predicted)
        c(mean((y[take] - o$Sepal.Length$predicted[take])^2), misclassified(mv$Species, o$Species$predicted)[1])
      })
  )
  for (name in names(cases)) {
    fit <- suppressMessages(cases[[name]]$fit())
    got <- brisvane:::.final_row(fit$error)
    if (name == "multivariate") got <- vapply(fit$outcomes, function(o) brisvane:::.final_row(o$error)[[1]], 0)
    expect_equal(unname(got), unname(cases[[name]]$expected(fit)), tolerance = 1e-12, info = name)
  }
  # R squared and the Brier score are taken over the observed responses
  # alone, like the error they stand beside.
  reg <- bris_forest(medv ~ ., data = boston_holes(), ntree = 60, seed = 1, threads = 2)
  y <- reg$y[!is.na(reg$y)]
  expect_equal(tail(reg$rsq, 1), 1 - tail(reg$error, 1) / mean((y - mean(y))^2))
  expect_equal(summary(reg)$rsq, tail(reg$rsq, 1))
  cls <- bris_forest(Species ~ ., data = iris_holes, ntree = 60, seed = 2, threads = 2, class_error = "brier")
  take <- !is.na(cls$y) & !is.na(cls$predicted)
  brier <- 3 / 2 * mean(rowSums((outer(as.integer(cls$y[take]), 1:3, "==") - cls$probability[take, ])^2))
  expect_equal(cls$brier, brier)
  expect_equal(unname(cls$error[60, "all"]), brier)
})

test_that("importance of a forest with missing responses compares errors over the observed cases", {
  d <- boston_holes()
  fit <- bris_forest(medv ~ ., data = d, ntree = 40, seed = 1, threads = 2, importance = "permute")
  take <- !is.na(d$medv) & !is.na(fit$predicted)
  expect_equal(attr(fit$importance, "error"), mean((d$medv[take] - fit$predicted[take])^2), tolerance = 1e-12)
  # The stored forest measures the same importance again, and a case with
  # no response has no case-specific error.
  again <- bris_importance(fit, type = "permute", case_specific = TRUE, threads = 2)
  expect_equal(unclass(again)[, 1], unclass(fit$importance)[, 1])
  case <- attr(again, "case")
  expect_true(all(is.na(case[is.na(d$medv), ])))
  expect_false(anyNA(case[!is.na(d$medv) & rowSums(is.na(case)) < ncol(case), ]))
  # Replaying the stored forest scores the same cases, and so does the
  # holdout importance (which used to crash on a missing response).
  expect_equal(predict(fit)$error, tail(fit$error, 1))
  held <- bris_holdout(fit, threads = 2)
  expect_false(anyNA(unclass(held)))
  cls <- iris
  cls$Species[c(3, 70, 140)] <- NA
  imp <- bris_importance(bris_forest(Species ~ ., data = cls, ntree = 20, seed = 1, threads = 2),
                         case_specific = TRUE, threads = 2)
  expect_true(all(is.na(attr(imp, "case")[c(3, 70, 140), ])))
})

test_that("a forest handed back with an absurd event type is refused, with or without test responses", {
  d <- veteran_data()
  g <- grow_saved(d$time, d$status, d$x, records = FALSE, ntree = 2, seed = -1L)
  new <- d$x[1:4, ]
  new$karno[2] <- NA
  a <- predict_args(g, newx = new, records = FALSE, ens = "all", perf = FALSE)
  # The event types size a table with one entry per code up to the largest.
  a$responseDescription[[7]] <- 2147483647L
  expect_error(capture.output(predict_raw(a)), "Event types must be integers from 1 to")
})
