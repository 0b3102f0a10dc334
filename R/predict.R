#' Predict with a random forest
#'
#' Drops new cases down every tree of a fitted forest and averages the
#' trees' estimates, giving the same kinds of estimates as the fit: survival,
#' cumulative hazard and mortality for a survival forest (on the fit's time
#' grid); cumulative incidence, cause-specific cumulative hazard and
#' expected time lost to each cause for a competing-risk forest; means (and
#' conditional quantiles, when the fit has them) for a regression forest;
#' class probabilities and voted classes for a classification forest.
#' When `newdata` also holds the response (the variables of the formula's
#' left side), the test error is returned as `error`, measured as the fit's
#' out-of-bag error is: the concordance error of the predicted mortality
#' (one per cause with competing risks), the mean squared error, or the
#' classification error (overall, then per class).
#'
#' Without `newdata` the out-of-bag estimates and error of the fit are
#' returned: for the cases the forest was grown on these are the honest
#' estimates, while `predict(fit, newdata = training data)` gives the in-bag
#' ones (every tree contributes to every case, so they are optimistic).
#'
#' `newdata` is matched to the training predictors by name, in any column
#' order; transformed predictors such as `log(x)` are computed from the
#' columns they name.  Factor values are matched by their labels, whatever
#' the order or set of levels of the new factor.  Then:
#' * a missing predictor column is an error naming it;
#' * a factor value that the fit never saw cannot be sent down a split on
#'   that factor: it is treated as a missing value, with a warning naming
#'   the predictor and the labels;
#' * missing values (`NA`) are allowed: at a split on a variable a case
#'   lacks, the case goes left with the probability of the left daughter's
#'   share of the node's in-bag training cases (drawn from the tree's own
#'   random stream, so the result is reproducible, does not depend on the
#'   threads, and is the same whether or not the fit kept its terminal
#'   estimates).  A fit grown on incomplete data instead fills the case's
#'   missing values in each node from the node's in-bag training cases, as
#'   its trees did for the training cases;
#' * a column of the wrong kind (numbers where the fit had a factor, or
#'   labels where it had numbers) is an error.
#'
#' A fit keeps what prediction needs (the trees, the per-tree random seeds
#' and its training predictors) unless it was grown with
#' `keep_forest = FALSE`; it can be saved with [saveRDS()] and predicts
#' identically when read back in another session.  A fit that keeps its
#' terminal estimates (regression and classification forests by default,
#' see `keep_terminal` in [bris_forest()]) walks each new case straight to
#' them; otherwise each tree is first replayed on the training data to
#' remake them, which gives the same estimates more slowly.
#'
#' @param object a fitted `"bris_forest"`.
#' @param newdata a data frame of new cases holding the predictors of the
#'   fit (and optionally the response); missing or `NULL` for the fit's own
#'   out-of-bag estimates.
#' @param threads number of threads; `NULL` uses all cores.  The result does
#'   not depend on it.
#' @param proximity,distance proximity or tree distance of the new cases
#'   (see [bris_forest()]): `FALSE` (the default), `TRUE` or `"training"`
#'   (each new case against each training case, a new-by-training matrix)
#'   or `"new"` (the new cases among themselves, a symmetric matrix).
#' @param forest_weights `TRUE` for the forest weights of the new cases over
#'   the training cases (new-by-training matrix, rows summing to 1).
#' @param case_depth `TRUE` for the depth of each new case's terminal node
#'   (new cases by trees).
#' @param per_tree `TRUE` to add `per_tree`, each tree's own estimate of
#'   each new case, for the spread across the trees: a cases-by-trees matrix
#'   of means (regression) or mortality (survival), or a
#'   cases-by-classes-by-trees array of class probabilities (classification;
#'   a tree's probabilities are the class shares of the in-bag cases in the
#'   case's terminal node) or of expected time lost to each cause (competing
#'   risks).  Their mean over the trees is the forest's estimate.  A fit
#'   that keeps its terminal estimates (`keep_terminal` in [bris_forest()],
#'   the default for regression and classification) reads them off in one
#'   walk, about twice the time of a plain prediction; otherwise each tree
#'   is asked alone, some fifty times slower for 500 trees (grow a
#'   survival forest with `keep_terminal = TRUE` to avoid it).  A result
#'   larger than half of the machine's memory is refused.
#' @param trace progress on the console: `TRUE` (the default in
#'   interactive sessions) prints every few seconds the trees done and the
#'   time left, once the prediction has taken that long; a number gives the
#'   seconds between lines; `FALSE` or `0` prints nothing.
#' @param times survival and competing-risk forests: times at which
#'   `survival`, `chf` and `cif` are returned instead of the fit's time grid
#'   (any non-negative times, in any order).  The estimates are step
#'   functions of time, read off the grid: at a time between two grid points
#'   the value at the earlier one, before the first grid point the value at
#'   time 0 (survival 1, cumulative hazard and incidence 0), after the last
#'   the last value.  `mortality` stays that of the whole grid.
#' @param ... not used: any other argument is an error naming the argument
#'   meant (`data` is `newdata` here; `type` is not needed, every estimate
#'   is returned).
#' @return An object of class `"bris_prediction"`: a list with `n` (number
#'   of cases), `estimate` (`"new"` or `"oob"`), `family` and the estimates,
#'   one row per case of `newdata` (named by its row names).  Survival:
#'   `time_grid`, and `survival` and `chf` with one column per time point
#'   and `mortality` (one value per case).  Competing risks: `time_grid`,
#'   `causes`, `cif` and `chf` as lists of case-by-time matrices, one per
#'   cause, and `mortality` as a case-by-cause matrix.  Regression:
#'   `predicted` (means) and, when the fit has quantiles, `quantiles` (a
#'   case-by-probability matrix).  Classification: `classes`, `probability`
#'   (a case-by-class matrix) and `predicted` (a factor, voted as the fit
#'   votes).  `error` is the test error, or `NULL` when `newdata` has no
#'   (complete) response.  With `times`, the element `times` holds them and
#'   the survival, hazard and incidence matrices have one column per time.
#'   `as.data.frame()` turns a prediction into long data, as for the fit.
#' @seealso [bris_forest()]
#' @examples
#' library(survival)
#' train <- veteran[-(1:30), ]
#' test <- veteran[1:30, ]
#' fit <- bris_forest(Surv(time, status) ~ trt + celltype + karno + age,
#'                    data = train, ntree = 100, threads = 1, seed = 1)
#' pred <- predict(fit, test, threads = 1)
#' pred
#' head(pred$mortality)
#' pred$error                       # held-out concordance error
#' # columns in another order, response left out: the same estimates
#' p2 <- predict(fit, test[, c("age", "karno", "celltype", "trt")], threads = 1)
#' all.equal(p2$survival, pred$survival)
#' cls <- bris_forest(Species ~ ., data = iris[-(1:10), ], ntree = 50, threads = 1, seed = 1)
#' predict(cls, iris[1:10, ], threads = 1)$probability
#' @export
predict.bris_forest <- function(object, newdata, threads = NULL, proximity = FALSE, distance = FALSE,
                                forest_weights = FALSE, case_depth = FALSE, per_tree = FALSE, times = NULL,
                                trace = interactive(), ...) {
  .refuse_unknown_arguments(match.call(expand.dots = FALSE)$..., .predict_arguments, "predict")
  family <- .family_of(object)
  .flag_arg(per_tree, "per_tree")
  times <- .times_arg(times, family)
  if (missing(newdata) || is.null(newdata)) {
    if (per_tree) stop("'per_tree' needs 'newdata'", call. = FALSE)
    return(.read_at_times(.oob_prediction(object, family), times))
  }
  forest <- .usable_forest(object)
  threads <- if (is.null(threads)) -1L else .count_arg(threads, "threads")
  new <- .forest_newdata(object, forest, newdata)
  response <- family$new_response(object, new$frame)
  args <- .predict_args(object, forest, family, new$x, response, threads)
  args$traceFlag <- .trace_flag(trace)
  req <- .new_relation_request(proximity, distance, forest_weights, case_depth, nrow(new$x), nrow(forest$x))
  if (req$any) {
    # The relations read the rebuilt trees, not the stored terminal records.
    args$optLow <- .options(args$optLow, req$optLow)
    args$optHigh <- .options(args$optHigh, list(membr_restore = FALSE, tnval_restore = FALSE, jit = FALSE), req$optHigh)
  }
  raw <- .replay_call(args)
  out <- family$estimates(raw, object, "allEnsb", new$case_names)
  out$error <- if (is.null(response)) NULL else family$error(raw, object)
  if (req$any) {
    extra <- .new_relation_outputs(raw, req, nrow(new$x), nrow(forest$x), object$settings$ntree, new$case_names)
    for (name in names(extra)) out[[name]] <- extra[[name]]
  }
  if (per_tree) out$per_tree <- .per_tree_estimates(object, forest, family, new$x, new$case_names, threads)
  .read_at_times(.prediction(object, family, out, nrow(new$x), "new"), times)
}

