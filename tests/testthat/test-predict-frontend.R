surv <- survival::Surv

test_that("predicting the training data gives the in-bag estimates; no newdata gives the out-of-bag ones", {
  d <- survival::veteran
  f <- surv(time, status) ~ trt + celltype + karno + age
  w <- rep(c(1, 3, 0.5), length.out = nrow(d))
  # Each tree's sample is drawn again from its seed, so every way of
  # drawing it must be replayed exactly.
  cases <- list(
    default = list(),
    without_replacement = list(sampling = "without.replacement", sample_size = 80),
    weighted = list(weights = w),
    # Kept terminal estimates are walked to instead of remade.
    kept_terminal = list(keep_terminal = TRUE, sampling = "without.replacement", sample_size = 80),
    no_bootstrap = list(bootstrap = "none")
  )
  for (nm in names(cases)) {
    fit <- do.call(bris_forest, c(list(f, data = d, ntree = 25, nodesize = 5, threads = 1, seed = 3,
                                       estimates = c("oob", "inbag")), cases[[nm]]))
    p <- predict(fit, d, threads = 2)
    expect_equal(p$survival, fit$survival_inbag, info = nm)
    expect_equal(p$chf, fit$chf_inbag, info = nm)
    expect_equal(p$mortality, fit$mortality_inbag, info = nm)
    if (nm != "no_bootstrap") {
      oob <- predict(fit)
      expect_identical(oob$survival, fit$survival, info = nm)
      expect_identical(oob$error, tail(fit$error, 1), info = nm)
    }
  }
  expect_error(predict(fit), "no out-of-bag estimates; give 'newdata'")

  mg <- mgus_cr()
  for (keep in c(FALSE, TRUE)) {
    cr <- bris_forest(surv(etime, event) ~ age + sex + hgb + creat, data = mg, ntree = 20, threads = 1, seed = 2,
                      keep_terminal = keep, estimates = c("oob", "inbag"))
    p <- predict(cr, mg, threads = 2)
    expect_equal(p$cif, cr$cif_inbag)
    expect_equal(p$chf, cr$chf_inbag)
    expect_equal(p$mortality, cr$mortality_inbag)
    expect_named(p$error, cr$causes)
  }
})

test_that("new data are matched by name and factor label, and the test error is the concordance of mortality", {
  d <- survival::veteran
  fit <- bris_forest(surv(time, status) ~ trt + celltype + karno + log(age), data = d[-(1:40), ],
                     ntree = 30, threads = 1, seed = 9)
  test <- d[1:40, ]
  ref <- predict(fit, test, threads = 1)
  expect_equal(ref$error, concordance_error(test$time, test$status, ref$mortality))
  expect_identical(rownames(ref$survival), rownames(test))
  expect_output(print(ref), "Survival forest prediction for 40 cases at .* test concordance error: 0\\.")
  # Reordered columns, no response, the factor's levels in another order
  # or as characters: the same predictions.
  shuffled <- test[, c("age", "celltype", "karno", "trt")]
  shuffled$celltype <- factor(shuffled$celltype, levels = rev(levels(d$celltype)))
  as_chr <- transform(test, celltype = as.character(celltype))
  for (nd in list(shuffled, as_chr)) {
    p <- predict(fit, nd, threads = 2)
    expect_identical(p$survival, ref$survival)
    expect_identical(p$mortality, ref$mortality)
  }
  expect_null(predict(fit, shuffled)$error)
  # A level the fit never saw is a missing value.
  odd <- test
  odd$celltype <- as.character(odd$celltype)
  odd$celltype[1:3] <- "giant"
  na_cell <- transform(test, celltype = replace(celltype, 1:3, NA))
  expect_warning(p_odd <- predict(fit, odd, threads = 1), "'celltype' has level not seen in the fit \\('giant'\\)")
  p_na <- predict(fit, na_cell, threads = 1)
  expect_identical(p_odd$mortality, p_na$mortality)
  expect_true(all(is.finite(p_na$mortality)))
  expect_identical(p_na$mortality[-(1:3)], ref$mortality[-(1:3)])
  # Kept terminal estimates give the same random daughters.
  kept <- bris_forest(surv(time, status) ~ trt + celltype + karno + log(age), data = d[-(1:40), ],
                      ntree = 30, threads = 1, seed = 9, keep_terminal = TRUE)
  k_na <- predict(kept, na_cell, threads = 2)
  expect_identical(k_na$mortality, p_na$mortality)
})

