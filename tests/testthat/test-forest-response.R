# Regression and classification forests through the grow routine: their
# ensembles, errors and case-specific errors against a brute-force
# recomputation from the trees' memberships, thread independence, and the
# refusals of bad responses.

grow_response <- function(y, x, ...) {
  args <- list(NULL, NULL, x, y = y, ...)
  if (is.null(args$splitrule)) args$splitrule <- 4L
  grow_raw_quiet <- function() do.call(grow_raw, args)
  grow_raw_quiet()
}


# Small fixtures: a noisy regression on four covariates, and two-class and
# three-class responses on the same covariates.
response_fixture <- function() {
  set.seed(11)
  n <- 40
  x <- data.frame(a = runif(n), b = rnorm(n), f = factor(sample(letters[1:3], n, TRUE)), d = rexp(n))
  y <- 3 * x$a + x$b^2 + rnorm(n, sd = 0.3)
  three <- factor(ifelse(x$a < 0.33, "lo", ifelse(x$a < 0.66, "mid", "hi")), levels = c("lo", "mid", "hi"))
  two <- factor(ifelse(x$b + rnorm(n, sd = 0.5) > 0.6, "yes", "no"), levels = c("no", "yes"))
  list(x = x, y = y, two = two, three = three, n = n)
}

# Per tree t and case i: the terminal node (membership) and the in-bag
# count, as n x ntree matrices.
tree_tables <- function(raw, n, ntree) {
  list(node = matrix(raw$nodeMembership, n, ntree), boot = matrix(raw$bootMembership, n, ntree))
}

# Terminal estimates recomputed from the members: for each tree, a function
# of the in-bag members (with multiplicity) of each case's terminal node.
per_tree <- function(tab, estimate) {
  lapply(seq_len(ncol(tab$node)), function(t) {
    node <- tab$node[, t]
    boot <- tab$boot[, t]
    lapply(seq_along(node), function(i) estimate(rep(which(node == node[i]), boot[node == node[i]])))
  })
}

# Averages over the trees 1..k where pick(t, i) holds; NA where none.
average_over <- function(values, pick, n, k) {
  sapply(seq_len(n), function(i) {
    use <- Filter(function(t) pick(t, i), seq_len(k))
    if (length(use) == 0) return(NA_real_)
    Reduce(`+`, lapply(use, function(t) values[[t]][[i]])) / length(use)
  })
}

test_that("a regression forest's ensembles, error curve, case errors and quantiles match its trees", {
  f <- response_fixture()
  ntree <- 6L
  probs <- c(0.1, 0.5, 0.9)
  raw <- grow_response(data.frame(y = f$y), f$x, ntree = ntree, nodesize = 3L, seed = -17L, threads = 2L,
                       membership = TRUE, opt_extra = "quantile", optH_extra = "cse", quantiles = probs,
                       epsilon = 0.001)
  tab <- tree_tables(raw, f$n, ntree)
  means <- per_tree(tab, function(m) mean(f$y[m]))
  members <- per_tree(tab, function(m) f$y[m])
  oob <- function(t, i) tab$boot[i, t] == 0
  for (k in seq_len(ntree)) {
    ens <- average_over(means, oob, f$n, k)
    expect_equal(raw$perfRegr[k], mean((f$y - ens)^2, na.rm = TRUE), tolerance = 1e-12)
  }
  expect_equal(raw$oobEnsbRGR, average_over(means, oob, f$n, ntree), tolerance = 1e-12)
  expect_equal(raw$allEnsbRGR, average_over(means, function(t, i) TRUE, f$n, ntree), tolerance = 1e-12)
  # Case-specific errors: every tree here has out-of-bag cases, so each
  # case's outcome trees are the ones it was out of bag in.
  expect_true(all(colSums(tab$boot == 0) > 0))
  expect_identical(raw$cseDen, as.integer(rowSums(tab$boot == 0)))
  cse <- sapply(seq_len(f$n), function(i) sum(sapply(seq_len(ntree), function(t)
    if (oob(t, i)) (means[[t]][[i]] - f$y[i])^2 else 0)))
  expect_equal(raw$cseRegr, cse, tolerance = 1e-12)
  # Quantiles of the pooled members of each case's out-of-bag terminals:
  # the ceiling(n p)-th smallest value, exactly so while epsilon times the
  # number of values pooled stays below 1.
  quantile_of <- function(v, p) sort(v)[max(1, ceiling(length(v) * p))]
  qnt <- array(raw$oobEnsbQNT, c(f$n, length(probs)))
  for (i in seq_len(f$n)) {
    pooled <- unlist(lapply(Filter(function(t) oob(t, i), seq_len(ntree)), function(t) members[[t]][[i]]))
    if (length(pooled) == 0) expect_true(all(is.na(qnt[i, ]))) else
      expect_identical(qnt[i, ], sapply(probs, function(p) quantile_of(pooled, p)))
  }
})