# The arguments predict() knows, in one place: any other name is refused
# with the nearest of these (see .refuse_unknown_arguments).
.predict_arguments <- c("newdata", "threads", "proximity", "distance", "forest_weights", "case_depth", "per_tree", "times", "trace")

# What each family adds to prediction, in one place: the engine's
# description of the training response, the test response read from new
# data, the shaping of the engine's ensembles into estimates, the error,
# and the fit's out-of-bag estimates that predict(fit) returns.
.forest_families <- function() list(
  survival = list(
    name = "survival",
    train_response = .survival_engine_response,
    new_response = .survival_new_response,
    estimates = .survival_estimates,
    error = function(raw, fit) .last_error(raw$perfSurv, 1L),
    oob = c("survival", "chf", "mortality"), oob_error = .final_error
  ),
  competing = list(
    name = "competing",
    train_response = .survival_engine_response,
    new_response = .survival_new_response,
    estimates = .competing_estimates,
    error = function(raw, fit) stats::setNames(.last_error(raw$perfSurv, length(fit$causes)), fit$causes),
    oob = c("cif", "chf", "mortality"), oob_error = .final_error
  ),
  regression = list(
    name = "regression",
    train_response = .outcome_engine_response,
    new_response = .outcome_new_response,
    estimates = .regression_estimates,
    error = function(raw, fit) .last_error(raw$perfRegr, 1L),
    oob = c("predicted", "quantiles"), oob_error = function(fit) .final_row(fit$error)
  ),
  classification = list(
    name = "classification",
    train_response = .outcome_engine_response,
    new_response = .outcome_new_response,
    estimates = .classification_estimates,
    error = function(raw, fit)
      stats::setNames(.last_error(raw$perfClas, length(fit$classes) + 1L), c("all", fit$classes)),
    oob = c("probability", "predicted"), oob_error = function(fit) .final_row(fit$error)
  ),
  multivariate = list(
    name = "multivariate",
    train_response = .mv_engine_response,
    new_response = .mv_new_response,
    estimates = .mv_estimates,
    error = .mv_error,
    oob = c("predicted", "outcomes"), oob_error = function(fit) .final_row(fit$error)
  )
)

