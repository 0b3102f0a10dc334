# Progress on the console: the engine prints, at most every `trace` seconds
# and only once that long has passed, the trees grown and the time left.

# The engine's trace flag from a `trace` argument: FALSE or 0 for none,
# TRUE for a line every few seconds (a shorter run prints nothing), or the
# least number of seconds between two lines.
.trace_flag <- function(trace, name = "trace") {
  if (is.logical(trace) && length(trace) == 1L && !is.na(trace)) return(if (trace) .trace_default_seconds else 0L)
  ok <- is.numeric(trace) && length(trace) == 1L && !is.na(trace) && trace >= 0 && trace == round(trace) &&
    trace <= .Machine$integer.max
  if (!ok) stop(sprintf("'%s' must be TRUE, FALSE or a whole number of seconds between progress lines", name),
                call. = FALSE)
  as.integer(trace)
}

.trace_default_seconds <- 5L

# `progress` was the name bris_impute() gave its switch; `trace` is the
# name every function uses now.  The old name still works, with a warning.
.trace_alias <- function(trace, progress) {
  if (is.null(progress)) return(trace)
  warning("'progress' is deprecated: use 'trace'", call. = FALSE)
  progress
}
