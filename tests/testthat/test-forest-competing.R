mgus2_competing <- function() {
  d <- survival::mgus2
  d$etime <- ifelse(d$pstat == 0, d$futime, d$ptime)
  d$event <- factor(ifelse(d$pstat == 0, 2 * d$death, 1), 0:2, c("censored", "progression", "death"))
  d
}

test_that("unsplit trees without bootstrap give the Aalen-Johansen estimate of the whole sample", {
  set.seed(11)
  n <- 80
  d <- data.frame(time = round(rexp(n) * 10, 1), x1 = rnorm(n), x2 = runif(n))
  d$event <- factor(sample(0:2, n, TRUE, prob = c(0.3, 0.4, 0.3)), 0:2, c("cens", "a", "b"))
  aj <- survival::survfit(survival::Surv(time, event) ~ 1, data = d)
  for (rule in c("cr_gray", "cr_logrank", "random")) {
    fit <- bris_forest(survival::Surv(time, event) ~ x1 + x2, data = d, ntree = 3, nodedepth = 0,
                       bootstrap = "none", threads = 1, seed = 4, splitrule = rule)
    s <- summary(aj, times = fit$time_grid)
    for (e in 1:2) {
      expect_equal(unname(fit$cif_inbag[[e]][17, ]), unname(s$pstate[, e + 1]), tolerance = 1e-12, info = rule)
      expect_equal(unname(fit$chf_inbag[[e]][5, ]), unname(s$cumhaz[, e]), tolerance = 1e-12, info = rule)
    }
    expect_equal(names(fit$cif_inbag), c("a", "b"))
    expect_null(fit$cif)
  }
})

test_that("competing-risk forests, estimates and error curves do not depend on the thread count or run", {
  d <- mgus2_competing()[1:400, ]
  f <- survival::Surv(etime, event) ~ age + sex + hgb + creat + mspike
  fits <- lapply(c(1, 2, 2), function(th) suppressMessages(
    bris_forest(f, data = d, ntree = 30, threads = th, seed = 7, nodesize = 5, error_block = 1)))
  expect_false(anyNA(fits[[1]]$error))
  drop_timing <- function(fit) fit[setdiff(names(fit), c("call", "settings"))]
  expect_identical(drop_timing(fits[[1]]), drop_timing(fits[[2]]))
  expect_identical(drop_timing(fits[[2]]), drop_timing(fits[[3]]))
})

test_that("competing-risk forests on mgus2 rank both causes out of bag", {
  d <- mgus2_competing()
  f <- survival::Surv(etime, event) ~ age + sex + hgb + creat + mspike
  fit <- suppressMessages(bris_forest(f, data = d, ntree = 500, threads = 2, seed = 1,
                                      splitrule = "cr_logrank", cr_weight = c(1, 0)))
  err <- fit$error[500, ]
  expect_named(err, c("progression", "death"))
  expect_lt(err[["progression"]], 0.47)
  expect_lt(err[["death"]], 0.40)
  # Each cause's error is the concordance of its out-of-bag mortality over the
  # cases with that cause or censored, ranked against the time of that event.
  status <- as.integer(d$event) - 1L
  for (e in 1:2) {
    take <- status %in% c(0L, e)
    expect_equal(err[[e]], concordance_error(d$etime[take], as.integer(status[take] == e), fit$mortality[take, e]),
                 tolerance = 1e-12)
  }
  expect_equal(dim(fit$cif$death), c(fit$n, length(fit$time_grid)))
  expect_equal(dim(fit$mortality), c(fit$n, 2))
  # Cumulative incidences of the two causes never add up to more than 1.
  expect_true(all(fit$cif_inbag$progression + fit$cif_inbag$death <= 1 + 1e-12))
  expect_output(print(fit), "out-of-bag concordance error: progression 0\\.4")
  expect_output(print(summary(fit)), "Out-of-bag expected time lost")
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(plot(fit))
  cif <- plot_survival(fit, cases = 1:2, cause = "death")
  expect_equal(cif, fit$cif$death[1:2, ])
})

test_that("every survival split rule grows forests that rank out of bag", {
  d <- veteran_data()
  for (rule in c("logrankscore", "brier", "random")) {
    fit <- bris_forest(survival::Surv(time, status) ~ ., data = survival::veteran, ntree = 100, threads = 2,
                       seed = 2, splitrule = rule)
    expect_lt(tail(fit$error, 1), 0.40)
    expect_output(print(fit), rule, fixed = TRUE)
  }
})

test_that("competing-risk requests the engine refuses stop with their block and leak nothing", {
  d <- mgus2_competing()
  d <- d[!is.na(d$hgb) & !is.na(d$creat), ]
  status <- as.integer(d$event) - 1
  x <- d[, c("age", "hgb", "creat")]
  one_type <- pmin(status, 1)
  cases <- list(
    list(status = one_type, rule = 3L, w = c(1, 1), msg = "Competing Risk analysis has been requested."),
    list(status = one_type, rule = 27L, w = NULL, msg = "The train data set does not contain competing risks."),
    list(status = status, rule = 3L, w = 1, msg = "must be of size equal to number of event types"),
    list(status = status, rule = 27L, w = NULL, msg = "must be of size equal to number of event types"),
    list(status = status, rule = 3L, w = c(1, -0.5), msg = paste0("greater than or equal to zero:  ", sprintf("%12.4f", -0.5))),
    list(status = status, rule = 27L, w = c(0, 0), msg = "Competing risk weight elements are all zero.")
  )
  for (cs in cases) {
    out <- capture.output(err <- tryCatch(grow_raw(d$etime, cs$status, x, ntree = 2L, splitrule = cs$rule,
                                                   cr_weight = cs$w), error = identity))
    expect_s3_class(err, "error")
    expect_match(paste(out, collapse = "\n"), cs$msg, fixed = TRUE)
    expect_true(any(grepl("TARNIX:  Parameter verification failed.", out, fixed = TRUE)))
  }
  growth <- rss_growth_kb(
    paste("d <- survival::mgus2; d <- d[!is.na(d$hgb), ]; st <- ifelse(d$pstat == 0, 2 * d$death, 1);",
          "args <- brisvane:::.grow_args(ifelse(d$pstat == 0, d$futime, d$ptime), st, d[, c('age', 'hgb')],",
          "ntree = 2L, splitrule = 3L, cr_weight = c(0, 0))"),
    "brisvane:::.grow_call(args)", times = 150)
  expect_lt(growth, 512)

  f <- survival::Surv(etime, event) ~ age + hgb
  bad <- list(
    list(quote(bris_forest(f, data = d, cr_weight = c(1, 2, 3))), "'cr_weight' must hold 2"),
    list(quote(bris_forest(f, data = d, cr_weight = c(0, 0))), "must not be all zero"),
    list(quote(bris_forest(f, data = d, splitrule = "logrank")), "\"cr_gray\", \"cr_logrank\", \"random\""),
    list(quote(bris_forest(survival::Surv(time, status) ~ age, data = survival::veteran, splitrule = "cr_gray")),
         "for survival data"),
    list(quote(bris_forest(survival::Surv(time, status) ~ age, data = survival::veteran, quantiles = 0)),
         "'quantiles'")
  )
  for (cs in bad) expect_error(eval(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
})
