#' Time-dependent Brier score and AUC of a survival forest
#'
#' Scores the predicted risk of an event by each evaluation time, out of
#' bag by default: the fit's out-of-bag estimates of the cases it was grown
#' on (only cases with an observed response and at least one tree that
#' left them out), or the predictions for `newdata` (cases whose response
#' is missing are left out, with a message).  The risk is one minus the
#' survival for a survival forest and the cumulative incidence of the cause
#' for a competing-risk forest, read off the forest's time grid as a step
#' function (see `times` in [predict.bris_forest()]).
#'
#' Censoring is handled by inverse probability of censoring weights from
#' the reverse Kaplan-Meier estimate G of the scored cases (censoring as
#' the event; at a time with both, failures come before censorings),
#' with the conventions of `riskRegression::Score()`:
#' * Brier score at t: the mean over all scored cases of the weighted
#'   squared difference between the event indicator (an event of the cause
#'   by t) and the predicted risk, a case with an event (of any cause) by t
#'   weighing 1 / G(T-), one still at risk after t 1 / G(t), one censored
#'   by t nothing;
#' * AUC at t: cumulative cases (an event of the cause by t, weight
#'   1 / G(T-)) against dynamic controls (still at risk after t, weight
#'   1 / G(t), and with competing risks also the cases with an event of
#'   another cause by t, weight 1 / G(T-)); the weighted share of
#'   case-control pairs whose case has the larger risk, ties counting one
#'   half; `NA` without cases or controls;
#' * integrated Brier score (attribute `"ibs"`): as `Score()`'s `"ibs"`
#'   summary at the last time, each Brier score held until the next time
#'   (a left step function, zero before the first time) and the area
#'   divided by the last time, so the score at the last time itself does
#'   not enter.
#'
#' The computation runs in compiled code in O(n log n) per time (one sort
#' of the risks for the AUC), so a forest of 100,000 cases is scored at 50
#' times in about a second.
#'
#' @param fit a survival or competing-risk `"bris_forest"`.
#' @param newdata optional data frame of cases holding the predictors and
#'   the response; `NULL` scores the out-of-bag estimates.
#' @param times evaluation times (sorted, duplicates dropped); by default
#'   the points of the fit's time grid up to the 90% quantile of the scored
#'   cases' observed times (where enough cases remain at risk for the
#'   weights to be stable), thinned to at most 50.
#' @param cause competing risks: the causes to score (names or numbers);
#'   by default all.
#' @param ... not used.
#' @return A data frame of class `"bris_score"` with columns `cause`
#'   (competing risks only), `time`, `brier` and `auc`, and the attributes
#'   `"ibs"` (the integrated Brier score, one per cause), `"n"` (cases
#'   scored) and `"estimate"` (`"oob"` or `"new"`).  It prints and plots
#'   (Brier score and AUC against time, base graphics).
#' @seealso `summary()` of a survival forest shows the out-of-bag scores.
#'   The forest also has methods for `riskRegression::predictRisk()` and
#'   `pec::predictSurvProb()`, so those packages' `Score()` and `pec()`
#'   take a fit directly.
#' @examples
#' library(survival)
#' fit <- bris_forest(Surv(time, status) ~ karno + age + celltype, data = veteran, ntree = 100,
#'                    threads = 1, seed = 1)
#' s <- bris_score(fit)
#' s
#' attr(s, "ibs")
#' plot(s)
#' @export
bris_score <- function(fit, newdata = NULL, times = NULL, cause = NULL, ...) {
  .refuse_unknown_arguments(match.call(expand.dots = FALSE)$..., c("newdata", "times", "cause"),
                            "bris_score")
  family <- .family_of(fit)
  if (!family$name %in% c("survival", "competing"))
    stop("bris_score() scores survival and competing-risk forests", call. = FALSE)
  competing <- family$name == "competing"
  causes <- if (competing) .score_causes(cause, fit$causes) else 1L
  if (!competing && !is.null(cause)) stop("'cause' applies to competing-risk forests only", call. = FALSE)
  if (is.null(newdata)) {
    pred <- .oob_prediction(fit, family)
    time <- fit$time
    status <- fit$status
    kind <- "oob"
  } else {
    response <- .score_response(fit, newdata)
    pred <- stats::predict(fit, newdata[response$keep, , drop = FALSE], trace = FALSE)
    time <- response$time
    status <- response$status
    kind <- "new"
  }
  estimates <- if (competing) pred$cif else list(pred$survival)
  # Out-of-bag estimates carry NA rows for cases that na.exclude left out.
  if (kind == "oob") estimates <- lapply(estimates, function(m) .grown_rows(fit, m))
  scored <- !is.na(time) & !is.na(status) & !is.na(estimates[[1]][, 1])
  if (!any(scored)) stop("no case to score: none has both a response and an out-of-bag estimate", call. = FALSE)
  time <- as.double(time[scored])
  status <- as.double(status[scored])
  grid <- fit$time_grid
  times <- if (is.null(times)) .default_score_times(grid, time) else sort(unique(.times_arg(times)))
  .check_times_memory(length(time), length(times), copies = 3)
  parts <- lapply(causes, function(k) {
    m <- estimates[[if (competing) k else 1L]][scored, , drop = FALSE]
    risk <- if (competing) .step_at(m, grid, times, 0) else 1 - .step_at(m, grid, times, 1)
    res <- .Call(bv_scoreIPCW, time, status, risk, times, as.integer(k))
    out <- data.frame(time = times, brier = res$brier, auc = res$auc)
    if (competing) out <- cbind(cause = factor(fit$causes[k], fit$causes), out)
    out
  })
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  ibs <- vapply(parts, function(p) .integrated_brier(p$time, p$brier), 0)
  if (competing) names(ibs) <- fit$causes[causes]
  structure(out, class = c("bris_score", "data.frame"), ibs = ibs, ibs_time = max(times), n = length(time),
            estimate = kind)
}

