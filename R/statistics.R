#' Concordance error of a risk score
#'
#' Computes 1 - C for a risk score on right-censored data, where C is
#' Harrell's concordance index, optionally weighted per case (Uno's
#' inverse-probability-of-censoring weights), or, for competing risks, the
#' inverse-probability-of-censoring weighted index of one event type.  A
#' larger risk means an earlier expected event.
#'
#' @param time observed times.
#' @param status 0 for censored, otherwise the event type (1 for an event
#'   without competing risks).
#' @param risk predicted risk of each case.
#' @param weights optional non-negative case weights; cases of weight 0 take
#'   no part.
#' @param cause for competing risks, the event type to score (requires
#'   `weights`).
#' @param method `"auto"` chooses between the exact all-pairs count and the
#'   O(n log n) Fenwick-tree form, which give the same value.
#' @return The concordance error, or `NA` when no pair is comparable.
#' @examples
#' library(survival)
#' fit <- coxph(Surv(time, status) ~ karno + age, data = veteran)
#' concordance_error(veteran$time, veteran$status, predict(fit))
#' @export
concordance_error <- function(time, status, risk, weights = NULL, cause = NULL,
                              method = c("auto", "pairs", "fenwick")) {
  method <- match.arg(method)
  n <- length(time)
  .check_numeric(time, "time", n)
  .check_numeric(status, "status", n)
  .check_numeric(risk, "risk", n)
  if (!is.null(weights)) {
    .check_numeric(weights, "weights", n)
    if (any(weights < 0, na.rm = TRUE)) stop("'weights' must not be negative", call. = FALSE)
  }
  present <- rep(1, n)
  if (is.null(cause)) {
    code <- switch(method, auto = -1L, pairs = 0L, fenwick = 1L)
    .Call(bv_tarnixCIndex, 0L, code, n, as.double(time), as.double(status), as.double(risk), present,
          if (is.null(weights)) NULL else as.double(weights))$err
  } else {
    cause <- .count_arg(cause, "cause")
    if (is.null(weights)) stop("competing-risk concordance needs 'weights'", call. = FALSE)
    .Call(bv_tarnixCIndexFenwick, 0L, cause, n, as.double(time), as.double(status), as.double(risk), present,
          as.double(weights))$err
  }
}

.check_numeric <- function(v, name, n) {
  if (!is.numeric(v) && !is.logical(v)) stop(sprintf("'%s' must be numeric", name), call. = FALSE)
  if (length(v) != n) stop(sprintf("'%s' must have the same length as 'time' (%d)", name, n), call. = FALSE)
}