test_that("a classification forest's probabilities and every error measure match its trees", {
  f <- response_fixture()
  ntree <- 7L
  # Misclassification overall and per class; the most probable class wins,
  # the highest among ties.
  misclassification <- function(y, p) {
    scored <- !is.na(p[, 1])
    pred <- max.col(p[scored, , drop = FALSE], ties.method = "last")
    # Each class over its scored cases, as the overall error.
    per_class <- sapply(seq_len(nlevels(y)), function(c) {
      own <- as.integer(y[scored]) == c
      if (any(own)) 1 - sum(pred[own] == c) / sum(own) else NA
    })
    c(1 - mean(pred == as.integer(y[scored])), per_class)
  }
  brier <- function(y, p) {
    scored <- !is.na(p[, 1])
    C <- nlevels(y)
    b <- colMeans((outer(as.integer(y[scored]), seq_len(C), `==`) - p[scored, , drop = FALSE])^2)
    C / (C - 1) * c(sum(b), b)
  }
  gmean <- function(y, pred, scored) {
    rate <- sapply(seq_len(nlevels(y)), function(c) {
      in_c <- scored & as.integer(y) == c
      if (any(in_c)) mean(pred[in_c] == c) else 1
    })
    1 - sqrt(prod(rate))
  }
  cases <- list(
    list(y = f$three, opt = NULL, measure = "misclassification"),
    list(y = f$two, opt = "perf_brier", measure = "brier"),
    list(y = f$two, opt = "perf_gmean", measure = "gmean"),
    list(y = f$two, opt = "clas_threshold", measure = "threshold")
  )
  for (cs in cases) {
    y <- cs$y
    C <- nlevels(y)
    raw <- grow_response(data.frame(y = y), f$x, ntree = ntree, nodesize = 2L, seed = -23L, threads = 2L,
                         membership = TRUE, opt_extra = cs$opt, optH_extra = "cse")
    tab <- tree_tables(raw, f$n, ntree)
    probs <- per_tree(tab, function(m) tabulate(as.integer(y[m]), C) / length(m))
    oob <- function(t, i) tab$boot[i, t] == 0
    ens <- t(sapply(seq_len(f$n), function(i) {
      use <- Filter(function(t) oob(t, i), seq_len(ntree))
      if (length(use) == 0) rep(NA_real_, C) else Reduce(`+`, lapply(use, function(t) probs[[t]][[i]])) / length(use)
    }))
    expect_equal(matrix(raw$oobEnsbCLS, f$n, C), ens, tolerance = 1e-12, info = cs$measure)
    last <- raw$perfClas[(ntree - 1) * (C + 1) + seq_len(C + 1)]
    scored <- !is.na(ens[, 1])
    expected <- switch(cs$measure,
      misclassification = misclassification(y, ens),
      brier = brier(y, ens),
      gmean = c(gmean(y, max.col(ens, ties.method = "last"), scored), NA, NA),
      threshold = {
        # The minority class (the first on equal counts) when its
        # probability reaches its training share, else the other one.
        counts <- tabulate(as.integer(y), 2)
        minority <- if (counts[2] < counts[1]) 2L else 1L
        share <- counts[minority] / sum(counts)
        pred <- ifelse(ens[, minority] >= share, minority, 3L - minority)
        c(1 - mean(pred[scored] == as.integer(y)[scored]),
          sapply(1:2, function(c) 1 - sum(pred[scored] == c & as.integer(y)[scored] == c) /
                                        sum(as.integer(y)[scored] == c)))
      })
    expect_equal(last, expected, tolerance = 1e-12, info = cs$measure)
    # Case-specific: trees whose terminal majority class (the lowest among
    # equal counts) is the observed one.
    hits <- sapply(seq_len(f$n), function(i) sum(sapply(seq_len(ntree), function(t)
      oob(t, i) && which.max(probs[[t]][[i]]) == as.integer(y[i]))))
    expect_equal(raw$cseClas, as.numeric(hits), info = cs$measure)
  }
})

test_that("regression and classification forests are the same on one and two threads", {
  f <- response_fixture()
  cases <- list(list(y = f$y, rule = 5L), list(y = f$y, rule = 19L), list(y = f$three, rule = 8L),
                list(y = f$two, rule = 22L))
  for (cs in cases) {
    grow <- function(threads) {
      r <- grow_response(data.frame(y = cs$y), f$x, ntree = 40L, nodesize = 2L, seed = -5L, threads = threads,
                         block = 3L, splitrule = cs$rule, membership = TRUE, opt_extra = "quantile",
                         optH_extra = "cse", quantiles = c(0.25, 0.75))
      r$cTimeInternal <- NULL
      r
    }
    expect_identical(grow(1L), grow(2L), info = cs$rule)
  }
})

