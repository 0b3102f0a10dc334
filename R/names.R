# Messages that name the user's own mistake: a misspelt variable, a
# Surv() with time and status swapped.

# Every variable of the formula must be a column of `data` or an object
# the formula can see; a misspelt one is named with the nearest column
# names, instead of R's "object 'x' not found" from deep inside the
# model frame.
.check_formula_names <- function(formula, data, env) {
  vars <- setdiff(all.vars(formula), ".")
  unknown <- vars[!vars %in% names(data)]
  unknown <- unknown[!vapply(unknown, exists, TRUE, envir = environment(formula) %||% env) &
                     !vapply(unknown, exists, TRUE, envir = env)]
  if (!length(unknown)) return(invisible())
  v <- unknown[1]
  near <- .nearest_names(v, names(data))
  role <- if (length(formula) == 3 && v %in% all.vars(formula[[2]])) "response variable" else "predictor"
  stop(sprintf("%s '%s' not found in 'data'%s", role, v,
               if (length(near)) sprintf("; did you mean %s?", paste0("'", near, "'", collapse = " or ")) else ""),
       call. = FALSE)
}

# The column names closest to `name` in spelling (at most a third of its
# letters changed, ignoring case), best first.
.nearest_names <- function(name, candidates, most = 3L) {
  if (!length(candidates)) return(character(0))
  d <- drop(utils::adist(tolower(name), tolower(candidates)))
  limit <- max(1, ceiling(nchar(name) / 3))
  keep <- which(d <= limit)
  candidates[keep[order(d[keep])]][seq_len(min(most, length(keep)))]
}

# When Surv() could not read the status, a likely reason is that time and
# status were given in the wrong order: the "time" holds only 0/1 (or
# 1/2) while the "status" holds many distinct positive values.
.swapped_surv_hint <- function(formula, data) {
  if (length(formula) != 3) return("")
  lhs <- formula[[2]]
  if (!is.call(lhs) || !identical(utils::tail(as.character(lhs[[1]]), 1), "Surv") || length(lhs) != 3) return("")
  if (!is.name(lhs[[2]]) || !is.name(lhs[[3]])) return("")
  first <- as.character(lhs[[2]]); second <- as.character(lhs[[3]])
  a <- data[[first]]; b <- data[[second]]
  if (!is.numeric(a) && !is.logical(a) || !is.numeric(b)) return("")
  a <- unique(stats::na.omit(as.numeric(a))); b <- unique(stats::na.omit(b))
  if (length(a) <= 2 && all(a %in% c(0, 1, 2)) && length(b) > 2 && all(b >= 0))
    sprintf("  '%s' holds only %s and '%s' many distinct values: are time and status swapped? Surv() takes the time first: Surv(%s, %s).",
            first, paste(sort(a), collapse = "/"), second, second, first)
  else ""
}