.score_causes <- function(cause, causes) {
  if (is.null(cause)) return(seq_along(causes))
  k <- if (is.character(cause) || is.factor(cause)) match(as.character(cause), causes)
       else if (is.numeric(cause) && all(cause == round(cause))) ifelse(cause >= 1 & cause <= length(causes), cause, NA)
       else NA
  if (!length(k) || anyNA(k))
    stop(sprintf("'cause' must name causes of the fit (%s) or number them 1 to %d",
                 paste(causes, collapse = ", "), length(causes)), call. = FALSE)
  as.integer(k)
}

# The survival response of new data with missing values allowed: the
# cases lacking one are left out of the score.
.score_response <- function(fit, newdata) {
  if (!is.data.frame(newdata)) stop("'newdata' must be a data frame", call. = FALSE)
  lhs <- fit$terms[[2]]
  absent <- setdiff(all.vars(lhs), names(newdata))
  if (length(absent))
    stop(sprintf("'newdata' lacks the response column%s %s: scoring needs the observed times and events",
                 if (length(absent) > 1) "s" else "", paste0("'", absent, "'", collapse = ", ")), call. = FALSE)
  keep <- stats::complete.cases(as.data.frame(lapply(all.vars(lhs), function(v) newdata[[v]])))
  if (!any(keep)) stop("no case of 'newdata' has a complete response", call. = FALSE)
  if (any(!keep))
    message(sprintf("leaving out %d case%s of 'newdata' with a missing response", sum(!keep),
                    if (sum(!keep) > 1) "s" else ""))
  y <- .survival_new_response(fit, newdata[keep, , drop = FALSE])
  list(keep = keep, time = y[, 1], status = y[, 2])
}

.default_score_times <- function(grid, time) {
  upper <- stats::quantile(time, 0.9, names = FALSE, type = 1)
  t <- grid[grid <= upper & grid >= min(time)]
  if (!length(t)) t <- upper
  if (length(t) > 50) t <- t[unique(round(seq(1, length(t), length.out = 50)))]
  t
}

# riskRegression::Score's integrated Brier score at the last time.
.integrated_brier <- function(times, brier) {
  K <- length(times)
  last <- times[K]
  if (K < 2 || last <= 0) return(0)
  sum(brier[-K] * diff(times)) / last
}

#' @export
print.bris_score <- function(x, ...) {
  kind <- if (identical(attr(x, "estimate"), "oob")) "out-of-bag estimates" else "new cases"
  cat(sprintf("Time-dependent accuracy (IPCW), %d cases (%s)\n", attr(x, "n"), kind))
  print(format(as.data.frame(unclass(x)), digits = 4), row.names = FALSE)
  ibs <- attr(x, "ibs")
  last <- attr(x, "ibs_time")
  if (length(ibs) > 1)
    cat(sprintf("Integrated Brier score to time %s: %s\n", format(last),
                paste(sprintf("%s %.4f", names(ibs), ibs), collapse = ", ")))
  else cat(sprintf("Integrated Brier score to time %s: %.4f\n", format(last), ibs))
  invisible(x)
}

