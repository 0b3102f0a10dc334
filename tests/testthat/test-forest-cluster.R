# One forest grown in pieces: shares joined by bris_merge(), and shares
# grown on the workers of a local cluster, against the forest one call grows.

# Everything but the call and the fitting time.
expect_same_fit <- function(a, b, info = NULL) {
  strip <- function(f) {
    f$call <- NULL
    f$settings$seconds <- NULL
    f
  }
  a <- strip(a)
  b <- strip(b)
  differing <- Filter(function(nm) !identical(a[[nm]], b[[nm]]), union(names(a), names(b)))
  expect_identical(differing, character(0), info = info)
}

mgus_cr <- function() {
  d <- survival::mgus2[1:300, ]
  d <- transform(d, etime = ifelse(pstat == 0, futime, ptime),
                 event = factor(ifelse(pstat == 0, 2 * death, 1), 0:2, c("censored", "progression", "death")))
  stats::na.omit(d[, c("etime", "event", "age", "sex", "hgb", "creat", "mspike")])
}

test_that("a forest grown on a local two-worker cluster is the forest one call grows, for every family", {
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  cases <- list(
    survival = list(formula = survival::Surv(time, status) ~ ., data = survival::veteran, extra = list()),
    terminal = list(formula = survival::Surv(time, status) ~ ., data = survival::veteran,
                    extra = list(keep_terminal = TRUE, estimates = c("oob", "inbag"), error_block = 3)),
    competing = list(formula = survival::Surv(etime, event) ~ ., data = mgus_cr(), extra = list()),
    regression = list(formula = medv ~ ., data = MASS::Boston[1:200, ],
                      extra = list(quantiles = c(0.25, 0.75), estimates = c("oob", "inbag"))),
    classification = list(formula = Species ~ ., data = iris, extra = list(keep_terminal = TRUE)))
  for (nm in names(cases)) {
    k <- cases[[nm]]
    grow <- function(...) do.call(bris_forest, c(list(k$formula, data = k$data, ntree = 12, seed = 11, threads = 1),
                                                 k$extra, list(...)))
    local <- grow()
    expect_same_fit(grow(cluster = cl), local, info = nm)
  }
  # More workers than trees: the trees go to as many workers as there are trees.
  d <- survival::veteran[1:60, ]
  expect_same_fit(bris_forest(survival::Surv(time, status) ~ ., data = d, ntree = 1, seed = 2, cluster = cl),
                  bris_forest(survival::Surv(time, status) ~ ., data = d, ntree = 1, seed = 2))
})

test_that("two shares of 50 trees joined are the forest of 100 trees with the same seed", {
  f <- survival::Surv(time, status) ~ trt + celltype + karno + age
  d <- survival::veteran
  whole <- bris_forest(f, data = d, ntree = 100, seed = 21, threads = 2)
  first <- bris_forest(f, data = d, ntree = 100, seed = 21, threads = 1, trees = 1:50)
  second <- bris_forest(f, data = d, ntree = 100, seed = 21, threads = 2, trees = 51:100)
  expect_s3_class(first, "bris_forest_share")
  expect_output(print(first), "50 trees \\(1-50\\) of a 100-tree|Share of a 100-tree random forest: 50 trees")
  joined <- bris_merge(second, first)
  expect_same_fit(joined, whole)
  expect_identical(predict(joined, d[1:9, ])$survival, predict(whole, d[1:9, ])$survival)
  # Shares that leave out or repeat trees, or come from another forest, are refused.
  expect_error(bris_merge(first), "every tree of the forest exactly once")
  expect_error(bris_merge(first, first), "every tree of the forest exactly once")
  other <- bris_forest(f, data = d, ntree = 100, seed = 22, threads = 1, trees = 51:100)
  expect_error(bris_merge(first, other), "not shares of one forest")
  expect_error(bris_merge(first, whole), "all shares .* or all fitted forests")
  # A share grown on other data whose data were then swapped for the
  # forest's: a user's mistake, named as such rather than failing inside
  # the replay.
  shuffled <- d
  shuffled$karno <- rev(shuffled$karno)
  swapped <- bris_forest(f, data = shuffled, ntree = 100, seed = 21, threads = 1, trees = 51:100)
  swapped$build <- first$build
  expect_error(bris_merge(first, swapped), "share 2 was not grown on the data it carries")
  # Shares saved before they kept a fingerprint of their data still join.
  old <- lapply(list(first, second), function(s) {
    s$piece$data_key <- NULL
    s
  })
  expect_same_fit(bris_merge(old), whole)
})