.family_of <- function(fit) {
  if (!inherits(fit, "bris_forest")) stop("'object' must be a fitted bris_forest", call. = FALSE)
  name <- if (.is_competing(fit)) "competing" else if (!is.null(fit$family)) fit$family else "survival"
  family <- .forest_families()[[name]]
  if (is.null(family)) stop(sprintf("prediction is not available for forests of family '%s'", name), call. = FALSE)
  family
}

.prediction <- function(fit, family, estimates, n, kind) {
  head <- list(n = n, estimate = kind, family = family$name, time_grid = fit$time_grid, causes = fit$causes,
               classes = fit$classes)
  structure(c(Filter(Negate(is.null), head), estimates), class = "bris_prediction")
}

# Case-wise estimates of the grown cases with NA rows for the cases that
# na.exclude left out, as the fit's stored estimates have them.
.pad_rows <- function(v, fit) {
  omit <- fit$na.action
  if (is.null(v) || !inherits(omit, "exclude") || length(omit) == 0) return(v)
  if (is.list(v) && !is.data.frame(v)) lapply(v, function(m) stats::naresid(omit, m)) else stats::naresid(omit, v)
}

# The fit's own out-of-bag estimates in the form of a prediction.
.oob_prediction <- function(fit, family) {
  if (identical(fit$settings$bootstrap, "none"))
    stop("a forest grown with bootstrap = \"none\" has no out-of-bag estimates; give 'newdata'", call. = FALSE)
  err <- family$oob_error(fit)
  estimates <- fit[intersect(family$oob, names(fit))]
  if (all(vapply(estimates, is.null, TRUE)) && !is.null(fit$forest)) {
    # A fit that kept no out-of-bag estimates has them remade from its trees.
    raw <- .replay_ensembles(fit, .usable_forest(fit), oob = TRUE, inbag = FALSE, threads = -1L)
    estimates <- lapply(family$estimates(raw, fit, "oobEnsb", rownames(fit$forest$x)), .pad_rows, fit = fit)
  }
  if (all(vapply(estimates, is.null, TRUE)))
    stop("this fit keeps no out-of-bag estimates and no forest to remake them from: ",
         "grow it with estimates = \"oob\" or keep_forest = TRUE", call. = FALSE)
  .prediction(fit, family, c(estimates, list(error = if (all(is.na(err))) NULL else err)), NROW(estimates[[1]]),
              "oob")
}

