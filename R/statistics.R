#' Concordance error of a risk score
#'
#' Computes 1 - C for a risk score on right-censored data, where C is
#' Harrell's concordance index, optionally weighted per case (Uno's
#' inverse-probability-of-censoring weights), or, for competing risks, the
#' inverse-probability-of-censoring weighted index of one event type.  A
#' larger risk means an earlier expected event.
#'
#' Cases with a missing value in `time`, `status`, `risk` or `weights`
#' are left out, with a message saying how many.
#'
#' @param time observed times.
#' @param status without `cause`: 0 (or `FALSE`) for censored and 1 (or
#'   `TRUE`) for an event; a status coded 1/2 is read as `survival::Surv()`
#'   reads it (1 censored, 2 event), with a message.  With `cause`: 0 for
#'   censored, otherwise the event type.
#' @param risk predicted risk of each case.
#' @param weights optional non-negative case weights; cases of weight 0 take
#'   no part.  `"ipcw"` computes inverse-probability-of-censoring weights
#'   1 / G(t-)^2 from the Kaplan-Meier estimate G of the censoring
#'   distribution.
#' @param cause for competing risks, the event type to score (requires
#'   `weights`): pairs of a case failing from it with every later case, and
#'   with every case failing earlier from another cause.
#' @param method `"auto"` chooses between the exact all-pairs count and the
#'   O(n log n) Fenwick-tree form, which give the same value.
#' @return The concordance error, or `NA` when no pair is comparable.  On
#'   data without tied times it equals 1 minus
#'   `survival::concordance(Surv(time, status) ~ risk, reverse = TRUE)`.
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
  ipcw <- identical(weights, "ipcw")
  if (!is.null(weights) && !ipcw) {
    .check_numeric(weights, "weights", n)
    if (any(weights < 0, na.rm = TRUE)) stop("'weights' must not be negative", call. = FALSE)
  }
  time <- as.double(time)
  status <- as.double(status)
  risk <- as.double(risk)
  complete <- !is.na(time) & !is.na(status) & !is.na(risk)
  if (!is.null(weights) && !ipcw) complete <- complete & !is.na(weights)
  if (any(!complete)) {
    message(sprintf("leaving out %d case%s with missing values", sum(!complete), if (sum(!complete) > 1) "s" else ""))
    time <- time[complete]
    status <- status[complete]
    risk <- risk[complete]
    if (!is.null(weights) && !ipcw) weights <- weights[complete]
  }
  if (any(is.infinite(time))) stop("'time' must be finite", call. = FALSE)
  if (is.null(cause)) {
    codes <- unique(status)
    if (length(codes) && all(codes %in% c(1, 2)) && any(codes == 2)) {
      message("status coded 1/2: read as 1 = censored, 2 = event, as survival::Surv() does")
      status <- status - 1
    } else if (!all(codes %in% c(0, 1))) {
      stop("'status' must be 0/1, TRUE/FALSE or 1/2 (1 = censored); for competing risks give 'cause' and ",
           "'weights'", call. = FALSE)
    }
  } else {
    cause <- .count_arg(cause, "cause")
    if (is.null(weights)) stop("competing-risk concordance needs 'weights'", call. = FALSE)
    if (any(status < 0 | status != round(status)))
      stop("with 'cause', 'status' must hold 0 (censored) or the event type", call. = FALSE)
  }
  if (ipcw) weights <- .ipcw_weights(time, status)
  n <- length(time)
  present <- rep(1, n)
  if (is.null(cause)) {
    code <- switch(method, auto = -1L, pairs = 0L, fenwick = 1L)
    .Call(bv_tarnixCIndex, 0L, code, n, time, status, risk, present,
          if (is.null(weights)) NULL else as.double(weights))$err
  } else {
    .Call(bv_tarnixCIndexFenwick, 0L, cause, n, time, status, risk, present, as.double(weights))$err
  }
}

.check_numeric <- function(v, name, n) {
  if (!is.numeric(v) && !is.logical(v)) stop(sprintf("'%s' must be numeric", name), call. = FALSE)
  if (length(v) != n) stop(sprintf("'%s' must have the same length as 'time' (%d)", name, n), call. = FALSE)
}
