#' Grow a random survival forest
#'
#' Grows a forest of survival trees from right-censored data with the
#' log-rank split rule and returns in-bag and out-of-bag estimates of the
#' survival function, the cumulative hazard and mortality for every case,
#' together with the out-of-bag concordance error as trees are added.
#'
#' @param formula a formula whose left side is a `survival::Surv(time, status)`
#'   object (status 0 = censored, 1 = event, or logical) and whose right side
#'   names the predictors (`.` for all other columns).
#' @param data a data frame holding the variables of the formula.
#' @param ntree number of trees.
#' @param mtry number of predictors tried at each split; by default the
#'   square root of the number of predictors, rounded up.
#' @param nodesize minimum size of a terminal node: a node is split only when
#'   it holds at least twice this many cases.
#' @param nodedepth maximum depth of a tree; `NULL` for no limit.
#' @param nsplit number of random split points tried per predictor; `0`
#'   tries every split point.
#' @param bootstrap `"by.root"` draws a bootstrap sample for each tree,
#'   `"none"` grows every tree on all cases (no out-of-bag estimates).
#' @param sampling `"with.replacement"` or `"without.replacement"`.
#' @param sample_size size of each tree's sample; by default the number of
#'   cases (with replacement) or 63.2\% of it (without replacement).
#' @param time_grid time points at which the estimates are returned; by
#'   default the distinct event times, thinned to at most `ntime` quantiles
#'   when there are more.
#' @param ntime largest number of time points of the default grid.
#' @param error_block the prediction error is recorded every `error_block`
#'   trees.
#' @param threads number of threads; `NULL` uses all cores.
#' @param seed integer seed; the same seed gives the same forest whatever the
#'   number of threads.  By default it is drawn from R's random number
#'   generator, so `set.seed()` makes fits reproducible.
#' @param trace print progress every `trace` seconds (`0` for none).
#' @return An object of class `"bris_forest"`: a list with the time grid,
#'   the in-bag (`survival`, `chf`, `mortality`) and out-of-bag
#'   (`survival_oob`, `chf_oob`, `mortality_oob`) estimates as matrices with
#'   one row per case and one column per time point, the out-of-bag error
#'   by number of trees (`error`), the terminal node counts, the seed and
#'   the settings.
#' @examples
#' library(survival)
#' fit <- bris_forest(Surv(time, status) ~ trt + celltype + karno + age,
#'                    data = veteran, ntree = 100, threads = 1, seed = 1)
#' fit
#' plot(fit)
#' @export
bris_forest <- function(formula, data, ntree = 500, mtry = NULL, nodesize = 15, nodedepth = NULL,
                        nsplit = 10, bootstrap = c("by.root", "none"),
                        sampling = c("with.replacement", "without.replacement"), sample_size = NULL,
                        time_grid = NULL, ntime = 150, error_block = 1, threads = NULL, seed = NULL,
                        trace = 0) {
  call <- match.call()
  bootstrap <- match.arg(bootstrap)
  sampling <- match.arg(sampling)
  prep <- .survival_frame(formula, data)
  n <- length(prep$time)
  p <- ncol(prep$x)
  if (n < 2) stop("at least two complete cases are needed", call. = FALSE)
  if (!any(prep$status > 0)) stop("the data hold no event", call. = FALSE)
  ntree <- .count_arg(ntree, "ntree")
  mtry <- if (is.null(mtry)) max(1L, ceiling(sqrt(p))) else .count_arg(mtry, "mtry")
  if (mtry > p) stop(sprintf("'mtry' must not exceed the number of predictors (%d)", p), call. = FALSE)
  nodesize <- .count_arg(nodesize, "nodesize")
  nodedepth <- if (is.null(nodedepth)) -1L else .count_arg(nodedepth, "nodedepth", allow_zero = TRUE)
  nsplit <- .count_arg(nsplit, "nsplit", allow_zero = TRUE)
  error_block <- .count_arg(error_block, "error_block")
  if (error_block > ntree) stop("'error_block' must not exceed 'ntree'", call. = FALSE)
  threads <- if (is.null(threads)) -1L else .count_arg(threads, "threads")
  trace <- .count_arg(trace, "trace", allow_zero = TRUE)
  seed <- .seed_arg(seed)
  time_grid <- .time_grid(prep$time, prep$status, time_grid, ntime)
  swor <- sampling == "without.replacement"
  if (is.null(sample_size)) sample_size <- if (swor) ceiling(0.632 * n) else n
  sample_size <- .count_arg(sample_size, "sample_size")
  if (swor && sample_size > n) stop("'sample_size' cannot exceed the number of cases without replacement",
                                    call. = FALSE)
  oob <- bootstrap != "none"
  args <- .grow_args(prep$time, prep$status, prep$x, ntree = ntree, mtry = mtry, nodesize = nodesize,
                     nodedepth = nodedepth, nsplit = nsplit, splitrule = 1L,
                     bootstrap = bootstrap, samptype = if (swor) "swor" else "swr",
                     sampsize = if (sample_size != n || swor) sample_size else NULL,
                     time_interest = time_grid, seed = seed, threads = threads, block = error_block,
                     ens = if (oob) c("all", "oob") else "all", perf = oob, forest = TRUE, trace = trace)
  started <- proc.time()[["elapsed"]]
  raw <- .grow_call(args)
  elapsed <- proc.time()[["elapsed"]] - started
  .forest_object(raw, prep, time_grid, call, list(
    ntree = ntree, mtry = mtry, nodesize = nodesize, nodedepth = nodedepth, nsplit = nsplit,
    bootstrap = bootstrap, sampling = sampling, sample_size = sample_size, error_block = error_block,
    seed = seed, seconds = elapsed))
}

