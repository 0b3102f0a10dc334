# Time-dependent Brier score and AUC: the compiled routine against a brute
# force on a small fixture, and bris_score() against riskRegression::Score
# on the same predictions.

# Direct transcription of the definitions, with the reverse Kaplan-Meier
# estimate in which failures precede censorings at a tied time.
score_by_hand <- function(time, status, risk, times, cause = 1) {
  u <- sort(unique(time))
  censored <- vapply(u, function(s) sum(time == s & status == 0), 0)
  later <- vapply(u, function(s) sum(time > s), 0)
  G <- cumprod(1 - censored / (later + censored))
  G_at <- function(t) if (any(u <= t)) G[max(which(u <= t))] else 1
  G_before <- function(t) if (any(u < t)) G[max(which(u < t))] else 1
  n <- length(time)
  out <- lapply(seq_along(times), function(k) {
    t <- times[k]
    r <- risk[, k]
    w <- ifelse(time > t, 1 / G_at(t), ifelse(status > 0, 1 / vapply(time, G_before, 0), 0))
    y <- as.numeric(time <= t & status == cause)
    brier <- sum(w * (y - r)^2) / n
    is_case <- time <= t & status == cause
    is_control <- time > t | (time <= t & status > 0 & status != cause)
    num <- 0
    for (i in which(is_case)) for (j in which(is_control))
      num <- num + w[i] * w[j] * ((r[i] > r[j]) + 0.5 * (r[i] == r[j]))
    auc <- if (any(is_case) && any(is_control)) num / (sum(w[is_case]) * sum(w[is_control])) else NA
    c(brier, auc)
  })
  m <- do.call(rbind, out)
  list(brier = m[, 1], auc = m[, 2])
}

test_that("the compiled Brier score and AUC match the definitions, with ties in time and risk", {
  time <- c(1, 2, 2, 2, 3, 4, 4, 5, 6, 6, 7, 8)
  status <- c(1, 0, 1, 2, 1, 0, 0, 2, 1, 1, 0, 1)
  times <- c(0.5, 2, 3.5, 6, 9)
  risk <- outer(c(0.9, 0.2, 0.7, 0.7, 0.5, 0.1, 0.3, 0.4, 0.5, 0.6, 0.2, 0.3), seq(0.3, 1, length.out = 5))
  risk[3, ] <- risk[4, ]  # tied risks of a case and a control
  for (cause in 1:2) {
    got <- .Call(brisvane:::bv_scoreIPCW, time, status, risk, times, cause)
    want <- score_by_hand(time, status, risk, times, cause)
    expect_equal(got$brier, want$brier, tolerance = 1e-12, info = cause)
    expect_equal(got$auc, want$auc, tolerance = 1e-12, info = cause)
  }
  # Checked before any work: lengths, missing values and event codes.
  call <- function(...) {
    a <- utils::modifyList(list(time = time, status = status, risk = risk, times = times, cause = 1L), list(...))
    .Call(brisvane:::bv_scoreIPCW, a$time, a$status, a$risk, a$times, a$cause)
  }
  bad_risk <- risk
  bad_risk[2, 3] <- NA
  cases <- list(
    list(quote(call(risk = bad_risk)), "Risk must be finite"),
    list(quote(call(risk = risk[-1, ])), "Risk matrix"),
    list(quote(call(status = replace(status, 2, 0.5))), "whole event type"),
    list(quote(call(time = replace(time, 1, -1))), "non-negative"),
    list(quote(call(times = numeric(0))), "evaluation time"),
    list(quote(call(cause = 0L)), "at least 1")
  )
  for (cs in cases) {
    out <- capture.output(err <- tryCatch(eval(cs[[1]]), error = identity))
    expect_match(conditionMessage(err), cs[[2]], label = deparse(cs[[1]]))
  }
  expect_identical(time, c(1, 2, 2, 2, 3, 4, 4, 5, 6, 6, 7, 8))
})

pbc_split <- function() {
  d <- stats::na.omit(survival::pbc[, c("time", "status", "age", "bili", "albumin", "protime", "edema")])
  d$event <- factor(d$status, 0:2, c("censored", "transplant", "death"))
  d$dead <- as.numeric(d$status == 2)
  set.seed(7)
  train <- sample(nrow(d), 220)
  list(train = d[train, ], test = d[-train, ])
}

# Score and pec read the response's function by name.
response_formula <- function(text) {
  stats::as.formula(text, env = list2env(list(Hist = prodlim::Hist, Surv = survival::Surv)))
}

score_oracle <- function(risk, formula, data, times, cause = 1) {
  sc <- riskRegression::Score(list(forest = unname(risk)), formula, data = data, times = times, cause = cause,
                              metrics = c("brier", "auc"), summary = "ibs", se.fit = FALSE)
  b <- sc$Brier$score[sc$Brier$score$model == "forest", ]
  list(brier = b$Brier, ibs = utils::tail(b$IBS, 1), auc = sc$AUC$score$AUC)
}