# The error after the last tree: the engine records it once, at the end,
# when the block is the whole forest.
.last_error <- function(perf, columns) {
  if (is.null(perf)) return(NULL)
  m <- matrix(perf, ncol = columns, byrow = TRUE)
  m[nrow(m), ]
}

#' @export
print.bris_prediction <- function(x, ...) {
  kind <- switch(x$family, survival = "Survival", competing = "Competing-risk", regression = "Regression",
                 classification = "Classification", multivariate = "Multivariate")
  cat(sprintf("%s forest prediction for %d case%s%s%s\n", kind, x$n, if (x$n == 1) "" else "s",
              if (!is.null(x$times)) sprintf(" at %d chosen time%s", length(x$times), if (length(x$times) == 1) "" else "s")
              else if (is.null(x$time_grid)) "" else sprintf(" at %d time points", length(x$time_grid)),
              if (x$estimate == "oob") " (out-of-bag estimates of the fit)" else ""))
  if (!is.null(x$error)) {
    what <- if (x$estimate == "oob") "out-of-bag" else "test"
    measure <- switch(x$family, regression = "mean squared error", classification = "error",
                      multivariate = "error (MSE or misclassification)",
                      "concordance error")
    err <- x$error
    if (length(err) > 1) cat(sprintf("  %s %s: %s\n", what, measure,
                                     paste(sprintf("%s %.4f", names(err), err), collapse = ", ")))
    else cat(sprintf("  %s %s: %.4f\n", what, measure, err))
  }
  switch(x$family,
    survival = { cat("  mortality (expected events):\n"); print(summary(x$mortality)) },
    competing = { cat("  expected time lost to each cause:\n"); print(summary(x$mortality)) },
    regression = { cat("  predicted means:\n"); print(summary(x$predicted)) },
    classification = { cat("  predicted classes:\n"); print(table(x$predicted, useNA = "ifany")) },
    multivariate = { cat("  predictions:\n"); print(summary(x$predicted)) })
  invisible(x)
}

# ---- the stored forest ------------------------------------------------------

# Layout version of the stored forest: a fit whose record was laid out
# differently is refused rather than misread.
.forest_version <- 1L

# The forest as prediction needs it, held compactly: per node only the
# columns a tree walk reads, as the engine wrote them (integers stay
# integers).  Tree numbers and the position of each factor split's words
# follow from the per-tree node counts and word counts, so they are rebuilt
# when the forest is used rather than stored.  The training predictors are
# kept as the fit's frame (factors as integer codes with their levels): the
# trees' terminal estimates are remade from them.
.forest_record <- function(raw, prep, members = TRUE) {
  ntree <- length(raw$leafCount)
  tree <- raw$treeID
  if (is.null(tree) || is.unsorted(tree) || any(tree < 1L | tree > ntree))
    stop("the engine returned no usable forest record", call. = FALSE)
  record <- list(version = .forest_version, nodes = tabulate(tree, ntree), node_id = raw$nodeID,
                 node_size = raw$nodeSZ, right = raw$brnodeID, split_var = raw$parmID, split_point = raw$contPT,
                 words_size = raw$mwcpSZ, words = raw$mwcpPT, grow_options = raw$optLoGrow,
                 vimp_seeds = raw$seedVimp, x = prep$x)
  # Without terminal records the element is absent, not NULL, however the
  # forest was made (one call, or joined from shares).
  record$terminal <- .terminal_record(raw, members)
  record
}

