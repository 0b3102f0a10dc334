# Internal: checks and data preparation shared by the exported functions.

# Terms of survival model formulas that name a stratification, a random
# effect or a time transform: a forest has no use for them.
.refused_specials <- c("strata", "offset", "cluster", "frailty", "frailty.gamma", "frailty.gaussian",
                       "frailty.t", "pspline", "ridge", "tt")

# The predictor terms of a formula, checked: only main effects of single
# variables (possibly transformed, e.g. log(x)) can become forest columns.
# Returns the terms of the formula rewritten with those terms alone, so that
# variables a user removed (`. - x`) are neither predictors nor a reason to
# drop a case.
.predictor_terms <- function(formula, data) {
  tt <- stats::terms(formula, data = data)
  vars <- as.list(attr(tt, "variables"))[-1]
  labels <- attr(tt, "term.labels")
  # Specials are recognised with or without their package prefix.
  head_name <- function(e) {
    if (!is.call(e)) return("")
    f <- e[[1]]
    if (is.call(f) && as.character(f[[1]]) %in% c("::", ":::")) f <- f[[3]]
    if (is.name(f)) as.character(f) else ""
  }
  special <- vapply(vars[-1], head_name, "") %in% .refused_specials
  refused <- vapply(vars[-1][special], .deparse1, "")
  if (length(refused))
    stop(sprintf("the formula holds term%s a forest cannot use: %s (strata, offsets and other model specials ",
                 if (length(refused) > 1) "s" else "", paste(unique(refused), collapse = ", ")),
         "have no meaning here; give the variable itself as a predictor)", call. = FALSE)
  interactions <- labels[attr(tt, "order") > 1]
  if (length(interactions))
    stop(sprintf("interaction term%s cannot be used: %s (the trees find interactions themselves; give the ",
                 if (length(interactions) > 1) "s" else "", paste(interactions, collapse = ", ")),
         "variables as main effects, or a product as its own column, e.g. I(a * b))", call. = FALSE)
  if (length(labels) == 0) stop("the formula names no predictor", call. = FALSE)
  # Term labels keep the back quotes of names that are not syntactic.
  rhs <- paste(labels, collapse = " + ")
  lhs <- if (length(formula) == 3) .deparse1(formula[[2]]) else ""
  f <- stats::as.formula(paste(lhs, "~", rhs), env = environment(formula))
  stats::terms(f)
}

#' Several responses on the left of a forest formula
#'
#' `bris_mv(y1, y2, ...)` on the left side of a [bris_forest()] formula
#' grows one multivariate forest for several responses, numeric and factor
#' mixed (`cbind(y1, y2)` does the same for numeric responses).  It is
#' only meaningful inside a formula; called directly it returns its
#' arguments as a data frame.
#' @param ... the responses: numeric vectors, factors, or characters and
#'   logicals (taken as factors).
#' @return A data frame with one column per response.
#' @examples
#' fit <- bris_forest(bris_mv(Sepal.Length, Species) ~ ., data = iris,
#'                    ntree = 50, seed = 1, threads = 1)
#' fit
#' @export
bris_mv <- function(...) {
  labels <- vapply(as.list(substitute(list(...)))[-1], .deparse1, "")
  stats::setNames(data.frame(..., check.names = FALSE, stringsAsFactors = TRUE), labels)
}

# The response expressions of a left side naming several responses,
# cbind(...) or bris_mv(...) (with or without the package prefix); NULL
# for any other left side.
.multivariate_lhs <- function(formula) {
  if (length(formula) != 3) return(NULL)
  lhs <- formula[[2]]
  if (!is.call(lhs)) return(NULL)
  f <- lhs[[1]]
  if (is.call(f) && as.character(f[[1]]) %in% c("::", ":::")) f <- f[[3]]
  if (!is.name(f) || !as.character(f) %in% c("cbind", "bris_mv")) return(NULL)
  args <- as.list(lhs)[-1]
  if (length(args) < 2)
    stop(sprintf("%s() on the left of the formula needs at least two responses", as.character(f)), call. = FALSE)
  args
}