test_that("bris_score matches riskRegression::Score on held-out and out-of-bag survival predictions", {
  skip_if_not_installed("riskRegression")
  s <- pbc_split()
  fit <- bris_forest(survival::Surv(time, dead) ~ age + bili + albumin + protime + edema, data = s$train,
                     ntree = 30, threads = 1, seed = 1)
  times <- c(400, 1000, 1500, 2500, 3500)
  held <- bris_score(fit, newdata = s$test, times = times)
  risk <- 1 - predict(fit, s$test, times = times, threads = 1)$survival
  want <- score_oracle(risk, response_formula("Hist(time, dead) ~ 1"), s$test, times)
  expect_equal(held$brier, want$brier, tolerance = 1e-6)
  expect_equal(held$auc, want$auc, tolerance = 1e-4)
  expect_equal(attr(held, "ibs"), want$ibs, tolerance = 1e-6)
  expect_equal(attr(held, "n"), nrow(s$test))
  by_hand <- score_by_hand(s$test$time, s$test$dead, risk, times)
  expect_equal(held$brier, by_hand$brier, tolerance = 1e-10)
  expect_equal(held$auc, by_hand$auc, tolerance = 1e-10)

  # Out of bag, default times: only the cases with an out-of-bag estimate.
  oob <- bris_score(fit)
  scored <- !is.na(fit$survival[, 1])
  expect_equal(attr(oob, "n"), sum(scored))
  expect_true(all(oob$time <= quantile(s$train$time, 0.9)) && length(oob$time) <= 50)
  risk <- 1 - predict(fit, times = oob$time)$survival[scored, ]
  want <- score_oracle(risk, response_formula("Hist(time, dead) ~ 1"), s$train[scored, ], oob$time)
  expect_equal(oob$brier, want$brier, tolerance = 1e-6)
  expect_equal(oob$auc, want$auc, tolerance = 1e-4)
  expect_equal(attr(oob, "ibs"), want$ibs, tolerance = 1e-6)

  # Score takes the fit itself through the predictRisk method.
  direct <- riskRegression::Score(list(forest = fit), response_formula("Surv(time, dead) ~ 1"), data = s$test,
                                  times = times, se.fit = FALSE)
  b <- direct$Brier$score
  expect_equal(b$Brier[b$model == "forest"], held$brier, tolerance = 1e-6)
  expect_equal(direct$AUC$score$AUC, held$auc, tolerance = 1e-4)
})

test_that("bris_score matches riskRegression::Score for competing risks, cause by cause", {
  skip_if_not_installed("riskRegression")
  s <- pbc_split()
  fit <- bris_forest(survival::Surv(time, event) ~ age + bili + albumin + protime + edema, data = s$train,
                     ntree = 30, threads = 1, seed = 1)
  times <- c(400, 1000, 2000, 3000)
  held <- bris_score(fit, newdata = s$test, times = times)
  expect_equal(levels(held$cause), fit$causes)
  p <- predict(fit, s$test, times = times, threads = 1)
  for (k in 1:2) {
    want <- score_oracle(p$cif[[k]], response_formula("Hist(time, status) ~ 1"), s$test, times, cause = k)
    rows <- held$cause == fit$causes[k]
    expect_equal(held$brier[rows], want$brier, tolerance = 1e-6, info = k)
    expect_equal(held$auc[rows], want$auc, tolerance = 1e-4, info = k)
    expect_equal(unname(attr(held, "ibs")[k]), want$ibs, tolerance = 1e-6, info = k)
  }
  one <- bris_score(fit, newdata = s$test, times = times, cause = "death")
  expect_equal(one$brier, held$brier[held$cause == "death"])
  direct <- riskRegression::Score(list(forest = fit), response_formula("Hist(time, status) ~ 1"), data = s$test,
                                  times = times, cause = 2, se.fit = FALSE)
  b <- direct$Brier$score
  expect_equal(b$Brier[b$model == "forest"], one$brier, tolerance = 1e-6)
})

test_that("pec::pec takes a survival forest through predictSurvProb", {
  skip_if_not_installed("pec")
  s <- pbc_split()
  fit <- bris_forest(survival::Surv(time, dead) ~ age + bili + albumin + protime + edema, data = s$train,
                     ntree = 20, threads = 1, seed = 1)
  times <- c(500, 1000, 2000)
  surv <- pec::predictSurvProb(fit, s$test, times)
  expect_equal(surv, unname(predict(fit, s$test, times = times, threads = 1)$survival))
  pe <- suppressMessages(pec::pec(list(forest = fit), response_formula("Surv(time, dead) ~ 1"), data = s$test,
                                  times = times, exact = FALSE, reference = FALSE, verbose = FALSE))
  expect_true(all(is.finite(pe$AppErr$forest)))
})

test_that("bris_score refuses what it cannot score, and prints, plots and summarises", {
  s <- pbc_split()
  fit <- bris_forest(survival::Surv(time, dead) ~ age + bili + albumin, data = s$train, ntree = 10, threads = 1,
                     seed = 1)
  reg <- bris_forest(mpg ~ ., data = mtcars, ntree = 5, threads = 1, seed = 1)
  expect_error(bris_score(reg), "survival and competing-risk")
  expect_error(bris_score(fit, newdata = s$test[, c("age", "bili", "albumin")]), "lacks the response")
  expect_error(bris_score(fit, cause = 1), "competing-risk forests only")
  test <- s$test
  test$dead[1:3] <- NA
  expect_message(sc <- bris_score(fit, newdata = test, times = c(1000, 2000)), "leaving out 3 cases")
  expect_equal(attr(sc, "n"), nrow(test) - 3)
  out <- capture.output(print(sc))
  expect_match(out[length(out)], "Integrated Brier score to time 2000")
  out <- capture.output(print(summary(fit)))
  expect_true(any(grepl("Out-of-bag integrated Brier score", out)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(sc), sc)
})