# Terminal node estimates and member counts: the walk to the leaves then
# needs neither the training data nor rebuilt trees.  The member lists are
# kept only where something reads them: quantiles are made from the
# members, and the trees of a fit grown on incomplete data are rebuilt
# with their members rather than replayed.  The engine checks the lists
# against the leaves' counts before any walk; the per-leaf out-of-bag and
# in-bag lists it also writes are not needed and not kept.
.terminal_record <- function(raw, members = TRUE) {
  if (is.null(raw$tnRCNT)) return(NULL)
  list(members_drawn = if (members) raw$rmbrMembership, members = if (members) raw$ambrMembership,
       drawn_count = raw$tnRCNT,
       count = raw$tnACNT, survival = raw$tnSURV, mortality = raw$tnMORT, chf = raw$tnNLSN,
       cause_chf = raw$tnCSHZ, cif = raw$tnCIFN, mean = raw$tnREGR, class_count = raw$tnCLAS)
}

# The stored forest of a fit, checked enough that the engine gets a record
# of consistent lengths: a fit from another version or family, one grown
# without its forest, or an object edited by hand is refused here.
.usable_forest <- function(fit) {
  if (!inherits(fit, "bris_forest")) stop("'object' must be a fitted bris_forest", call. = FALSE)
  forest <- fit$forest
  if (is.null(forest))
    stop("this fit holds no forest (grown with keep_forest = FALSE): refit with keep_forest = TRUE to predict",
         call. = FALSE)
  if (!identical(forest$version, .forest_version))
    stop("this fit was made by another version of brisvane, whose stored forest cannot be read; refit it",
         call. = FALSE)
  ntree <- fit$settings$ntree
  nodes <- sum(as.numeric(forest$nodes))
  cols <- forest[c("node_id", "node_size", "right", "split_var", "words_size")]
  ok <- is.integer(forest$nodes) && length(forest$nodes) == ntree && all(forest$nodes >= 1L) &&
    all(vapply(cols, is.integer, TRUE)) && all(lengths(cols) == nodes) &&
    is.double(forest$split_point) && length(forest$split_point) == nodes &&
    is.integer(forest$words) && length(forest$words) == max(1, sum(as.numeric(forest$words_size))) &&
    is.integer(fit$leaf_count) && length(fit$leaf_count) == ntree &&
    is.integer(fit$tree_seeds) && length(fit$tree_seeds) == ntree &&
    is.integer(forest$grow_options) && length(forest$grow_options) == 1L && !is.na(forest$grow_options) &&
    is.data.frame(forest$x) && nrow(forest$x) == NROW(if (is.null(fit$y)) fit$time else fit$y) &&
    identical(names(forest$x), fit$predictors)
  if (!isTRUE(ok)) stop("the fit's stored forest is damaged (inconsistent lengths or types); refit it", call. = FALSE)
  forest
}

# Every call that replays a stored forest goes through here.  The engine
# checks each field of the stored fit against the others and against the
# data it carries before any work, and refuses an inconsistent one: a fit
# is a file users exchange, so such a refusal reads as damage to the fit.
# Refusals that already say so, refusals for memory, internal faults and
# interrupts pass unchanged.
.replay_call <- function(args, ...) {
  tryCatch(.predict_call(args, ...), error = function(e) {
    msg <- conditionMessage(e)
    if (grepl("damaged|memory|Technical Support", msg)) stop(msg, call. = FALSE)
    stop("the fit is damaged: ", msg, call. = FALSE)
  })
}

# Where the response of a stored formula is evaluated on new data: the
# formula's own environment, with the package's response constructors
# (Surv, bris_mv) filled in where that environment does not see them.  A
# fit read back in a session that attached only this package would
# otherwise not find Surv().
.response_env <- function(fit) {
  home <- environment(fit$terms)
  if (is.null(home)) home <- globalenv()
  env <- new.env(parent = home)
  own <- list(Surv = survival::Surv, bris_mv = bris_mv)
  for (name in names(own))
    if (!exists(name, envir = home, mode = "function")) assign(name, own[[name]], envir = env)
  env
}

