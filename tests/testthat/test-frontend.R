test_that("a forest from the formula equals the raw routine's with the same seed", {
  d <- survival::veteran
  fit <- bris_forest(survival::Surv(time, status) ~ trt + celltype + karno + age, data = d, ntree = 30,
                     nodesize = 5, nsplit = 4, threads = 1, seed = 17, estimates = c("oob", "inbag"))
  raw <- grow_raw(d$time, d$status, d[, c("trt", "celltype", "karno", "age")], ntree = 30L, nodesize = 5L,
                  nsplit = 4L, threads = 1L, seed = -17L, time_interest = fit$time_grid)
  # The plain names hold the out-of-bag estimates, the _inbag ones the rest.
  expect_equal(unname(fit$survival), matrix(raw$oobEnsbSRV, nrow(d)))
  expect_equal(unname(fit$mortality), raw$oobEnsbMRT)
  expect_equal(unname(fit$chf_inbag), matrix(raw$allEnsbCHF, nrow(d)))
  expect_equal(unname(fit$mortality_inbag), raw$allEnsbMRT)
  expect_identical(fit$leaf_count, raw$leafCount)
  expect_equal(fit$error, raw$perfSurv)
  expect_equal(dim(fit$chf), c(nrow(d), length(fit$time_grid)))
  expect_identical(rownames(fit$survival), rownames(d))
  # Case weights reach the bootstrap draw unchanged.
  w <- rep(c(1, 3, 0.5), length.out = nrow(d))
  fw <- bris_forest(survival::Surv(time, status) ~ trt + celltype + karno + age, data = d, ntree = 30,
                    nodesize = 5, nsplit = 4, threads = 1, seed = 17, weights = w)
  rw <- grow_raw(d$time, d$status, d[, c("trt", "celltype", "karno", "age")], ntree = 30L, nodesize = 5L,
                 nsplit = 4L, threads = 1L, seed = -17L, time_interest = fw$time_grid, case_weights = w)
  expect_equal(unname(fw$survival), matrix(rw$oobEnsbSRV, nrow(d)))
  expect_equal(fw$error, rw$perfSurv)
  expect_false(isTRUE(all.equal(fw$error, fit$error)))
})

test_that("column order does not change the forest; factors split as factors", {
  d <- survival::veteran
  f <- survival::Surv(time, status) ~ celltype + karno + age
  a <- bris_forest(f, data = d, ntree = 25, threads = 1, seed = 5)
  b <- bris_forest(f, data = d[, rev(names(d))], ntree = 25, threads = 1, seed = 5)
  expect_identical(a$leaf_count, b$leaf_count)
  expect_equal(a$survival, b$survival)
  # celltype as its integer codes gives a different forest: the factor
  # is split on subsets of levels, not on an ordering.
  d2 <- d
  d2$celltype <- as.integer(d2$celltype)
  c2 <- bris_forest(f, data = d2, ntree = 25, threads = 1, seed = 5, mtry = 3)
  a3 <- bris_forest(f, data = d, ntree = 25, threads = 1, seed = 5, mtry = 3)
  expect_false(isTRUE(all.equal(c2$survival, a3$survival)))
})

test_that("character, logical and integer columns and missing values are handled", {
  set.seed(4)
  n <- 120
  d <- data.frame(time = rexp(n), status = rbinom(n, 1, 0.7), g = sample(c("a", "b", "c"), n, TRUE),
                  flag = runif(n) < 0.5, k = sample(1:5, n, TRUE), x = rnorm(n))
  d$x[c(3, 9)] <- NA
  fit <- bris_forest(survival::Surv(time, status) ~ ., data = d, ntree = 10, seed = 1)
  expect_equal(fit$n, n)
  expect_equal(fit$dropped, 0)
  expect_message(om <- bris_forest(survival::Surv(time, status) ~ ., data = d, ntree = 10, seed = 1,
                                   na.action = na.omit), "dropping 2 cases with missing values")
  expect_equal(om$n, n - 2)
})

test_that("the default time grid stays small with many distinct times, and a given grid is used", {
  set.seed(8)
  n <- 600
  d <- data.frame(time = rexp(n), status = 1, x = rnorm(n))
  fit <- bris_forest(survival::Surv(time, status) ~ x, data = d, ntree = 5, seed = 1, ntime = 50)
  expect_lte(length(fit$time_grid), 50)
  fit2 <- bris_forest(survival::Surv(time, status) ~ x, data = d, ntree = 5, seed = 1, time_grid = c(0.5, 0.1, 1))
  expect_equal(fit2$time_grid, c(0.1, 0.5, 1))
  expect_equal(ncol(fit2$survival), 3)
})