.deparse1 <- function(e) paste(deparse(e, width.cutoff = 500L), collapse = " ")

# The model frame of a forest or model formula with the usual subset,
# weights and na.action arguments (given as expressions, evaluated in
# `data` and then in `env`), and the response, predictors and case weights
# taken from it.  `any_response` admits numeric and factor responses besides
# Surv(); the result's `family` says which it holds.
.survival_frame <- function(formula, data, subset = NULL, weights = NULL, na.action = NULL,
                            env = parent.frame(), any_response = FALSE, keep_missing = FALSE) {
  if (!inherits(formula, "formula")) stop("'formula' must be a formula", call. = FALSE)
  if (missing(data) || is.null(data))
    stop("argument 'data' is missing: give the data frame that holds the formula's variables", call. = FALSE)
  if (!is.data.frame(data)) stop("'data' must be a data frame", call. = FALSE)
  # Without a left side a forest is unsupervised; several responses make a
  # multivariate forest.
  unsupervised <- any_response && length(formula) == 2
  if (length(formula) != 3 && !unsupervised)
    stop(if (any_response) "the formula needs a response" else "the formula needs a Surv(time, status) response",
         call. = FALSE)
  if (nrow(data) == 0) stop("'data' has no rows", call. = FALSE)
  responses <- if (any_response) .multivariate_lhs(formula)
  .check_formula_names(formula, data, env)
  tt <- .predictor_terms(formula, data)
  # A forest imputes: by default it keeps every case.
  if (is.null(na.action)) na.action <- if (keep_missing) stats::na.pass else getOption("na.action", "na.omit")
  if (is.character(na.action)) na.action <- get(na.action, mode = "function", envir = env)
  if (!is.function(na.action)) stop("'na.action' must be a function or the name of one", call. = FALSE)
  # Several responses are read as further columns of the frame, after the
  # predictors, so that factors stay factors.
  frame_formula <- if (is.null(responses)) tt else
    stats::as.formula(paste("~", paste(c(attr(tt, "term.labels"), vapply(responses, .deparse1, "")),
                                       collapse = " + ")), env = environment(formula))
  call <- list(quote(stats::model.frame), formula = frame_formula, data = quote(data), na.action = stats::na.pass,
               drop.unused.levels = FALSE)
  if (!is.null(subset)) call$subset <- subset
  if (!is.null(weights)) call$weights <- weights
  invalid_status <- FALSE
  mf <- withCallingHandlers(
    eval(as.call(call), list(data = data), env),
    warning = function(w) {
      # survival::Surv() turns status values it cannot read into NA: the
      # cases would be dropped as incomplete and another event fitted.
      if (grepl(gettext("Invalid status value", domain = "R-survival"), conditionMessage(w), fixed = TRUE) ||
          grepl("Invalid status value", conditionMessage(w), fixed = TRUE)) {
        invalid_status <<- TRUE
        invokeRestart("muffleWarning")
      }
    })
  if (invalid_status)
    stop("Surv() could not read some status values and made them NA: a survival status must be 0/1, ",
         "TRUE/FALSE or 1/2 (1 = censored).", .swapped_surv_hint(formula, data), "  For competing risks give the event as a factor whose first ",
         "level means censored: Surv(time, factor(status, 0:2, c(\"censored\", \"cause1\", \"cause2\")))",
         call. = FALSE)
  n_predictors <- length(attr(tt, "term.labels"))
  y <- if (is.null(responses)) stats::model.response(mf)
       else .multivariate_response(mf[n_predictors + seq_along(responses)], responses)
  survival <- inherits(y, "Surv")
  if (!survival && !any_response)
    stop("the response must be a survival::Surv(time, status) object", call. = FALSE)
  if (survival && !attr(y, "type") %in% c("right", "mright"))
    stop("only right-censored Surv(time, status) or Surv(time, event) responses with a factor 'event' ",
         "are supported", call. = FALSE)
  case_weights <- stats::model.weights(mf)
  if (!is.null(case_weights) && (!is.numeric(case_weights) || any(!is.finite(case_weights)) ||
                                 any(case_weights < 0)))
    stop("'weights' must be finite and non-negative", call. = FALSE)
  # The rewritten formula holds the response, then the predictor terms.
  x <- .convert_predictors(mf[seq_len(n_predictors) + if (is.null(responses) && !unsupervised) 1L else 0L])
  # A column without any value would empty the data under na.omit; say so.
  empty <- names(x)[vapply(x, function(v) nrow(x) > 0 && all(is.na(v)), TRUE)]
  if (length(empty))
    stop(sprintf("predictor%s %s %s no non-missing value", if (length(empty) > 1) "s" else "",
                 paste0("'", empty, "'", collapse = ", "), if (length(empty) > 1) "have" else "has"),
         call. = FALSE)
  # The frame the missing-value rule judges holds only what the forest uses.
  judged <- data.frame(x, check.names = FALSE)
  if (survival) {
    time <- .nan_as_na(as.numeric(y[, 1]))
    if (any(!is.na(time) & (time < 0 | !is.finite(time))))
      stop("survival times must be finite and non-negative", call. = FALSE)
    judged$.time <- time
    judged$.status <- .nan_as_na(as.numeric(y[, 2]))
  } else if (is.data.frame(y)) {
    for (j in seq_along(y)) judged[[paste0(".y", j)]] <- y[[j]]
  } else if (!unsupervised) {
    y <- .outcome_response(y, .deparse1(formula[[2]]))
    judged$.y <- y
  }
  if (!is.null(case_weights)) judged$.weights <- case_weights
  rownames(judged) <- rownames(mf)
  kept <- na.action(judged)
  omitted <- attr(kept, "na.action")
  if (!keep_missing && any(!stats::complete.cases(kept)))
    stop("missing values remain after 'na.action', and the fit needs complete cases", call. = FALSE)
  keep <- if (is.null(omitted)) seq_len(nrow(judged)) else -as.integer(omitted)
  dropped <- length(omitted)
  if (dropped > 0 && !inherits(omitted, "exclude"))
    message(sprintf("dropping %d case%s with missing values", dropped, if (dropped > 1) "s" else ""))
  # Levels without a case (unused in the data, the subset, or left only by
  # dropped cases) would be splits on nothing.
  x <- x[keep, , drop = FALSE]
  for (j in seq_along(x)) if (is.factor(x[[j]])) x[[j]] <- droplevels(x[[j]])
  common <- list(formula = formula, terms = tt, x = x, dropped = dropped, na_action = omitted,
                 case_names = rownames(kept), weights = if (is.null(case_weights)) NULL else kept$.weights,
                 xlevels = lapply(Filter(is.factor, x), levels))
  if (unsupervised) return(c(common, list(family = "unsupervised", y = NULL)))
  if (is.data.frame(y)) {
    y <- y[keep, , drop = FALSE]
    checked <- lapply(seq_along(y), function(j) .outcome_checked(y[[j]], names(y)[j]))
    for (j in seq_along(y)) y[[j]] <- checked[[j]]$y
    rownames(y) <- rownames(kept)
    return(c(common, list(family = "multivariate", y = y,
                          classes = lapply(stats::setNames(checked, names(y)), `[[`, "classes"))))
  }
  if (!survival) return(c(common, .outcome_checked(kept$.y)))
  status <- kept$.status
  # A factor event (first level censored) gives competing risks, coded 1..E.
  causes <- if (attr(y, "type") == "mright") attr(y, "states") else NULL
  if (!is.null(causes)) {
    # Causes without any event are dropped so that the codes stay 1..E.
    present <- sort(unique(status[!is.na(status) & status > 0]))
    if (length(present) < length(causes) && length(present) > 0) {
      message(sprintf("dropping cause%s without events: %s", if (length(causes) - length(present) > 1) "s" else "",
                      paste(causes[-present], collapse = ", ")))
      status <- ifelse(status > 0, match(status, present), 0)
      causes <- causes[present]
    }
  }
  c(common, list(family = "survival", time = kept$.time, status = status, causes = causes))
}