# ---- new data -----------------------------------------------------------------

# The predictors of new data, converted as the training predictors were and
# put on the training columns' kinds and factor levels.  Returns the
# converted frame, the model frame (for the response) and the case names.
.forest_newdata <- function(fit, forest, newdata) {
  if (!is.data.frame(newdata)) stop("'newdata' must be a data frame", call. = FALSE)
  if (nrow(newdata) == 0) stop("'newdata' has no rows", call. = FALSE)
  tt <- stats::delete.response(fit$terms)
  absent <- setdiff(all.vars(tt), names(newdata))
  if (length(absent))
    stop(sprintf("'newdata' lacks the predictor column%s %s", if (length(absent) > 1) "s" else "",
                 paste0("'", absent, "'", collapse = ", ")), call. = FALSE)
  mf <- stats::model.frame(tt, newdata, na.action = stats::na.pass)[seq_along(attr(tt, "term.labels"))]
  x <- .convert_predictors(mf)
  train <- forest$x
  for (name in names(train)) x[[name]] <- .match_column(name, x[[name]], train[[name]], .kind(mf[[name]]))
  list(x = x[names(train)], frame = newdata, case_names = rownames(newdata))
}

# One new column on the kind of its training column: factors by label
# (unseen labels become missing, with a warning), numbers as numbers.
# `given` describes the column as newdata had it, before conversion.
.match_column <- function(name, v, train, given) {
  if (is.factor(train)) {
    if (!is.factor(v))
      stop(sprintf("predictor '%s' is a factor in the fit but %s in 'newdata'", name, given), call. = FALSE)
    labels <- as.character(v)
    unseen <- unique(labels[!is.na(labels) & !labels %in% levels(train)])
    if (length(unseen))
      warning(sprintf("predictor '%s' has level%s not seen in the fit (%s): treated as missing", name,
                      if (length(unseen) > 1) "s" else "", paste0("'", unseen, "'", collapse = ", ")),
              call. = FALSE)
    return(factor(labels, levels = levels(train), ordered = is.ordered(train)))
  }
  if (!is.numeric(v))
    stop(sprintf("predictor '%s' is numeric in the fit but %s in 'newdata'", name, given), call. = FALSE)
  as.numeric(v)
}

.kind <- function(v) if (is.factor(v)) "a factor" else if (is.character(v)) "character" else
  sprintf("of class %s", class(v)[1])

# The survival response of new data when it holds the response's variables;
# NULL otherwise, or (with a warning) when some response value is missing.
# Competing-risk events are matched to the fit's causes by label.
.survival_new_response <- function(fit, frame) {
  lhs <- fit$terms[[2]]
  if (!all(all.vars(lhs) %in% names(frame))) return(NULL)
  y <- eval(lhs, frame, .response_env(fit))
  if (!inherits(y, "Surv") || !attr(y, "type") %in% c("right", "mright"))
    stop("the response in 'newdata' is not a right-censored Surv() response", call. = FALSE)
  time <- as.numeric(y[, 1])
  status <- as.numeric(y[, 2])
  if (anyNA(time) || anyNA(status)) {
    warning("the response in 'newdata' has missing values: no test error is computed", call. = FALSE)
    return(NULL)
  }
  if (any(time < 0 | !is.finite(time))) stop("survival times in 'newdata' must be finite and non-negative",
                                             call. = FALSE)
  competing <- .is_competing(fit)
  if (competing != (attr(y, "type") == "mright"))
    stop(if (competing) "the fit has competing risks but the response in 'newdata' has a single event type"
         else "the fit has a single event type but the response in 'newdata' has competing risks", call. = FALSE)
  if (competing) {
    states <- attr(y, "states")
    code <- match(states[status[status > 0]], fit$causes)
    if (anyNA(code))
      stop(sprintf("'newdata' has events of causes the fit does not know: %s",
                   paste(unique(states[status[status > 0]][is.na(code)]), collapse = ", ")), call. = FALSE)
    status[status > 0] <- code
  }
  cbind(time, status)
}