test_that("a class level without cases keeps its column and has no per-class error", {
  f <- response_fixture()
  y <- factor(as.character(f$three), levels = c("lo", "none", "mid", "hi"))
  raw <- grow_response(data.frame(y = y), f$x, ntree = 20L, nodesize = 2L, seed = -3L, threads = 1L)
  probs <- matrix(raw$oobEnsbCLS, f$n, 4)
  expect_true(all(probs[, 2] == 0, na.rm = TRUE))
  last <- raw$perfClas[19 * 5 + 1:5]
  expect_true(is.na(last[3]))
  expect_false(anyNA(last[-3]))
})

test_that("bad responses and quantile settings stop with a clear message", {
  f <- response_fixture()
  q <- "quantile"
  cases <- list(
    list(y = data.frame(y = factor(rep("a", f$n), levels = c("a", "b"))), msg = "holds a single class"),
    list(y = data.frame(y = rep(2.5, f$n)), msg = "is constant"),
    list(y = data.frame(y = rep(NA_real_, f$n)), msg = "All train outcome/response elements are missing for"),
    list(y = data.frame(y = replace(f$y, 3, Inf)), msg = "train response elements must not be plus or minus infinity"),
    list(args = list(quantiles = c(0.5, 0)), msg = "Quantile value is out of range (0, 1)"),
    list(args = list(quantiles = 1.5), msg = "Quantile value is out of range (0, 1)"),
    list(args = list(quantiles = 0.5, opt_extra = q, epsilon = 0), msg = "Epsilon-approximate quantile threshold"),
    list(args = list(quantiles = 0.5, opt_extra = q, epsilon = 0.5), msg = "Epsilon-approximate quantile threshold"),
    list(args = list(splitrule = 1L), msg = "!SURV data and split rule specified are incompatible."),
    list(args = list(splitrule = 25L), msg = "Invalid split rule"),
    list(args = list(splitrule = 8L), msg = "Classification split rule 8 needs a factor"),
    list(args = list(splitrule = 18L), msg = "Quantile regression split rules require the presence of a probability vector.")
  )
  for (cs in cases) {
    y <- if (is.null(cs$y)) data.frame(y = f$y) else cs$y
    args <- modifyList(list(y = y, x = f$x, ntree = 3L, seed = -1L), as.list(cs$args))
    out <- capture.output(err <- tryCatch(do.call(grow_response, args), error = identity))
    expect_s3_class(err, "error")
    # The specific line is the error's message, or printed in its block.
    expect_true(any(grepl(cs$msg, c(conditionMessage(err), out), fixed = TRUE)), info = cs$msg)
    expect_true(any(grepl("TARNIX:  *** ERROR *** ", out, fixed = TRUE)), info = cs$msg)
  }
  # Probability 1 and a small epsilon are fine.
  ok <- grow_response(data.frame(y = f$y), f$x, ntree = 3L, seed = -1L, quantiles = c(0.5, 1), opt_extra = q,
                      epsilon = 0.01)
  expect_length(ok$oobEnsbQNT, 2 * f$n)
})

test_that("the split-rule table decides which rules suit which data", {
  rules <- brisvane:::.split_rule_table()
  expect_false(anyDuplicated(rules$code) > 0 || anyDuplicated(rules$name) > 0)
  d <- veteran_data()
  f <- response_fixture()
  for (k in seq_len(nrow(rules))) {
    code <- rules$code[k]
    family <- rules$family[k]
    # Unsupervised rules grow without responses, survival or not.
    for (surv in if (family == "unsupervised") FALSE else c(TRUE, FALSE)) {
      out <- capture.output(err <- tryCatch(
        if (surv) grow_raw(d$time, d$status, d$x, ntree = 2L, splitrule = code, seed = -1L)
        else grow_response(data.frame(y = f$y), f$x, ntree = 2L, splitrule = code, seed = -1L),
        error = identity))
      refused <- inherits(err, "error") && grepl("split rule specified are incompatible", conditionMessage(err))
      expected <- if (surv) !family %in% c("survival", "competing risks", "any", "custom")
                  else family %in% c("survival", "competing risks")
      expect_identical(refused, expected, info = paste(code, surv))
    }
  }
  # Numbers without a rule (none, between rules, beyond the last) are
  # parameter refusals for every kind of data, never an internal fault.
  unknown <- setdiff(0:(max(rules$code) + 2L), rules$code)
  for (code in unknown) for (surv in c(TRUE, FALSE)) {
    out <- capture.output(err <- tryCatch(
      if (surv) grow_raw(d$time, d$status, d$x, ntree = 2L, splitrule = code, seed = -1L)
      else grow_response(data.frame(y = f$y), f$x, ntree = 2L, splitrule = code, seed = -1L),
      error = identity))
    expect_true(grepl("Invalid split rule", paste(c(conditionMessage(err), out), collapse = "\n")),
                info = paste(code, surv))
    expect_false(any(grepl("Technical Support", c(conditionMessage(err), out))), info = paste(code, surv))
  }
})