test_that("forests grown separately join into one larger forest", {
  f <- survival::Surv(time, status) ~ .
  d <- survival::veteran
  a <- bris_forest(f, data = d, ntree = 15, seed = 1, threads = 1, estimates = c("oob", "inbag"))
  b <- bris_forest(f, data = d, ntree = 25, seed = 2, threads = 1, estimates = c("oob", "inbag"))
  m <- bris_merge(list(a, b), threads = 1)
  expect_identical(m$settings$ntree, 40L)
  expect_identical(m$tree_seeds, c(a$tree_seeds, b$tree_seeds))
  expect_identical(m$forest$node_id, c(a$forest$node_id, b$forest$node_id))
  expect_identical(m$leaf_count, c(a$leaf_count, b$leaf_count))
  expect_length(m$error, 40)
  # Every tree contributes to every case's in-bag estimate: the joined one
  # is the two forests' estimates weighted by their numbers of trees.
  expect_equal(m$survival_inbag, (15 * a$survival_inbag + 25 * b$survival_inbag) / 40, tolerance = 1e-12)
  new <- d[c(3, 50, 99), ]
  expect_equal(predict(m, new)$chf, (15 * predict(a, new)$chf + 25 * predict(b, new)$chf) / 40, tolerance = 1e-12)
  # The error after the 15 trees of the first forest is the first forest's.
  expect_equal(m$error[15], a$error[15])
  expect_error(bris_merge(a, bris_forest(f, data = d[-1, ], ntree = 5, seed = 3, threads = 1)),
               "same data with the same settings")
})

test_that("shares and clusters are checked, and a lost worker gives a clear error and stops the cluster", {
  f <- survival::Surv(time, status) ~ .
  d <- survival::veteran
  expect_error(bris_forest(f, data = d, ntree = 10, trees = c(1, 3)), "one run of consecutive")
  expect_error(bris_forest(f, data = d, ntree = 10, trees = 0:3), "from 1 to ntree")
  expect_error(bris_forest(f, data = d, ntree = 10, trees = 1:3, proximity = TRUE), "not available for a forest grown in pieces")
  expect_error(bris_forest(f, data = d, ntree = 10, trees = 1:3, keep_forest = FALSE), "keep_forest")
  expect_error(bris_forest(f, data = d, ntree = 10, cluster = "localhost"), "must be a cluster")
  cl <- parallel::makePSOCKcluster(2)
  pids <- unlist(parallel::clusterCall(cl, Sys.getpid))
  # A worker's own error comes back with its message, and the cluster stays usable.
  parallel::clusterCall(cl[2], function() {
    ns <- asNamespace("brisvane")
    unlockBinding(".grow_call", ns)
    assign(".grow_call", function(...) stop("no space left on the worker"), envir = ns)
  })
  expect_error(bris_forest(f, data = d, ntree = 4, cluster = cl), "cluster failed: .*no space left on the worker")
  expect_identical(unlist(parallel::clusterCall(cl, Sys.getpid)), pids)
  # A lost worker: the others are stopped and nothing is left running.
  tools::pskill(pids[1])
  Sys.sleep(0.5)
  expect_error(bris_forest(f, data = d, ntree = 4, seed = 1, cluster = cl), "worker was lost.*stopped")
  alive <- function() any(vapply(pids, function(p) isTRUE(tools::pskill(p, 0L)), TRUE))
  for (i in 1:50) if (alive()) Sys.sleep(0.1)
  expect_false(alive())
})