# A response other than Surv(): numbers give a regression forest, factors a
# classification forest.  Characters and logicals become factors, and the
# user is told, since a 0/1 logical could as well have been meant as numbers.
.outcome_response <- function(y, label) {
  if (is.matrix(y) || is.data.frame(y))
    stop(sprintf("the response '%s' must be a single column", label), call. = FALSE)
  if (length(y) > 0 && all(is.na(y)))
    stop(sprintf("the response '%s' has no non-missing value", label), call. = FALSE)
  if (is.character(y) || is.logical(y)) {
    message(sprintf("response '%s' is %s: growing a classification forest on it as a factor", label,
                    if (is.character(y)) "character" else "logical"))
    y <- factor(y)
  }
  if (is.factor(y)) return(y)
  if (inherits(y, c("Date", "POSIXt", "difftime"))) y <- as.numeric(y)
  if (!is.numeric(y))
    stop(sprintf("the response '%s' must be numeric, a factor (or character or logical), or a Surv() object",
                 label), call. = FALSE)
  .numeric_response(y, label)
}

# A numeric response as the engine takes it: NaN is missing, like NA.  Its
# squared errors must stay finite: beyond 1e150 they, and the sums of
# squares of the split rules, would overflow.
.numeric_response <- function(y, label) {
  y <- .nan_as_na(as.vector(y))
  if (any(is.infinite(y))) stop(sprintf("the response '%s' has infinite values", label), call. = FALSE)
  if (any(abs(y) > 1e150, na.rm = TRUE))
    stop(sprintf("the response '%s' has values beyond plus or minus 1e150 (largest magnitude %s): its squared ",
                 label, format(max(abs(y), na.rm = TRUE), digits = 3)),
         "errors would overflow; rescale it", call. = FALSE)
  y
}