test_that("wrong inputs get clear R errors before any compiled code runs", {
  d <- survival::veteran
  f <- survival::Surv(time, status) ~ karno + age
  cases <- list(
    list(quote(bris_forest(f, data = as.list(d))), "'data' must be a data frame"),
    list(quote(bris_rank_svm(time ~ karno, data = d)), "Surv\\(time, status\\)"),
    list(quote(bris_forest(f, data = d, ntree = 0)), "'ntree' must be a single positive integer"),
    list(quote(bris_forest(f, data = d, mtry = 3)), "'mtry' must not exceed the number of predictors \\(2\\)"),
    list(quote(bris_forest(f, data = d, nodesize = 2.5)), "'nodesize'"),
    list(quote(bris_forest(f, data = d, error_block = 10, ntree = 5)), "'error_block' must not exceed"),
    list(quote(bris_forest(f, data = d, time_grid = c(1, -2))), "'time_grid'"),
    list(quote(bris_forest(f, data = d, seed = "a")), "'seed' must be a single whole number"),
    list(quote(bris_forest(survival::Surv(time, status) ~ 1, data = d)), "names no predictor"),
    list(quote(bris_forest(f, data = transform(d, status = 0))), "no event"),
    list(quote(concordance_error(1:3, c(1, 0, 1), 1:2)), "'risk' must have the same length"),
    list(quote(concordance_error(1:3, c(1, 0, 1), 3:1, cause = 1)), "needs 'weights'"),
    list(quote(concordance_error(1:3, c(1, 0, 1), 3:1, weights = c(1, -1, 1))), "must not be negative"),
    list(quote(bris_gehan(f, data = d, alpha = 2)), "'alpha' must lie in \\[0, 1\\]"),
    list(quote(bris_rank_svm(f, data = d, lambda = -1)), "'lambda' must be a single finite non-negative number")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
})

test_that("printing, summaries and plots work", {
  fit <- bris_forest(survival::Surv(time, status) ~ ., data = survival::veteran, ntree = 20, seed = 3)
  expect_output(print(fit), "out-of-bag concordance error")
  expect_output(print(summary(fit)), "Terminal nodes per tree")
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(fit))
  s <- plot_survival(fit, cases = c(1, 5))
  expect_equal(dim(s), c(2, length(fit$time_grid)))
  expect_error(plot_survival(fit, cases = 1000), "'cases' must be indices")
  none <- bris_forest(survival::Surv(time, status) ~ ., data = survival::veteran, ntree = 5, seed = 3,
                      bootstrap = "none")
  expect_error(plot(none), "no out-of-bag error")
  # Without bootstrap there are in-bag estimates only, and the summary says so.
  expect_null(none$survival)
  expect_equal(dim(none$survival_inbag), dim(fit$survival))
  expect_output(print(summary(none)), "no out-of-bag estimates")
  expect_error(plot_survival(none), "use oob = FALSE")
  expect_equal(plot_survival(none, cases = 2, oob = FALSE), none$survival_inbag[2, , drop = FALSE])
})

test_that("the model front ends agree with their compiled routines", {
  d <- survival::veteran
  svm <- bris_rank_svm(survival::Surv(time, status) ~ karno + age, data = d, lambda = 0.01)
  expect_true(svm$converged)
  # The fitted score ranks better than chance.
  score <- drop(as.matrix(d[, c("karno", "age")]) %*% coef(svm))
  expect_lt(concordance_error(d$time, d$status, score), 0.4)
  g <- bris_gehan(survival::Surv(time, status) ~ karno + age, data = d, lambda = 10)
  expect_equal(unname(coef(g)), c(0, 0))
})