test_that("lean estimates: only what is asked for is kept, and the out-of-bag ones can be remade", {
  f <- survival::Surv(time, status) ~ .
  d <- survival::veteran
  full <- bris_forest(f, data = d, ntree = 20, seed = 5, threads = 1, estimates = c("oob", "inbag"))
  lean <- bris_forest(f, data = d, ntree = 20, seed = 5, threads = 1)
  none <- bris_forest(f, data = d, ntree = 20, seed = 5, threads = 1, estimates = "none")
  expect_null(lean$survival_inbag)
  expect_identical(lean$survival, full$survival)
  expect_identical(lean$error, full$error)
  expect_null(none$survival)
  expect_null(none$mortality)
  expect_identical(none$error, full$error)
  # For the error alone the engine makes no cases-by-time estimates at all.
  raw <- grow_raw(d$time, d$status, d[, c("trt", "karno", "age")], ntree = 5L, seed = -5L, threads = 1L,
                  ens = "oob", optH_extra = "oob_mortality_only")
  expect_false(any(c("oobEnsbSRV", "oobEnsbCHF") %in% names(raw)))
  expect_length(raw$oobEnsbMRT, nrow(d))
  mg <- mgus_cr()
  cr <- bris_forest(survival::Surv(etime, event) ~ ., data = mg, ntree = 8, seed = 4, threads = 1)
  cr_none <- bris_forest(survival::Surv(etime, event) ~ ., data = mg, ntree = 8, seed = 4, threads = 1,
                         estimates = "none")
  expect_identical(cr_none$error, cr$error)
  expect_null(cr_none$cif)
  expect_output(print(none), "out-of-bag concordance error")
  expect_s3_class(summary(none), "summary.bris_forest")
  # predict() without new data remakes the out-of-bag estimates from the trees.
  p <- predict(none)
  expect_identical(p$survival, full$survival)
  expect_identical(p$mortality, full$mortality)
  expect_error(plot_survival(lean, oob = FALSE), "no survival estimates")
  expect_error(as.data.frame(none), "holds no oob estimates")
  expect_error(bris_forest(f, data = d, ntree = 2, estimates = "all"), "'estimates' must be")
  # Without bootstrap the in-bag estimates stand for the default.
  nb <- bris_forest(f, data = d, ntree = 5, seed = 5, threads = 1, bootstrap = "none")
  expect_false(is.null(nb$survival_inbag))
  cls <- bris_forest(Species ~ ., data = iris, ntree = 10, seed = 1, threads = 1, estimates = "inbag")
  expect_null(cls$probability)
  expect_equal(rowSums(cls$probability_inbag), setNames(rep(1, 150), rownames(iris)))
})

test_that("cluster = \"future\" grows under the user's plan the forest one call grows, and failures are named", {
  skip_if_not_installed("future")
  f <- survival::Surv(time, status) ~ .
  d <- survival::veteran
  local <- bris_forest(f, data = d, ntree = 10, seed = 8, threads = 1)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_same_fit(bris_forest(f, data = d, ntree = 10, seed = 8, threads = 1, cluster = "future"), local)
  # A share that fails stops the call with its message.
  future::plan(future::sequential)
  ns <- asNamespace("brisvane")
  grow_call <- get(".grow_call", ns)
  unlockBinding(".grow_call", ns)
  on.exit({ assign(".grow_call", grow_call, envir = ns); lockBinding(".grow_call", ns) }, add = TRUE, after = FALSE)
  assign(".grow_call", function(...) stop("no space left on the worker"), envir = ns)
  expect_error(bris_forest(f, data = d, ntree = 4, cluster = "future"), "through future failed: no space left on the worker")
})