#' @export
plot.bris_score <- function(x, ...) {
  d <- as.data.frame(unclass(x))
  groups <- if (is.null(d$cause)) list(d) else split(d, d$cause, drop = TRUE)
  old <- graphics::par(mfrow = c(1, 2))
  on.exit(graphics::par(old))
  for (what in c("brier", "auc")) {
    y <- do.call(cbind, lapply(groups, function(g) g[[what]]))
    args <- utils::modifyList(list(x = groups[[1]]$time, y = y, type = if (nrow(y) > 1) "s" else "p", lty = 1,
                                   col = seq_len(ncol(y)), xlab = "Time",
                                   ylab = if (what == "brier") "Brier score" else "AUC",
                                   main = if (what == "brier") "Brier score (IPCW)" else "Time-dependent AUC"),
                              list(...))
    do.call(graphics::matplot, args)
    if (what == "auc") graphics::abline(h = 0.5, lty = 3, col = "grey50")
    if (length(groups) > 1) graphics::legend("topright", legend = names(groups), col = args$col, lty = 1, bty = "n")
  }
  invisible(x)
}

# ---- methods for the evaluation packages --------------------------------
# Registered only when riskRegression or pec is installed (NAMESPACE's
# delayed S3method registration), so both stay suggestions.

#' Risk and survival predictions for riskRegression and pec
#'
#' Methods for `riskRegression::predictRisk()` and `pec::predictSurvProb()`,
#' so that `riskRegression::Score()` and `pec::pec()` take a survival or
#' competing-risk forest as they take a Cox model.  `predictRisk()` gives
#' the probability of an event by each time: one minus the forest's
#' survival, or for competing risks the cumulative incidence of `cause`;
#' `predictSurvProb()` gives the survival.  Both are read at `times` as
#' [predict.bris_forest()] reads them, for the cases of `newdata`.
#'
#' @param object a survival or competing-risk `"bris_forest"`.
#' @param newdata a data frame of cases.
#' @param times evaluation times.
#' @param cause competing risks: the cause, by name (as `riskRegression`
#'   passes it) or number.
#' @param ... `threads` is passed to [predict.bris_forest()]; other arguments
#'   the evaluation packages pass are not used.
#' @return A matrix with one row per case of `newdata` and one column per
#'   time.
#' @examples
#' if (requireNamespace("riskRegression", quietly = TRUE)) {
#'   library(survival)
#'   fit <- bris_forest(Surv(time, status) ~ karno + age, data = veteran[-(1:30), ], ntree = 50,
#'                      threads = 1, seed = 1)
#'   riskRegression::Score(list(forest = fit), Surv(time, status) ~ 1, data = veteran[1:30, ],
#'                         times = c(30, 90))$Brier$score
#' }
#' @name bris_forest_risk
#' @rawNamespace S3method(riskRegression::predictRisk, bris_forest)
#' @rawNamespace S3method(pec::predictSurvProb, bris_forest)
predictRisk.bris_forest <- function(object, newdata, times, cause, ...) {
  family <- .family_of(object)
  if (!family$name %in% c("survival", "competing"))
    stop("risk predictions at times need a survival or competing-risk forest", call. = FALSE)
  pred <- stats::predict(object, newdata, times = times, threads = .threads_of(...), trace = FALSE)
  m <- if (family$name == "competing") {
    if (missing(cause) || is.null(cause)) stop("give the 'cause' whose risk is wanted", call. = FALSE)
    pred$cif[[.score_causes(cause, object$causes)]]
  } else 1 - pred$survival
  unname(m)
}

#' @rdname bris_forest_risk
predictSurvProb.bris_forest <- function(object, newdata, times, ...) {
  family <- .family_of(object)
  if (family$name != "survival") stop("survival probabilities need a survival forest", call. = FALSE)
  unname(stats::predict(object, newdata, times = times, threads = .threads_of(...), trace = FALSE)$survival)
}

# The evaluation packages pass arguments of their own through `...`; only
# the thread count is ours.
.threads_of <- function(..., threads = NULL) threads