test_that("predictors come from the formula's terms; terms a forest cannot use are refused by name", {
  d <- survival::veteran
  d$id <- seq_len(nrow(d))
  d$diagtime[3] <- NA
  f_all <- survival::Surv(time, status) ~ trt + celltype + karno + age + prior
  ref <- bris_forest(f_all, data = d, ntree = 10, threads = 1, seed = 9)
  # Removed variables are neither predictors nor a reason to drop a case.
  fit <- expect_silent(bris_forest(survival::Surv(time, status) ~ . - diagtime - id, data = d, ntree = 10,
                                   threads = 1, seed = 9))
  expect_identical(fit$predictors, ref$predictors)
  expect_identical(fit$leaf_count, ref$leaf_count)
  expect_equal(fit$survival, ref$survival)
  lg <- bris_forest(survival::Surv(time, status) ~ log(karno) + age, data = d, ntree = 5, seed = 1)
  expect_identical(lg$predictors, c("log(karno)", "age"))
  refused <- list(
    list(survival::Surv(time, status) ~ age + age:karno, "interaction term cannot be used: age:karno"),
    list(survival::Surv(time, status) ~ age * karno, "age:karno"),
    list(survival::Surv(time, status) ~ age + strata(celltype), "cannot use: strata\\(celltype\\)"),
    list(survival::Surv(time, status) ~ age + survival::strata(trt), "cannot use: survival::strata\\(trt\\)"),
    list(survival::Surv(time, status) ~ karno + offset(age), "cannot use: offset\\(age\\)"),
    list(survival::Surv(time, status) ~ karno + poly(age, 2), "'poly\\(age, 2\\)' must be a single column")
  )
  for (cs in refused) expect_error(bris_forest(cs[[1]], data = d, ntree = 2), cs[[2]], info = deparse(cs[[1]]))
})

test_that("a status Surv() cannot read is refused; 1/2 and logical codings give the 0/1 forest", {
  d <- survival::pbc[1:300, c("time", "status", "age", "bili", "albumin")]
  f <- survival::Surv(time, status) ~ age + bili + albumin
  for (st in list(d$status, ifelse(d$status == 1, 0, d$status))) {
    expect_error(bris_forest(f, data = transform(d, status = st), ntree = 2),
                 "could not read some status values.*factor", info = toString(sort(unique(st))))
  }
  d$status <- as.integer(d$status == 2)
  ref <- bris_forest(f, data = d, ntree = 10, threads = 1, seed = 4)
  for (st in list(d$status + 1L, d$status == 1)) {
    other <- bris_forest(f, data = transform(d, status = st), ntree = 10, threads = 1, seed = 4)
    expect_equal(other$survival, ref$survival)
    expect_identical(other$events, ref$events)
  }
})

test_that("weights, subset and na.action have their usual meanings", {
  d <- survival::veteran
  f <- survival::Surv(time, status) ~ karno + age + celltype
  # A case of weight 0 is never drawn: out of bag in every tree, its
  # out-of-bag estimate is its estimate over all trees.
  w <- rep(1, nrow(d))
  w[1:10] <- 0
  fw <- bris_forest(f, data = d, ntree = 40, threads = 1, seed = 2, weights = w, estimates = c("oob", "inbag"))
  expect_equal(fw$survival[1:10, ], fw$survival_inbag[1:10, ])
  expect_false(isTRUE(all.equal(fw$survival[11:30, ], fw$survival_inbag[11:30, ])))
  # Equal weights are no weights; weights are looked up in the data.
  plain <- bris_forest(f, data = d, ntree = 10, threads = 1, seed = 2)
  d$wt <- 2
  expect_equal(bris_forest(f, data = d, ntree = 10, threads = 1, seed = 2, weights = wt)$survival, plain$survival)
  sub <- bris_forest(f, data = d, ntree = 10, threads = 1, seed = 2, subset = trt == 2)
  alone <- bris_forest(f, data = d[d$trt == 2, ], ntree = 10, threads = 1, seed = 2)
  expect_equal(sub$survival, alone$survival)
  expect_identical(rownames(sub$survival), rownames(d)[d$trt == 2])
  d$karno[c(2, 5)] <- NA
  expect_error(bris_forest(f, data = d, ntree = 2, na.action = na.fail), "missing values")
  expect_equal(bris_forest(f, data = d, ntree = 2, na.action = "na.pass")$n, nrow(d))
  expect_message(om <- bris_forest(f, data = d, ntree = 2, na.action = na.omit), "dropping 2 cases")
  expect_equal(as.integer(om$na.action), c(2L, 5L))
})

test_that("dates are numbers; the seed prints as given", {
  d <- survival::veteran
  d$start <- as.Date("2001-01-01") + d$diagtime * 30
  d$clock <- as.POSIXct("2001-01-01", tz = "UTC") + d$age * 3600
  fit <- bris_forest(survival::Surv(time, status) ~ start + clock + karno, data = d, ntree = 10, threads = 1,
                     seed = 2026)
  d$start <- as.numeric(d$start)
  d$clock <- as.numeric(d$clock)
  num <- bris_forest(survival::Surv(time, status) ~ start + clock + karno, data = d, ntree = 10, threads = 1,
                     seed = 2026)
  expect_equal(fit$survival, num$survival)
  expect_output(print(fit), "seed: 2026 ")
})

