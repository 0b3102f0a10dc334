# Arguments a method does not know are refused rather than swallowed by
# `...`: `predict(fit, data = new)` would otherwise quietly return the
# training estimates.  Spellings users bring from other packages are
# mapped to ours; any other name gets the nearest known one.

# Peers' argument names and what to say instead.
.peer_arguments <- list(
  data = "did you mean 'newdata'?",
  new.data = "did you mean 'newdata'?",
  x = "did you mean 'newdata'?",
  predict.all = "did you mean 'per_tree'?",
  num.threads = "did you mean 'threads'?",
  nthread = "did you mean 'threads'?",
  n.threads = "did you mean 'threads'?",
  type = paste("every estimate is returned at once: take the one you need from the result",
               "(e.g. $survival, $chf, $cif, $mortality, $predicted, $probability),",
               "and give 'times' for survival, cumulative hazard or incidence at chosen times")
)

# `dots`: match.call(expand.dots = FALSE)$... of the method (NULL when
# empty); `known`: the method's documented arguments.
# `hints` overrides the peers' table for this method.
.refuse_unknown_arguments <- function(dots, known, fun, hints = NULL) {
  if (!length(dots)) return(invisible())
  given <- names(dots)
  if (is.null(given)) given <- rep("", length(dots))
  if (any(given == "")) stop(sprintf("%s() takes no further unnamed arguments", fun), call. = FALSE)
  bad <- given[1]
  hint <- if (!is.null(hints[[bad]])) hints[[bad]] else .peer_arguments[[bad]]
  if (!is.null(hint) && grepl("^did you mean '([^']+)'", hint)) {
    target <- sub("^did you mean '([^']+)'.*$", "\\1", hint)
    # A peer name whose counterpart this method lacks gets the nearest
    # known name instead (data -> newdata only where there is a newdata).
    if (!target %in% known) hint <- NULL
  }
  if (is.null(hint) && length(known)) {
    d <- drop(utils::adist(bad, known, ignore.case = TRUE))
    near <- known[which.min(d)]
    hint <- if (min(d) <= max(2, nchar(bad) %/% 3)) sprintf("did you mean '%s'?", near)
            else sprintf("%s() knows %s", fun, paste0("'", known, "'", collapse = ", "))
  }
  stop(sprintf("unknown argument '%s' in %s(): %s", bad, fun, if (is.null(hint)) "it takes no further arguments"
               else hint), call. = FALSE)
}