# R's is.na() holds NaN missing: so does the forest.
.nan_as_na <- function(v) {
  if (is.double(v)) v[is.nan(v)] <- NA
  v
}

# The complete cases' response, checked for what a forest can learn from:
# a regression response must vary, a classification response needs two
# classes.  Levels without any case are dropped (and named), so that the
# class probabilities have one column per class seen in the data.
.outcome_checked <- function(y, label = NULL) {
  named <- if (is.null(label)) "" else sprintf(" '%s'", label)
  if (length(y) == 0 || all(is.na(y))) stop(sprintf("no case has a non-missing response%s", named), call. = FALSE)
  if (is.factor(y)) {
    unused <- setdiff(levels(y), levels(droplevels(y)))
    if (length(unused)) {
      message(sprintf("dropping response level%s without cases: %s", if (length(unused) > 1) "s" else "",
                      paste(unused, collapse = ", ")))
      y <- droplevels(y)
    }
    if (nlevels(y) < 2)
      stop(sprintf("the response%s has a single class ('%s'): a classification forest needs two or more",
                   named, levels(y)), call. = FALSE)
    return(list(family = "classification", y = y, classes = levels(y)))
  }
  if (length(unique(y[!is.na(y)])) < 2)
    stop(sprintf("the response%s is constant (%s): a regression forest needs a response that varies",
                 named, format(y[1])), call. = FALSE)
  list(family = "regression", y = y)
}

# The responses of a multivariate formula as a data frame named by their
# expressions, each numeric or a factor.
.multivariate_response <- function(frame, expressions) {
  labels <- vapply(expressions, .deparse1, "")
  if (anyDuplicated(labels)) stop("a response is named twice on the left of the formula", call. = FALSE)
  out <- lapply(seq_along(frame), function(j) {
    v <- frame[[j]]
    if (is.matrix(v) || is.data.frame(v))
      stop(sprintf("the response '%s' must be a single column", labels[j]), call. = FALSE)
    if (is.ordered(v)) v <- factor(v, ordered = FALSE)
    if (is.character(v) || is.logical(v)) v <- factor(v)
    if (inherits(v, c("Date", "POSIXt", "difftime"))) v <- as.numeric(v)
    if (!is.numeric(v) && !is.factor(v))
      stop(sprintf("the response '%s' must be numeric or a factor (or character or logical); a %s is not supported",
                   labels[j], class(v)[1]), call. = FALSE)
    if (is.numeric(v)) v <- .numeric_response(v, labels[j])
    v
  })
  stats::setNames(as.data.frame(out, col.names = labels, check.names = FALSE, stringsAsFactors = FALSE), labels)
}