.forest_object <- function(raw, prep, time_grid, call, settings) {
  n <- length(prep$time)
  K <- length(time_grid)
  labels <- list(prep$case_names, format(time_grid, trim = TRUE))
  as_cases_by_time <- function(v) if (is.null(v)) NULL else matrix(v, n, K, dimnames = labels)
  as_cases <- function(v) if (is.null(v)) NULL else stats::setNames(v, prep$case_names)
  structure(list(
    call = call, formula = prep$formula, predictors = colnames(prep$x), n = n,
    events = sum(prep$status > 0), time = prep$time, status = prep$status, time_grid = time_grid,
    survival = as_cases_by_time(raw$allEnsbSRV), chf = as_cases_by_time(raw$allEnsbCHF),
    mortality = as_cases(raw$allEnsbMRT),
    survival_oob = as_cases_by_time(raw$oobEnsbSRV), chf_oob = as_cases_by_time(raw$oobEnsbCHF),
    mortality_oob = as_cases(raw$oobEnsbMRT),
    error = raw$perfSurv, leaf_count = raw$leafCount, tree_seeds = raw$seed,
    dropped = prep$dropped, settings = settings
  ), class = "bris_forest")
}

#' @export
print.bris_forest <- function(x, ...) {
  s <- x$settings
  cat("Random survival forest (log-rank splitting)\n")
  cat(sprintf("  cases: %d (events: %d)%s   predictors: %d\n", x$n, x$events,
              if (x$dropped > 0) sprintf(", %d incomplete dropped", x$dropped) else "", length(x$predictors)))
  cat(sprintf("  trees: %d   mtry: %d   nodesize: %d   nsplit: %d   mean leaves per tree: %.1f\n",
              s$ntree, s$mtry, s$nodesize, s$nsplit, mean(x$leaf_count)))
  err <- .final_error(x)
  if (!is.na(err)) cat(sprintf("  out-of-bag concordance error: %.4f\n", err))
  cat(sprintf("  time points: %d   seed: %d   fitted in %.2f s\n", length(x$time_grid), s$seed, s$seconds))
  invisible(x)
}

#' @export
summary.bris_forest <- function(object, ...) {
  err <- object$error
  recorded <- which(!is.na(err))
  structure(list(
    n = object$n, events = object$events, ntree = object$settings$ntree,
    error = .final_error(object),
    error_path = data.frame(trees = recorded, error = err[recorded]),
    leaves = summary(object$leaf_count),
    mortality_oob = if (is.null(object$mortality_oob)) NULL else summary(object$mortality_oob)
  ), class = "summary.bris_forest")
}

#' @export
print.summary.bris_forest <- function(x, ...) {
  cat(sprintf("Random survival forest: %d cases, %d events, %d trees\n", x$n, x$events, x$ntree))
  if (!is.na(x$error)) cat(sprintf("Out-of-bag concordance error: %.4f\n", x$error))
  cat("Terminal nodes per tree:\n")
  print(x$leaves)
  if (!is.null(x$mortality_oob)) {
    cat("Out-of-bag mortality (expected events):\n")
    print(x$mortality_oob)
  }
  invisible(x)
}

.final_error <- function(fit) {
  err <- fit$error
  if (is.null(err) || all(is.na(err))) return(NA_real_)
  err[max(which(!is.na(err)))]
}
