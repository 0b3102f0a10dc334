# Survival, cumulative hazard and cumulative incidence at chosen times.
# The forest estimates them on its time grid as right-continuous step
# functions, so the value at any time is that of the last grid point at or
# before it, and the value at time 0 before the first.

.times_arg <- function(times, family = NULL) {
  if (is.null(times)) return(NULL)
  if (!is.null(family) && !family$name %in% c("survival", "competing"))
    stop("'times' applies to survival and competing-risk forests only", call. = FALSE)
  if (!is.numeric(times) || !length(times) || anyNA(times) || any(!is.finite(times)) || any(times < 0))
    stop("'times' must be finite non-negative numbers", call. = FALSE)
  as.double(times)
}

# Every requested time makes a column per case (per estimate and cause):
# a size the machine cannot hold is refused before it is allocated.
.check_times_memory <- function(n, K, copies) {
  bytes <- 8 * as.numeric(n) * K * copies
  limit <- .memory_limit()
  if (bytes > limit / 2)
    stop(sprintf("%s cases at %s times would need about %s (half this machine's memory is %s): ask for fewer times",
                 format(n, big.mark = ","), format(K, big.mark = ","), .format_bytes(bytes),
                 .format_bytes(limit / 2)), call. = FALSE)
}

# A case-by-grid matrix read at `times`; `start` is the value at time 0.
# Cases without an estimate (NA) stay NA at every time.
.step_at <- function(m, grid, times, start) {
  if (is.null(m)) return(NULL)
  at <- findInterval(times, grid)
  out <- matrix(start, nrow(m), length(times), dimnames = list(rownames(m), format(times, trim = TRUE)))
  after <- at > 0
  out[, after] <- m[, at[after], drop = FALSE]
  out[is.na(m[, 1]), ] <- NA
  out
}

# Survival 1, cumulative hazard and incidence 0 at time 0.
.read_estimates_at <- function(x, grid, times) {
  for (name in intersect(c("survival", "survival_inbag"), names(x)))
    x[[name]] <- .step_at(x[[name]], grid, times, 1)
  for (name in intersect(c("chf", "chf_inbag", "cif", "cif_inbag"), names(x))) {
    v <- x[[name]]
    x[[name]] <- if (is.list(v)) lapply(v, .step_at, grid, times, 0) else .step_at(v, grid, times, 0)
  }
  x
}

.read_at_times <- function(pred, times) {
  if (is.null(times)) return(pred)
  .check_times_memory(pred$n, length(times), copies = 2 * max(1, length(pred$causes)))
  pred <- .read_estimates_at(pred, pred$time_grid, times)
  pred$times <- times
  pred
}

#' Forest predictions as long data
#'
#' One row per case and time point for survival predictions (and per cause
#' for competing risks), per case for regression, per case and class for
#' classification, per case and response for several responses: the same
#' columns as [as.data.frame.bris_forest()], with `estimate` saying whether
#' the rows are of new cases (`"new"`) or the fit's out-of-bag estimates
#' (`"oob"`).
#'
#' @param x a `"bris_prediction"` from [predict.bris_forest()].
#' @param row.names,optional not used.
#' @param times survival and competing risks: times at which to read the
#'   estimates (see `times` in [predict.bris_forest()]); by default the
#'   times of the prediction.
#' @param ... not used.
#' @return A data frame.
#' @examples
#' library(survival)
#' fit <- bris_forest(Surv(time, status) ~ karno + age, data = veteran, ntree = 50,
#'                    threads = 1, seed = 3)
#' head(as.data.frame(predict(fit, veteran[1:3, ], threads = 1), times = c(30, 90)))
#' @export
as.data.frame.bris_prediction <- function(x, row.names = NULL, optional = FALSE, times = NULL, ...) {
  .refuse_unknown_arguments(match.call(expand.dots = FALSE)$..., "times", "as.data.frame")
  times <- .times_arg(times)
  if (!is.null(times)) {
    if (!x$family %in% c("survival", "competing"))
      stop("'times' applies to survival and competing-risk predictions only", call. = FALSE)
    # Read off the grid, not off estimates already read at other times.
    if (!is.null(x$times)) stop("this prediction was made at chosen 'times'; predict again at the times wanted",
                                call. = FALSE)
    x <- .read_at_times(x, times)
  }
  grid <- if (is.null(x$times)) x$time_grid else x$times
  kind <- x$estimate
  out <- switch(x$family,
    survival = {
      s <- x$survival
      data.frame(case = rep(rownames(s), ncol(s)), time = rep(grid, each = nrow(s)), survival = as.vector(s),
                 chf = as.vector(x$chf), stringsAsFactors = FALSE)
    },
    competing = do.call(rbind, lapply(seq_along(x$causes), function(e) {
      m <- x$cif[[e]]
      data.frame(case = rep(rownames(m), ncol(m)), cause = factor(x$causes[e], x$causes),
                 time = rep(grid, each = nrow(m)), cif = as.vector(m), chf = as.vector(x$chf[[e]]),
                 stringsAsFactors = FALSE)
    })),
    regression = {
      out <- data.frame(case = .case_names(x$predicted, x$n), predicted = unname(x$predicted),
                        stringsAsFactors = FALSE)
      q <- x$quantiles
      if (!is.null(q)) out <- cbind(out, stats::setNames(as.data.frame(unname(q)), paste0("q", colnames(q))))
      out
    },
    classification = {
      p <- x$probability
      C <- ncol(p)
      data.frame(case = rep(rownames(p), C), predicted = rep(unname(x$predicted), C),
                 class = factor(rep(colnames(p), each = nrow(p)), x$classes), probability = as.vector(p),
                 stringsAsFactors = FALSE)
    },
    multivariate = {
      pred <- x$predicted
      do.call(rbind, lapply(names(pred), function(name)
        data.frame(case = rownames(pred), response = name, predicted = as.character(pred[[name]]),
                   stringsAsFactors = FALSE)))
    })
  out$estimate <- kind
  rownames(out) <- NULL
  out
}

.case_names <- function(v, n) if (is.null(names(v))) as.character(seq_len(n)) else names(v)