test_that("bad new data and unusable fits give clear errors", {
  d <- survival::veteran
  fit <- bris_forest(surv(time, status) ~ celltype + karno + age, data = d, ntree = 10, threads = 1, seed = 1)
  damaged <- fit
  damaged$forest$split_var <- damaged$forest$split_var[-1]
  bad_split <- fit
  bad_split$forest$split_var[1] <- 4L
  short_leaves <- bris_forest(surv(time, status) ~ celltype + karno + age, data = d, ntree = 5, threads = 1,
                              seed = 1, keep_terminal = TRUE)
  short_leaves$forest$terminal$survival <- short_leaves$forest$terminal$survival[-1]
  old <- fit
  old$forest$version <- 0L
  bare <- bris_forest(surv(time, status) ~ karno + age, data = d, ntree = 10, threads = 1, seed = 1,
                      keep_forest = FALSE)
  cases <- list(
    list(quote(predict(fit, as.list(d))), "'newdata' must be a data frame"),
    list(quote(predict(fit, d[0, ])), "'newdata' has no rows"),
    list(quote(predict(fit, d[, c("karno", "age")])), "lacks the predictor column 'celltype'"),
    list(quote(predict(fit, d[, c("karno", "trt")])), "lacks the predictor columns 'celltype', 'age'"),
    list(quote(predict(fit, transform(d, celltype = as.integer(celltype)))),
         "'celltype' is a factor in the fit but of class integer"),
    list(quote(predict(fit, transform(d, karno = as.character(karno)))),
         "'karno' is numeric in the fit but character"),
    list(quote(predict(fit, transform(d, age = ifelse(age > 60, Inf, age)))), "'age' has infinite values"),
    list(quote(predict(fit, transform(d, time = -time))), "must be finite and non-negative"),
    list(quote(predict(fit, d, threads = 0)), "'threads' must be a single positive integer"),
    list(quote(predict(damaged, d)), "stored forest is damaged"),
    list(quote(predict(bad_split, d)), "Split variables run from 1 to 3; this line has 4"),
    list(quote(predict(short_leaves, d)), "tnSURV holds .* entries"),
    list(quote(predict(old, d)), "another version of brisvane"),
    list(quote(predict(bare, d)), "keep_forest = FALSE")
  )
  for (cs in cases) {
    # The engine prints its error block before the R error.
    out <- capture.output(err <- tryCatch(eval(cs[[1]]), error = identity))
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), cs[[2]], info = deparse(cs[[1]]))
  }
  # A response with missing values gives predictions without an error.
  expect_warning(p <- predict(fit, transform(d, status = replace(status, 2, NA))), "no test error")
  expect_null(p$error)
  expect_identical(predict(bare)$mortality, bare$mortality)

  mg <- mgus_cr()
  cr <- bris_forest(surv(etime, event) ~ age + hgb, data = mg, ntree = 5, threads = 1, seed = 2)
  other <- transform(mg, event = factor(event, labels = c("censored", "progression", "relapse")))
  expect_error(predict(cr, other), "causes the fit does not know: relapse")
  expect_error(predict(cr, transform(mg, event = as.integer(event != "censored"))), "single event type")
})