# The response of a regression or classification fit in new data, when
# new data hold it; classes are matched to the fit's by label.
.outcome_new_response <- function(fit, frame) {
  lhs <- fit$terms[[2]]
  if (!all(all.vars(lhs) %in% names(frame))) return(NULL)
  y <- eval(lhs, frame, .response_env(fit))
  if (anyNA(y)) {
    warning("the response in 'newdata' has missing values: no test error is computed", call. = FALSE)
    return(NULL)
  }
  if (fit$family == "regression") {
    if (!is.numeric(y) || is.factor(y)) stop("the response in 'newdata' must be numeric, as in the fit", call. = FALSE)
    if (any(!is.finite(y))) stop("the response in 'newdata' must be finite", call. = FALSE)
    return(matrix(as.double(y), ncol = 1))
  }
  if (!is.factor(y) && !is.character(y) && !is.logical(y))
    stop("the response in 'newdata' must be a factor, character or logical, as in the fit", call. = FALSE)
  code <- match(as.character(y), fit$classes)
  if (anyNA(code))
    stop(sprintf("the response in 'newdata' has classes the fit does not know: %s",
                 paste(unique(as.character(y)[is.na(code)]), collapse = ", ")), call. = FALSE)
  matrix(as.double(code), ncol = 1)
}

# ---- engine arguments ----------------------------------------------------------

.survival_engine_response <- function(fit) {
  events <- sort(unique(fit$status[fit$status > 0]))
  list(description = list(2L, c("T", "S"), c(0L, 0L), integer(0), NULL, length(events), as.integer(events)),
       levels = NULL, matrix = cbind(as.double(fit$time), as.double(fit$status)), targets = list(0L, NULL))
}

.outcome_engine_response <- function(fit) {
  r <- .response_block(fit$y)
  list(description = list(1L, r$type, r$levels_max, r$levels_cnt, NULL, 0L, NULL), levels = r$levels,
       matrix = r$matrix, targets = list(1L, 1L))
}

# The engine's predict arguments, by position.  The bootstrap of every tree
# is drawn again from its stored seed, so the sampling description and the
# bootstrap bits must be those the forest was grown with.
.predict_args <- function(fit, forest, family, newx, response, threads) {
  s <- fit$settings
  n <- nrow(forest$x)
  ntree <- s$ntree
  train <- .covariate_matrix(forest$x)
  test <- .covariate_matrix(newx)$matrix
  y <- family$train_response(fit)
  grown <- forest$grow_options
  # Bootstrap mode, competing risks, the classification error and vote
  # and the quantile ensembles are what the grow run settled on.
  optLow <- .options(.option_values(grown, "optLow", .grown_kept_options), list(ens_all = TRUE),
                     if (!is.null(response)) list(perf = TRUE))
  tn <- forest$terminal
  restore <- !is.null(tn)
  optHigh <- list(boot_swor = identical(s$sampling, "without.replacement"),
                  membr_restore = restore, tnval_restore = restore, jit = restore)
  weights <- if (isTRUE(s$weighted)) as.double(fit$weights) else NULL
  tree <- rep.int(seq_len(ntree), forest$nodes)
  list(
    traceFlag = 0L, seedPtr = as.integer(s$engine_seed), optLow = optLow, optHigh = optHigh, vimpThreshold = 0.0,
    ntree = as.integer(ntree), observationSize = as.integer(n),
    responseDescription = y$description, rLevels = y$levels, responseIn = y$matrix,
    covariateDescription = list(ncol(train$matrix), train$type, train$levels_max, train$levels_cnt),
    xLevels = train$levels, observationIn = train$matrix,
    sampling = list(as.integer(n), weights, as.integer(s$sample_size), forest$bootstrap),
    timeInterest = list(length(fit$time_grid), if (is.null(fit$time_grid)) NULL else as.double(fit$time_grid)),
    totalNodeCount = length(tree), leafCount = fit$leaf_count,
    seeds = list(fit$tree_seeds, forest$vimp_seeds, as.integer(grown)),
    treeID = tree, nodeID = forest$node_id, nodeSZ = forest$node_size, brnodeID = forest$right,
    splits = list(forest$split_var, forest$split_point, forest$words_size, .word_offsets(tree, forest$words_size),
                  forest$words),
    rmbr = tn$members_drawn, ambr = tn$members, rcnt = tn$drawn_count, acnt = tn$count, surv = tn$survival,
    mort = tn$mortality, nlsn = tn$chf, cshz = tn$cause_chf, cifn = tn$cif, regr = tn$mean, clas = tn$class_count,
    targets = y$targets, ptnCount = 0L, marginal = NULL, interaction = list(0L, NULL),
    partial = list(0L, 0L, 0L, NULL, 0L, NULL, NULL),
    fobservationSize = nrow(test), frSize = if (is.null(response)) 0L else ncol(response),
    fresponseIn = response, fobservationIn = test,
    perfBlock = as.integer(ntree),
    quantiles = list(length(s$quantiles), if (is.null(s$quantiles)) NULL else as.double(s$quantiles),
                     if (is.null(s$quantile_epsilon)) 0.0 else as.double(s$quantile_epsilon)),
    getTree = rep(1L, ntree), unoWeight = NULL, numThreads = threads
  )
}

