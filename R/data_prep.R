# Internal: checks and data preparation shared by the exported functions.

.survival_frame <- function(formula, data) {
  if (!inherits(formula, "formula")) stop("'formula' must be a formula", call. = FALSE)
  if (!is.data.frame(data)) stop("'data' must be a data frame", call. = FALSE)
  if (length(formula) != 3) stop("the formula needs a Surv(time, status) response", call. = FALSE)
  mf <- stats::model.frame(formula, data = data, na.action = stats::na.pass)
  y <- stats::model.response(mf)
  if (!inherits(y, "Surv")) stop("the response must be a survival::Surv(time, status) object", call. = FALSE)
  if (!attr(y, "type") %in% c("right", "mright"))
    stop("only right-censored Surv(time, status) or Surv(time, event) responses with a factor 'event' ",
         "are supported", call. = FALSE)
  time <- as.numeric(y[, 1])
  status <- as.numeric(y[, 2])
  # A factor event (first level censored) gives competing risks, coded 1..E.
  causes <- if (attr(y, "type") == "mright") attr(y, "states") else NULL
  x <- mf[, -1, drop = FALSE]
  if (ncol(x) == 0) stop("the formula names no predictor", call. = FALSE)
  for (j in seq_along(x)) {
    v <- x[[j]]
    if (is.character(v)) x[[j]] <- factor(v)
    else if (is.logical(v)) x[[j]] <- as.integer(v)
    else if (!is.numeric(v) && !is.factor(v))
      stop(sprintf("predictor '%s' must be numeric, logical, character or a factor", names(x)[j]), call. = FALSE)
    if (is.numeric(x[[j]]) && any(is.infinite(x[[j]])))
      stop(sprintf("predictor '%s' has infinite values", names(x)[j]), call. = FALSE)
    if (is.matrix(x[[j]])) stop(sprintf("predictor '%s' must be a single column", names(x)[j]), call. = FALSE)
  }
  if (any(!is.na(time) & (time < 0 | !is.finite(time)))) stop("survival times must be finite and non-negative",
                                                               call. = FALSE)
  complete <- stats::complete.cases(x) & !is.na(time) & !is.na(status)
  dropped <- sum(!complete)
  if (dropped > 0) message(sprintf("dropping %d case%s with missing values", dropped, if (dropped > 1) "s" else ""))
  x <- x[complete, , drop = FALSE]
  for (j in seq_along(x)) if (is.factor(x[[j]])) x[[j]] <- droplevels(x[[j]])
  case_names <- rownames(data)[complete]
  if (is.null(case_names)) case_names <- as.character(which(complete))
  status <- status[complete]
  if (!is.null(causes)) {
    # Causes without any event are dropped so that the codes stay 1..E.
    present <- sort(unique(status[status > 0]))
    if (length(present) < length(causes) && length(present) > 0) {
      message(sprintf("dropping cause%s without events: %s", if (length(causes) - length(present) > 1) "s" else "",
                      paste(causes[-present], collapse = ", ")))
      status <- ifelse(status > 0, match(status, present), 0)
      causes <- causes[present]
    }
  }
  list(formula = formula, time = time[complete], status = status, x = x, dropped = dropped,
       case_names = case_names, causes = causes)
}

.count_arg <- function(value, name, allow_zero = FALSE) {
  ok <- is.numeric(value) && length(value) == 1 && !is.na(value) && value == round(value) &&
    value >= (if (allow_zero) 0 else 1) && value <= .Machine$integer.max
  if (!ok) stop(sprintf("'%s' must be a single %s integer", name, if (allow_zero) "non-negative" else "positive"),
                call. = FALSE)
  as.integer(value)
}

# The engine takes a negative seed; R's generator supplies one when none
# is given.
.seed_arg <- function(seed) {
  if (is.null(seed)) return(-sample.int(714024L, 1L))
  if (!is.numeric(seed) || length(seed) != 1 || is.na(seed) || seed != round(seed))
    stop("'seed' must be a single integer", call. = FALSE)
  seed <- abs(as.integer(seed))
  if (seed == 0L) seed <- 1L
  -seed
}

.time_grid <- function(time, status, grid, ntime) {
  if (!is.null(grid)) {
    if (!is.numeric(grid) || length(grid) == 0 || any(!is.finite(grid)) || any(grid < 0))
      stop("'time_grid' must be a vector of finite non-negative times", call. = FALSE)
    return(sort(unique(as.numeric(grid))))
  }
  ntime <- .count_arg(ntime, "ntime")
  events <- sort(unique(time[status > 0]))
  if (length(events) <= ntime) return(events)
  unique(as.numeric(stats::quantile(events, probs = seq(0, 1, length.out = ntime), type = 1)))
}