# Predictor columns as the engine and model matrices take them: characters
# become factors, logicals 0/1, dates and times their numbers.
.convert_predictors <- function(x) {
  x <- as.data.frame(x, check.names = FALSE, stringsAsFactors = FALSE)
  for (j in seq_along(x)) {
    v <- x[[j]]
    name <- names(x)[j]
    if (is.matrix(v) || is.data.frame(v))
      stop(sprintf("predictor '%s' must be a single column (matrix terms such as poly() cannot be used)", name),
           call. = FALSE)
    if (inherits(v, c("Date", "POSIXt", "difftime"))) v <- as.numeric(v)
    else if (is.character(v)) v <- factor(v)
    else if (is.logical(v)) v <- as.integer(v)
    else if (!is.numeric(v) && !is.factor(v))
      stop(sprintf("predictor '%s' must be numeric, logical, character, a date or a factor", name), call. = FALSE)
    if (is.numeric(v)) {
      if (any(is.infinite(v))) stop(sprintf("predictor '%s' has infinite values", name), call. = FALSE)
      v <- .nan_as_na(as.vector(v))
    }
    x[[j]] <- v
  }
  x
}

# Predictors of new data for a model fitted by .survival_frame: the same
# conversions, and factors on the training levels.
.new_predictors <- function(prep_terms, xlevels, newdata) {
  if (!is.data.frame(newdata)) stop("'newdata' must be a data frame", call. = FALSE)
  tt <- stats::delete.response(prep_terms)
  mf <- stats::model.frame(tt, newdata, na.action = stats::na.pass)
  x <- .convert_predictors(mf[seq_along(attr(tt, "term.labels"))])
  for (name in names(xlevels)) {
    v <- x[[name]]
    if (!all(is.na(v) | as.character(v) %in% xlevels[[name]]))
      stop(sprintf("predictor '%s' has levels not seen in the fit", name), call. = FALSE)
    x[[name]] <- factor(as.character(v), levels = xlevels[[name]])
  }
  x
}

.count_arg <- function(value, name, allow_zero = FALSE) {
  ok <- is.numeric(value) && length(value) == 1 && !is.na(value) && value == round(value) &&
    value >= (if (allow_zero) 0 else 1) && value <= .Machine$integer.max
  if (!ok) stop(sprintf("'%s' must be a single %s integer", name, if (allow_zero) "non-negative" else "positive"),
                call. = FALSE)
  as.integer(value)
}

# The engine takes a negative seed; R's generator supplies one when none
# is given.  Returns the seed as the user sees it and the engine's.
.seed_arg <- function(seed) {
  if (is.null(seed)) seed <- sample.int(714024L, 1L)
  if (!is.numeric(seed) || length(seed) != 1 || is.na(seed) || seed != round(seed) ||
      abs(seed) > .Machine$integer.max)
    stop(sprintf("'seed' must be a single whole number between %d and %d", -.Machine$integer.max,
                 .Machine$integer.max), call. = FALSE)
  engine <- abs(as.integer(seed))
  if (engine == 0L) engine <- 1L
  list(given = seed, engine = -engine)
}

.time_grid <- function(time, status, grid, ntime) {
  if (!is.null(grid)) {
    if (!is.numeric(grid) || length(grid) == 0 || any(!is.finite(grid)) || any(grid < 0))
      stop("'time_grid' must be a vector of finite non-negative times", call. = FALSE)
    return(sort(unique(as.numeric(grid))))
  }
  ntime <- .count_arg(ntime, "ntime")
  events <- sort(unique(time[!is.na(time) & !is.na(status) & status > 0]))
  if (length(events) <= ntime) return(events)
  unique(as.numeric(stats::quantile(events, probs = seq(0, 1, length.out = ntime), type = 1)))
}