# The grow options a stored forest's later runs keep: the bootstrap mode,
# competing risks, the classification error and vote and the quantile
# ensembles.
.grown_kept_options <- c("boot", "comp_risk", "perf_brier", "perf_gmean", "clas_threshold", "quantile")

# Position of each factor split's first word among its tree's words (0 for
# other nodes): the running word count within the tree, plus one.
.word_offsets <- function(tree, size) {
  before <- cumsum(as.numeric(size)) - size
  tree_start <- before[match(seq_len(max(tree)), tree)]
  as.integer(ifelse(size > 0L, before - tree_start[tree] + 1, 0))
}

# ---- estimates -------------------------------------------------------------------

# Survival ensembles (prefix "allEnsb" or "oobEnsb") as case-by-time
# matrices and a mortality vector.
.survival_estimates <- function(raw, fit, prefix, case_names) {
  K <- length(fit$time_grid)
  labels <- list(case_names, format(fit$time_grid, trim = TRUE))
  by_time <- function(v) {
    if (is.null(v)) return(NULL)
    dim(v) <- c(length(v) %/% K, K)
    dimnames(v) <- labels
    v
  }
  mrt <- raw[[paste0(prefix, "MRT")]]
  list(survival = by_time(raw[[paste0(prefix, "SRV")]]), chf = by_time(raw[[paste0(prefix, "CHF")]]),
       mortality = if (is.null(mrt)) NULL else stats::setNames(mrt, case_names))
}

.competing_estimates <- function(raw, fit, prefix, case_names) {
  K <- length(fit$time_grid)
  E <- length(fit$causes)
  labels <- list(case_names, format(fit$time_grid, trim = TRUE))
  per_cause <- function(v) {
    if (is.null(v)) return(NULL)
    a <- array(v, c(length(v) %/% (K * E), K, E))
    stats::setNames(lapply(seq_len(E), function(e) matrix(a[, , e], dim(a)[1], K, dimnames = labels)),
                    fit$causes)
  }
  mrt <- raw[[paste0(prefix, "MRT")]]
  list(cif = per_cause(raw[[paste0(prefix, "CIF")]]), chf = per_cause(raw[[paste0(prefix, "CHF")]]),
       mortality = if (is.null(mrt)) NULL else matrix(mrt, length(mrt) %/% E, E,
                                                      dimnames = list(case_names, fit$causes)))
}

.regression_estimates <- function(raw, fit, prefix, case_names) {
  q <- fit$settings$quantiles
  qnt <- raw[[paste0(prefix, "QNT")]]
  list(predicted = stats::setNames(raw[[paste0(prefix, "RGR")]], case_names),
       quantiles = if (is.null(qnt)) NULL else
         matrix(qnt, length(case_names), length(q), dimnames = list(case_names, .quantile_labels(q))))
}

# Class probabilities, and the classes voted as the fit votes.
.classification_estimates <- function(raw, fit, prefix, case_names) {
  classes <- fit$classes
  probability <- matrix(raw[[paste0(prefix, "CLS")]], length(case_names), length(classes),
                        dimnames = list(case_names, classes))
  threshold <- if (identical(fit$settings$vote, "threshold")) .minority_threshold(fit$y)
  list(probability = probability, predicted = .vote(probability, classes, threshold))
}