test_that("a fit read back in a fresh R session predicts identically", {
  d <- survival::veteran
  fit <- bris_forest(surv(time, status) ~ celltype + karno + age, data = d[-(1:20), ], ntree = 20,
                     threads = 1, seed = 4)
  mg <- mgus_cr()
  cr <- bris_forest(surv(etime, event) ~ age + sex + hgb, data = mg[-(1:20), ], ntree = 10, threads = 1, seed = 4,
                    keep_terminal = TRUE)
  here <- list(predict(fit, d[1:20, ], threads = 1), predict(cr, mg[1:20, ], threads = 1))
  input <- tempfile(fileext = ".rds")
  output <- tempfile(fileext = ".rds")
  on.exit(unlink(c(input, output)))
  saveRDS(list(fit = fit, cr = cr, d = d[1:20, ], mg = mg[1:20, ]), input)
  code <- sprintf("suppressPackageStartupMessages(library(brisvane)); a <- readRDS('%s');
    saveRDS(list(predict(a$fit, a$d, threads = 2), predict(a$cr, a$mg, threads = 2)), '%s')", input, output)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = FALSE, stderr = FALSE,
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  expect_equal(status, 0)
  expect_identical(readRDS(output), here)
})

test_that("held-out concordance on pbc and lung is within 0.02 of ranger's", {
  skip_if_not_installed("ranger")
  pbc <- na.omit(survival::pbc[, c("time", "status", "age", "sex", "bili", "albumin", "protime", "edema",
                                   "ast", "chol", "platelet", "stage")])
  pbc$status <- as.integer(pbc$status == 2)
  lung <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno", "wt.loss")])
  lung$status <- lung$status - 1L
  for (nm in c("pbc", "lung")) {
    d <- get(nm)
    set.seed(7)
    train <- sample(nrow(d), round(0.7 * nrow(d)))
    fit <- bris_forest(surv(time, status) ~ ., data = d[train, ], ntree = 300, threads = 2, seed = 1)
    p <- predict(fit, d[-train, ])
    rf <- ranger::ranger(surv(time, status) ~ ., data = d[train, ], num.trees = 300, num.threads = 2, seed = 1)
    risk <- rowSums(predict(rf, d[-train, ])$chf)
    peer <- concordance_error(d$time[-train], d$status[-train], risk)
    expect_lt(abs(p$error - peer), 0.02, label = sprintf("%s: brisvane %.3f, ranger %.3f", nm, p$error, peer))
  }
})

test_that("regression and classification forests predict their training data as in-bag, with their errors", {
  set.seed(3)
  d <- data.frame(x1 = runif(150), x2 = rnorm(150), g = factor(sample(c("a", "b", "c"), 150, TRUE)))
  d$y <- 2 * d$x1 + (d$g == "b") + rnorm(150, sd = 0.3)
  d$cls <- factor(ifelse(d$x1 + 0.5 * (d$g == "a") + rnorm(150, sd = 0.2) > 0.7, "high", "low"))
  reg <- bris_forest(y ~ x1 + x2 + g, data = d[-(1:30), ], ntree = 25, threads = 1, seed = 6,
                     quantiles = c(0.1, 0.9), estimates = c("oob", "inbag"))
  p <- predict(reg, d[-(1:30), ], threads = 2)
  expect_equal(p$predicted, reg$predicted_inbag)
  expect_equal(p$quantiles, reg$quantiles_inbag)
  held <- predict(reg, d[1:30, ])
  expect_equal(held$error, mean((d$y[1:30] - held$predicted)^2))
  expect_identical(predict(reg)$predicted, reg$predicted)

  cls <- bris_forest(cls ~ x1 + x2 + g, data = d[-(1:30), ], ntree = 25, threads = 1, seed = 6,
                     estimates = c("oob", "inbag"))
  p <- predict(cls, d[-(1:30), ], threads = 2)
  expect_equal(p$probability, cls$probability_inbag)
  expect_identical(p$predicted, cls$predicted_inbag)
  held <- predict(cls, d[1:30, ])
  expect_equal(held$error[["all"]], mean(held$predicted != d$cls[1:30]))
  expect_output(print(held), "Classification forest prediction for 30 cases")
  expect_error(predict(cls, transform(d, cls = replace(as.character(cls), 1, "mid"))),
               "classes the fit does not know: mid")
  # Kept terminal estimates give the same predictions as trees replayed on
  # the training data.
  kept <- list(bris_forest(y ~ x1 + x2 + g, data = d[-(1:30), ], ntree = 25, threads = 1, seed = 6,
                           quantiles = c(0.1, 0.9), keep_terminal = TRUE),
               bris_forest(cls ~ x1 + x2 + g, data = d[-(1:30), ], ntree = 25, threads = 1, seed = 6,
                           keep_terminal = FALSE))
  expect_equal(predict(kept[[1]], d), predict(reg, d))
  expect_equal(predict(kept[[2]], d), predict(cls, d))
})

test_that("regression and classification fits keep their terminal values by default and walk to them", {
  set.seed(11)
  n <- 260
  d <- data.frame(x1 = rnorm(n), x2 = runif(n), f = factor(sample(sprintf("l%02d", 1:40), n, TRUE)),
                  g = factor(sample(c("a", "b", "c"), n, TRUE)))
  d$y <- d$x1 + (as.integer(d$f) %% 3) + (d$g == "b") + rnorm(n, sd = 0.3)
  d$cls <- factor(ifelse(d$y > median(d$y), "high", "low"))
  # More new cases than the walk takes in step and not a multiple of
  # their number, a few with missing values (which draw their daughters
  # from the tree's stream), and fewer cases than one step takes.
  test <- d[c(1:203, 1:203), ]
  test$x1[c(3, 50, 300)] <- NA
  test$f[c(4, 51)] <- NA
  train <- d[-(1:60), ]
  for (f in list(y ~ x1 + x2 + f + g, cls ~ x1 + x2 + f + g)) {
    label <- deparse(f[[2]])
    walked <- bris_forest(f, data = train, ntree = 30, threads = 2, seed = 4, estimates = c("oob", "inbag"))
    replayed <- bris_forest(f, data = train, ntree = 30, threads = 2, seed = 4, keep_terminal = FALSE)
    # The means or class counts and the members' counts, without the
    # member lists (8 bytes per tree and case) that nothing reads.
    tn <- walked$forest$terminal
    expect_length(if (label == "y") tn$mean else tn$class_count,
                  sum(walked$leaf_count) * (if (label == "y") 1 else 2))
    expect_null(tn$members)
    expect_null(tn$members_drawn)
    expect_null(replayed$forest$terminal)
    # Both walks take the same leaves, the random daughters of cases with
    # missing values included.
    ref <- predict(walked, test, threads = 1)
    expect_identical(predict(walked, test, threads = 2), ref, label = label)
    est <- function(p) if (is.null(p$probability)) p$predicted else p$probability
    expect_identical(est(predict(replayed, test, threads = 1)), est(ref), label = label)
    expect_identical(predict(walked, test[5:9, ], threads = 2), predict(replayed, test[5:9, ], threads = 2))
    expect_identical(predict(walked, train, threads = 2)$predicted, walked$predicted_inbag)
    saveRDS(walked, file <- tempfile())
    expect_identical(predict(readRDS(file), test, threads = 2), ref)
    unlink(file)
  }
  # Quantiles are made from the members: such a fit keeps nothing of its
  # terminals unless asked, and then keeps the members too.
  q <- bris_forest(y ~ x1 + x2, data = train, ntree = 5, threads = 1, seed = 4, quantiles = 0.5)
  expect_null(q$forest$terminal)
  q <- bris_forest(y ~ x1 + x2, data = train, ntree = 5, threads = 1, seed = 4, quantiles = 0.5,
                   keep_terminal = TRUE)
  expect_length(q$forest$terminal$members, 5 * nrow(train))
  # Survival forests keep their curves only on request.
  s <- bris_forest(surv(time, status) ~ karno + age, data = survival::veteran, ntree = 5, threads = 1, seed = 4)
  expect_null(s$forest$terminal)
})

test_that("a fit whose incomplete cases were excluded predicts from the cases it was grown on", {
  set.seed(5)
  d <- data.frame(x1 = runif(80), x2 = rnorm(80))
  d$y <- d$x1 + rnorm(80, sd = 0.2)
  d$x2[7] <- NA
  reg <- bris_forest(y ~ x1 + x2, data = d, ntree = 10, threads = 1, seed = 2, na.action = stats::na.exclude,
                     estimates = c("oob", "inbag"))
  p <- predict(reg, d[-7, ], threads = 1)
  expect_equal(p$predicted, reg$predicted_inbag[-7])
})