test_that("inputs that gave cryptic failures or wrong fits get clear messages", {
  d <- survival::veteran
  f <- survival::Surv(time, status) ~ karno + age
  mg <- survival::mgus2[1:300, ]
  mg$ev <- factor(ifelse(mg$pstat == 0, 2 * mg$death, 1), 0:2, c("censored", "progression", "death"))
  fc <- survival::Surv(futime, ev) ~ age + hgb
  errors <- list(
    list(quote(bris_forest(f, data = d, seed = 1e10)), "'seed' must be a single whole number"),
    list(quote(bris_forest(f, data = d, ntree = .Machine$integer.max)), "would need about .* of memory"),
    list(quote(bris_forest(f, data = d, sampling = "without.replacement", sample_size = nrow(d))),
         "leaves no case out of bag"),
    list(quote(bris_forest(f, data = d, weights = rep(0, nrow(d)))), "must not all be zero"),
    list(quote(bris_forest(f, data = d, weights = -d$age)), "'weights' must be finite and non-negative"),
    list(quote(bris_forest(f, data = d, sampling = "without.replacement", sample_size = 5,
                           weights = c(1, 1, 1, rep(0, nrow(d) - 3)))), "positive weight \\(3\\)"),
    list(quote(bris_forest(survival::Surv(time, status) ~ karno + gone, data = transform(d, gone = NA))),
         "predictor 'gone' has no non-missing value"),
    list(quote(bris_forest(f, data = d[0, ])), "'data' has no rows"),
    list(quote(bris_gehan(f, data = d[1, ])), "at least two complete cases"),
    list(quote(bris_gehan(f, data = d[0, ])), "'data' has no rows"),
    list(quote(bris_gehan(survival::Surv(time, status) ~ karno + one, data = transform(d, one = 1))),
         "'one' is constant"),
    list(quote(bris_rank_svm(f, data = d, lambda = Inf)), "'lambda' must be a single finite"),
    list(quote(bris_gehan(f, data = d, lambda = Inf)), "'lambda' must be a single finite"),
    list(quote(bris_rank_svm(fc, data = mg)), "competing-risk response"),
    list(quote(bris_gehan(fc, data = mg)), "competing-risk response")
  )
  for (cs in errors) expect_error(suppressMessages(eval(cs[[1]])), cs[[2]], info = deparse(cs[[1]]))
  warnings <- list(
    list(quote(bris_forest(f, data = d, cr_weight = c(1, 2))), "'cr_weight' applies to competing risks only"),
    list(quote(bris_forest(f, data = d, quantiles = 0.5)), "'quantiles' apply to splitrule"),
    list(quote(bris_forest(f, data = d, bootstrap = "none", sampling = "without.replacement")), "'sampling'"),
    list(quote(bris_forest(f, data = d, bootstrap = "none", weights = d$age)), "'weights' have no effect"),
    list(quote(bris_forest(f, data = d, time_grid = c(10, 100), ntime = 5)), "'ntime' has no effect")
  )
  for (cs in warnings) {
    cs[[1]]$ntree <- 2
    expect_warning(eval(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
  }
})

test_that("long data hold every estimate once, out-of-bag by default", {
  fit <- bris_forest(survival::Surv(time, status) ~ karno + age, data = survival::veteran, ntree = 10, seed = 1,
                     estimates = c("oob", "inbag"))
  long <- as.data.frame(fit)
  K <- length(fit$time_grid)
  expect_named(long, c("case", "time", "survival", "chf", "estimate"))
  expect_equal(nrow(long), fit$n * K)
  expect_equal(long$survival[long$case == "7"], unname(fit$survival["7", ]))
  expect_equal(long$chf[long$time == fit$time_grid[4]], unname(fit$chf[, 4]))
  both <- as.data.frame(fit, estimates = c("oob", "inbag"))
  expect_equal(both$survival[both$estimate == "inbag"], as.vector(fit$survival_inbag))
  mg <- survival::mgus2[1:300, ]
  mg$ev <- factor(ifelse(mg$pstat == 0, 2 * mg$death, 1), 0:2, c("censored", "progression", "death"))
  cr <- suppressMessages(bris_forest(survival::Surv(futime, ev) ~ age + hgb, data = mg, ntree = 10, seed = 1))
  lc <- as.data.frame(cr)
  expect_named(lc, c("case", "cause", "time", "cif", "chf", "estimate"))
  expect_equal(lc$cif[lc$cause == "death"], as.vector(cr$cif$death))
  expect_equal(lc$chf[lc$cause == "progression"], as.vector(cr$chf$progression))
})

test_that("many curves stay readable and line types are honoured", {
  fit <- bris_forest(survival::Surv(time, status) ~ karno + age, data = survival::veteran, ntree = 10, seed = 1)
  # The line type, colour and width of each curve drawn, from the display list.
  drawn <- function(expr) {
    pdf(NULL)
    on.exit(dev.off())
    dev.control("enable")
    force(expr)
    # The empty frame is drawn with type "n" and is no curve.
    calls <- Filter(function(e) identical(e[[2]][[1]]$name, "C_plotXY") && e[[2]][[3]] != "n", recordPlot()[[1]])
    lapply(calls, function(e) e[[2]][5:6])
  }
  few <- drawn(plot_survival(fit, cases = 1:3, lty = c(1, 2, 3)))
  # Three curves, then the legend's three samples.
  expect_equal(vapply(few[1:3], function(a) a[[1]], 0), c(1, 2, 3))
  many <- drawn(plot_survival(fit, cases = 1:60, lty = 2))
  expect_length(many, 60)
  expect_true(all(vapply(many, function(a) a[[1]], 0) == 2))
  # Translucent colours: the alpha channel of every curve is below opaque.
  alpha <- vapply(many, function(a) grDevices::col2rgb(a[[2]], alpha = TRUE)["alpha", ], 0)
  expect_true(all(alpha < 255))
})

test_that("competing-risk summaries add the IPCW concordance per cause", {
  mg <- survival::mgus2[1:400, ]
  mg$ev <- factor(ifelse(mg$pstat == 0, 2 * mg$death, 1), 0:2, c("censored", "progression", "death"))
  cr <- suppressMessages(bris_forest(survival::Surv(futime, ev) ~ age + hgb + creat, data = mg, ntree = 20,
                                     seed = 1, threads = 1))
  s <- summary(cr)
  for (k in 1:2) {
    direct <- suppressMessages(concordance_error(cr$time, cr$status, cr$mortality[, k], weights = "ipcw", cause = k))
    expect_equal(s$ipcw_error[[k]], direct)
    # The forest's own error, as documented: Harrell's error of the time
    # lost to cause k over the cases failing from k or censored.
    own <- cr$status %in% c(0, k) & !is.na(cr$mortality[, k])
    expect_equal(cr$error[20, k], concordance_error(cr$time[own], cr$status[own] > 0, cr$mortality[own, k]),
                 ignore_attr = TRUE)
  }
  expect_output(print(s), "IPCW concordance error")
})

test_that("the rank models predict new data and summarise their fit", {
  d <- survival::veteran
  f <- survival::Surv(time, status) ~ karno + age + celltype
  for (fit in list(bris_rank_svm(f, data = d), bris_gehan(f, data = d, lambda = 0.05))) {
    rows <- c(5, 100, 2)
    expect_equal(predict(fit, newdata = d[rows, ]), predict(fit)[rows], ignore_attr = TRUE)
    expect_equal(unname(predict(fit)), unname(drop(model.matrix(~ karno + age + celltype, d)[, -1] %*% coef(fit))))
    s <- summary(fit)
    sign <- if (inherits(fit, "bris_gehan")) -1 else 1
    expect_equal(s$concordance_error, concordance_error(d$time, d$status, sign * predict(fit)))
    expect_lt(s$concordance_error, 0.35)
    expect_output(print(s), "Concordance error")
  }
  expect_error(predict(fit, newdata = transform(d, celltype = "other")), "levels not seen")
})

test_that("na.exclude keeps a row for every case, NA where a case was excluded", {
  d <- survival::veteran
  d$karno[c(2, 5)] <- NA
  f <- survival::Surv(time, status) ~ karno + age
  ex <- bris_forest(f, data = d, ntree = 10, seed = 3, threads = 1, na.action = na.exclude,
                    estimates = c("oob", "inbag"))
  om <- suppressMessages(bris_forest(f, data = d, ntree = 10, seed = 3, threads = 1, na.action = na.omit))
  expect_identical(rownames(ex$survival), rownames(d))
  expect_true(all(is.na(ex$survival[c(2, 5), ])) && all(is.na(ex$mortality_inbag[c(2, 5)])))
  expect_equal(ex$survival[-c(2, 5), ], om$survival)
  expect_equal(ex$n, nrow(d) - 2)
})
