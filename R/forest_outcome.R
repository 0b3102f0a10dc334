# Regression and classification forests: the fit object built from the
# engine's ensembles and errors, and its methods.

# The engine lays every ensemble out with the case index varying fastest
# ([class][case], [quantile][case]) and the errors tree by tree
# ([tree][overall, class 1..C]).  The plain names hold out-of-bag estimates,
# the _inbag ones the estimates over all trees.
.outcome_object <- function(raw, prep, call, settings) {
  n <- length(prep$y)
  cases <- prep$case_names
  classification <- prep$family == "classification"
  fit <- list(call = call, formula = prep$formula, terms = prep$terms, family = prep$family,
              predictors = colnames(prep$x), xlevels = prep$xlevels, n = n, y = stats::setNames(prep$y, cases))
  if (classification) {
    classes <- prep$classes
    C <- length(classes)
    as_probability <- function(v) if (is.null(v)) NULL else matrix(v, n, C, dimnames = list(cases, classes))
    probability <- as_probability(raw$oobEnsbCLS)
    probability_inbag <- as_probability(raw$allEnsbCLS)
    error <- if (is.null(raw$perfClas)) NULL else
      matrix(raw$perfClas, settings$ntree, C + 1L, byrow = TRUE, dimnames = list(NULL, c("all", classes)))
    # Absent estimates stay as NULL elements: `$` would otherwise match
    # "probability" to "probability_inbag".
    threshold <- if (identical(settings$vote, "threshold")) .minority_threshold(prep$y)
    fit <- c(fit, list(classes = classes, probability = probability, probability_inbag = probability_inbag,
                       predicted = .vote(probability, classes, threshold),
                       predicted_inbag = .vote(probability_inbag, classes, threshold),
                       error = error, brier = .brier_score(prep$y, probability)))
  } else {
    as_cases <- function(v) if (is.null(v)) NULL else stats::setNames(v, cases)
    q <- settings$quantiles
    labels <- list(cases, .quantile_labels(q))
    as_quantiles <- function(v) if (is.null(v)) NULL else matrix(v, n, length(q), dimnames = labels)
    error <- raw$perfRegr
    # R squared against the variance of the response (divided by n), as the
    # out-of-bag MSE is a mean over cases.
    fit <- c(fit, list(predicted = as_cases(raw$oobEnsbRGR), predicted_inbag = as_cases(raw$allEnsbRGR),
                       quantiles = as_quantiles(raw$oobEnsbQNT), quantiles_inbag = as_quantiles(raw$allEnsbQNT),
                       error = error,
                       rsq = if (is.null(error)) NULL else 1 - error / .population_variance(prep$y)))
  }
  fit <- c(fit, list(leaf_count = raw$leafCount, tree_seeds = raw$seed, weights = prep$weights,
                     dropped = prep$dropped, na.action = prep$na_action, settings = settings))
  .pad_excluded_outcome(structure(fit, class = c(paste0("bris_", prep$family), "bris_forest")))
}

# Over the observed responses: the error leaves out cases without one.
.population_variance <- function(y) {
  y <- y[!is.na(y)]
  mean((y - mean(y))^2)
}

.quantile_labels <- function(q) paste0(format(100 * q, trim = TRUE, drop0trailing = TRUE), "%")

# The class of largest probability, ties going to the later class as in
# the engine's own vote (so that the error curve and the confusion matrix
# agree); NA for a case without an estimate.  With a threshold (two
# classes), the minority class wins whenever its probability reaches it.
.vote <- function(probability, classes, threshold = NULL) {
  if (is.null(probability)) return(NULL)
  scored <- stats::complete.cases(probability)
  code <- rep(NA_integer_, nrow(probability))
  if (any(scored)) {
    code[scored] <- if (is.null(threshold)) max.col(probability[scored, , drop = FALSE], ties.method = "last")
                    else ifelse(probability[scored, threshold$minority] >= threshold$share, threshold$minority,
                                threshold$majority)
  }
  stats::setNames(factor(code, seq_along(classes), classes), rownames(probability))
}

# The rarer of two classes (the first on a tie) and its share of the cases.
.minority_threshold <- function(y) {
  counts <- tabulate(as.integer(y), nlevels(y))
  minority <- if (counts[2] < counts[1]) 2L else 1L
  list(minority = minority, majority = 3L - minority, share = counts[minority] / sum(counts))
}

# Normalised Brier score over the cases with an estimate and an observed
# class: C / (C - 1) times the summed squared distance between the class
# probabilities and the observed class, so that equal probabilities on
# balanced classes score 1.
.brier_score <- function(y, probability) {
  if (is.null(probability)) return(NULL)
  scored <- stats::complete.cases(probability) & !is.na(y)
  if (!any(scored)) return(NA_real_)
  C <- ncol(probability)
  observed <- outer(as.integer(y[scored]), seq_len(C), "==")
  C / (C - 1) * sum((observed - probability[scored, , drop = FALSE])^2) / sum(scored)
}

.pad_excluded_outcome <- function(fit) {
  omit <- fit$na.action
  if (!inherits(omit, "exclude") || length(omit) == 0) return(fit)
  for (name in c("predicted", "probability", "quantiles")) for (nm in c(name, paste0(name, "_inbag"))) {
    if (!is.null(fit[[nm]])) fit[[nm]] <- stats::naresid(omit, fit[[nm]])
  }
  fit
}

# Out-of-bag confusion matrix of the cases with an estimate, with each
# observed class's error rate.
.confusion <- function(fit) {
  predicted <- .grown_rows(fit, fit[["predicted"]])
  if (is.null(predicted)) return(NULL)
  observed <- factor(fit$y, fit$classes)
  scored <- !is.na(predicted)
  tab <- table(observed = observed[scored], predicted = predicted[scored])
  m <- matrix(tab, nrow(tab), dimnames = dimnames(tab))
  cbind(m, class.error = 1 - diag(m) / pmax(rowSums(m), 1))
}

.final_row <- function(err) {
  if (is.null(err)) return(NULL)
  err <- as.matrix(err)
  rec <- which(!is.na(err[, 1]))
  if (length(rec) == 0) return(NULL)
  err[max(rec), ]
}

.rule_line <- function(x, kind) {
  s <- x$settings
  sprintf("Random %s forest (%s splitting)\n", kind, s$splitrule)
}

.print_common <- function(x) {
  s <- x$settings
  cat(sprintf("  trees: %d   mtry: %d   nodesize: %d   nsplit: %s   mean leaves per tree: %.1f\n",
              s$ntree, s$mtry, s$nodesize, if (s$nsplit == 0) "0 (all split points)" else s$nsplit,
              mean(x$leaf_count)))
}

.print_tail <- function(x) {
  s <- x$settings
  if (identical(s$bootstrap, "none")) cat("  grown without bootstrap: in-bag estimates only, no out-of-bag error\n")
  cat(sprintf("  seed: %s   fitted in %.2f s\n", format(s$seed, scientific = FALSE), s$seconds))
}

.cases_line <- function(x, extra = "") {
  cat(sprintf("  cases: %d%s%s   predictors: %d\n", x$n, extra,
              if (x$dropped > 0) sprintf(", %d incomplete dropped", x$dropped) else "", length(x$predictors)))
}

#' @export
print.bris_regression <- function(x, ...) {
  cat(.rule_line(x, "regression"))
  .cases_line(x)
  .print_common(x)
  err <- .final_row(x$error)
  if (!is.null(err))
    cat(sprintf("  out-of-bag MSE: %s   R squared: %.4f\n", format(signif(err, 5)),
                1 - err / .population_variance(x$y)))
  if (length(x$settings$quantiles))
    cat(sprintf("  conditional quantiles: %s (epsilon %s)\n", paste(.quantile_labels(x$settings$quantiles),
                                                                   collapse = ", "), format(x$settings$quantile_epsilon)))
  .print_tail(x)
  invisible(x)
}

#' @export
print.bris_classification <- function(x, ...) {
  cat(.rule_line(x, "classification"))
  counts <- table(factor(x$y, x$classes))
  .cases_line(x, sprintf(" (%s)", paste(names(counts), counts, collapse = ", ")))
  .print_common(x)
  err <- .final_row(x$error)
  if (!is.null(err))
    cat(sprintf("  out-of-bag %s: %.4f", .class_error_label(x), err[1]),
        if (!is.null(x$brier) && x$settings$class_error != "brier") sprintf("   Brier score: %.4f", x$brier),
        "\n", sep = "")
  conf <- .confusion(x)
  if (!is.null(conf)) {
    cat("  out-of-bag confusion matrix (rows observed, columns predicted):\n")
    print(round(conf, 4))
  }
  .print_tail(x)
  invisible(x)
}

.class_error_label <- function(x) switch(x$settings$class_error, misclassification = "misclassification",
                                         brier = "Brier score", gmean = "G-mean error")

#' @export
summary.bris_regression <- function(object, ...) .outcome_summary(object)

#' @export
summary.bris_classification <- function(object, ...) .outcome_summary(object)

.outcome_summary <- function(object) {
  err <- object$error
  path <- NULL
  if (!is.null(err)) {
    err <- as.matrix(err)
    recorded <- which(!is.na(err[, 1]))
    path <- data.frame(trees = recorded, err[recorded, , drop = FALSE], check.names = FALSE)
    names(path)[2] <- if (object$family == "regression") "mse" else "error"
    if (object$family == "regression") path$rsq <- 1 - path$mse / .population_variance(object$y)
  }
  structure(list(
    family = object$family, n = object$n, ntree = object$settings$ntree, splitrule = object$settings$splitrule,
    error = .final_row(object$error), error_label = if (object$family == "classification") .class_error_label(object),
    rsq = if (object$family == "regression" && !is.null(path)) utils::tail(path$rsq, 1),
    brier = object$brier, confusion = if (object$family == "classification") .confusion(object),
    error_path = path, leaves = summary(object$leaf_count),
    predicted = if (object$family == "regression" && !is.null(object[["predicted"]])) summary(object[["predicted"]]),
    quantiles = if (!is.null(object[["quantiles"]])) summary(object[["quantiles"]]),
    bootstrap = object$settings$bootstrap
  ), class = "summary.bris_outcome_forest")
}

#' @export
print.summary.bris_outcome_forest <- function(x, ...) {
  cat(sprintf("Random %s forest (%s splitting): %d cases, %d trees\n", x$family, x$splitrule, x$n, x$ntree))
  if (identical(x$bootstrap, "none")) cat("Grown without bootstrap: no out-of-bag estimates or error.\n")
  if (!is.null(x$error)) {
    if (x$family == "regression") {
      cat(sprintf("Out-of-bag MSE: %s   R squared: %.4f\n", format(signif(x$error, 5)), x$rsq))
    } else {
      cat(sprintf("Out-of-bag %s: %.4f\n", x$error_label, x$error[1]))
      if (x$error_label == "misclassification") {
        cat("Per-class out-of-bag error:\n")
        print(round(x$error[-1], 4))
      }
    }
  }
  if (!is.null(x$brier) && !identical(x$error_label, "Brier score"))
    cat(sprintf("Out-of-bag Brier score (normalised): %.4f\n", x$brier))
  if (!is.null(x$confusion)) {
    cat("Out-of-bag confusion matrix (rows observed, columns predicted):\n")
    print(round(x$confusion, 4))
  }
  cat("Terminal nodes per tree:\n")
  print(x$leaves)
  if (!is.null(x$predicted)) {
    cat("Out-of-bag predictions:\n")
    print(x$predicted)
  }
  if (!is.null(x$quantiles)) {
    cat("Out-of-bag conditional quantiles:\n")
    print(x$quantiles)
  }
  invisible(x)
}

#' @export
plot.bris_regression <- function(x, ...) .plot_outcome_error(x, "Out-of-bag mean squared error", ...)

#' @export
plot.bris_classification <- function(x, ...)
  .plot_outcome_error(x, paste("Out-of-bag", .class_error_label(x)), ...)

.plot_outcome_error <- function(x, ylab, ...) {
  err <- if (is.null(x$error)) NULL else as.matrix(x$error)
  trees <- if (is.null(err)) integer(0) else which(!is.na(err[, 1]))
  if (length(trees) == 0) stop("this forest has no out-of-bag error (grown without bootstrap)", call. = FALSE)
  # The G-mean and Brier curves have no per-class rows worth drawing when
  # they are NA; drop columns that never hold a value.
  keep <- colSums(!is.na(err[trees, , drop = FALSE])) > 0
  err <- err[, keep, drop = FALSE]
  args <- utils::modifyList(list(x = trees, y = err[trees, , drop = FALSE],
                                 type = if (length(trees) > 1) "l" else "p", lty = 1,
                                 col = seq_len(ncol(err)), lwd = c(2, rep(1, ncol(err) - 1)),
                                 xlab = "Number of trees", ylab = ylab, main = "Prediction error"), list(...))
  do.call(graphics::matplot, args)
  if (ncol(err) > 1)
    graphics::legend("topright", legend = colnames(err), col = args$col, lty = 1, lwd = args$lwd, bty = "n")
  invisible(x)
}

#' @export
as.data.frame.bris_regression <- function(x, row.names = NULL, optional = FALSE, estimates = "oob", ...) {
  .refuse_unknown_arguments(match.call(expand.dots = FALSE)$..., "estimates", "as.data.frame")
  estimates <- match.arg(estimates, c("oob", "inbag"), several.ok = TRUE)
  one <- function(which) {
    suffix <- if (which == "oob") "" else "_inbag"
    pred <- x[[paste0("predicted", suffix)]]
    if (is.null(pred)) return(NULL)
    out <- data.frame(case = names(pred), observed = stats::naresid(x$na.action, unname(x$y)),
                      predicted = unname(pred), stringsAsFactors = FALSE)
    if (length(out$observed) != nrow(out)) out$observed <- NULL
    q <- x[[paste0("quantiles", suffix)]]
    if (!is.null(q)) out <- cbind(out, stats::setNames(as.data.frame(unname(q)), paste0("q", colnames(q))))
    out$estimate <- which
    out
  }
  .bind_estimates(x, lapply(estimates, one), estimates)
}

#' @export
as.data.frame.bris_classification <- function(x, row.names = NULL, optional = FALSE, estimates = "oob", ...) {
  .refuse_unknown_arguments(match.call(expand.dots = FALSE)$..., "estimates", "as.data.frame")
  estimates <- match.arg(estimates, c("oob", "inbag"), several.ok = TRUE)
  one <- function(which) {
    suffix <- if (which == "oob") "" else "_inbag"
    prob <- x[[paste0("probability", suffix)]]
    if (is.null(prob)) return(NULL)
    pred <- x[[paste0("predicted", suffix)]]
    observed <- stats::naresid(x$na.action, unname(x$y))
    C <- ncol(prob)
    data.frame(case = rep(rownames(prob), C),
               observed = if (length(observed) == nrow(prob)) rep(observed, C) else NA,
               predicted = rep(unname(pred), C), class = factor(rep(colnames(prob), each = nrow(prob)), x$classes),
               probability = as.vector(prob), estimate = which, stringsAsFactors = FALSE)
  }
  .bind_estimates(x, lapply(estimates, one), estimates)
}

.bind_estimates <- function(x, parts, estimates) {
  out <- do.call(rbind, parts)
  if (is.null(out))
    stop("the forest holds no ", paste(estimates, collapse = " or "), " estimates",
         if (identical(x$settings$bootstrap, "none")) " (grown with bootstrap = \"none\": use estimates = \"inbag\")",
         call. = FALSE)
  rownames(out) <- NULL
  out
}

# Multivariate and unsupervised forests ---------------------------------

# The scored variables of a multivariate or unsupervised forest: ytry (by
# default every response, or about the square root of the predictors, at
# least one and at most all predictors but the one split), the response
# weights and the fixed matrix of the Mahalanobis rule, checked.
.scored_variables <- function(family, rule, prep, ytry, response_weights, mahalanobis_matrix) {
  if (family == "unsupervised") {
    p <- ncol(prep$x)
    if (p < 2) stop("an unsupervised forest needs at least two predictors: one is split, others score it",
                    call. = FALSE)
    ytry <- if (is.null(ytry)) as.integer(min(p - 1, max(1, ceiling(sqrt(p))))) else .count_arg(ytry, "ytry")
    if (ytry > p - 1)
      stop(sprintf("'ytry' must not exceed the number of predictors less one (%d): the predictor split never ",
                   p - 1), "scores its own split", call. = FALSE)
    return(list(ytry = ytry))
  }
  q <- ncol(prep$y)
  ytry <- if (is.null(ytry)) q else .count_arg(ytry, "ytry")
  if (ytry > q) stop(sprintf("'ytry' must not exceed the number of responses (%d)", q), call. = FALSE)
  weights <- NULL
  if (!is.null(response_weights)) {
    if (!is.numeric(response_weights) || length(response_weights) != q || any(!is.finite(response_weights)) ||
        any(response_weights < 0) || all(response_weights == 0))
      stop(sprintf("'response_weights' must be %d finite non-negative weights, one per response, not all zero", q),
           call. = FALSE)
    weights <- as.numeric(response_weights)
  }
  matrix <- NULL
  if (rule$name == "mahalanobis") {
    factors <- names(prep$y)[vapply(prep$y, is.factor, TRUE)]
    if (length(factors))
      stop(sprintf("splitrule = \"mahalanobis\" needs numeric responses; %s %s a factor",
                   paste0("'", factors, "'", collapse = ", "), if (length(factors) > 1) "are" else "is"),
           call. = FALSE)
    if (!is.null(mahalanobis_matrix)) {
      m <- mahalanobis_matrix
      if (!is.matrix(m) || !is.numeric(m) || !identical(dim(m), c(q, q)) || any(!is.finite(m)))
        stop(sprintf("'mahalanobis_matrix' must be a finite numeric %d x %d matrix (one row and column per response)",
                     q, q), call. = FALSE)
      if (!isSymmetric(unname(m))) stop("'mahalanobis_matrix' must be symmetric", call. = FALSE)
      matrix <- m
    }
  }
  list(ytry = as.integer(ytry), weights = weights, matrix = matrix)
}

# The engine keeps the class-probability ensembles of the factor responses
# target after target ([target][class][case], case fastest) and the means
# of the numeric ones as [target][case]; errors tree by tree: per factor
# target its overall and per-class rates, then one MSE per numeric target.
# `y` gives the responses' names, kinds and classes; n the cases of the
# ensembles.
.mv_outcomes <- function(raw, y, n, cases, ntree) {
  is_factor <- vapply(y, is.factor, TRUE)
  classes <- lapply(y[is_factor], levels)
  sizes <- lengths(classes)
  class_offset <- c(0, cumsum(sizes * n))
  error_stride <- sum(sizes + 1L)
  error_offset <- c(0, cumsum(sizes + 1L))
  numeric_names <- names(y)[!is_factor]
  R <- length(numeric_names)
  rows <- function(v) length(v) %/% max(1L, error_stride)
  outcomes <- list()
  for (name in names(y)) {
    if (is_factor[[name]]) {
      j <- match(name, names(classes))
      C <- sizes[[j]]
      block <- function(v) if (is.null(v)) NULL else
        matrix(v[class_offset[j] + seq_len(C * n)], n, C, dimnames = list(cases, classes[[j]]))
      probability <- block(raw$oobEnsbCLS)
      probability_inbag <- block(raw$allEnsbCLS)
      error <- if (is.null(raw$perfClas)) NULL else {
        m <- matrix(raw$perfClas, rows(raw$perfClas), error_stride, byrow = TRUE)
        matrix(m[, error_offset[j] + seq_len(C + 1L)], nrow(m), C + 1L, dimnames = list(NULL, c("all", classes[[j]])))
      }
      outcomes[[name]] <- list(family = "classification", classes = classes[[j]], probability = probability,
                               probability_inbag = probability_inbag, predicted = .vote(probability, classes[[j]]),
                               predicted_inbag = .vote(probability_inbag, classes[[j]]), error = error)
    } else {
      j <- match(name, numeric_names)
      column <- function(v) if (is.null(v)) NULL else stats::setNames(matrix(v, n, R)[, j], cases)
      error <- if (is.null(raw$perfRegr)) NULL else matrix(raw$perfRegr, length(raw$perfRegr) %/% R, R, byrow = TRUE)[, j]
      outcomes[[name]] <- list(family = "regression", predicted = column(raw$oobEnsbRGR),
                               predicted_inbag = column(raw$allEnsbRGR), error = error)
    }
  }
  outcomes
}

# Per-response estimates as one data frame (numbers and factors).
.mv_frame <- function(outcomes, which, cases) {
  cols <- lapply(outcomes, `[[`, which)
  if (any(vapply(cols, is.null, TRUE))) return(NULL)
  out <- as.data.frame(cols, col.names = names(outcomes), check.names = FALSE, stringsAsFactors = FALSE)
  rownames(out) <- cases
  out
}

.multivariate_object <- function(raw, prep, call, settings) {
  y <- prep$y
  n <- nrow(y)
  cases <- prep$case_names
  ntree <- settings$ntree
  outcomes <- .mv_outcomes(raw, y, n, cases, ntree)
  for (name in names(y)) if (outcomes[[name]]$family == "regression" && !is.null(outcomes[[name]]$error))
    outcomes[[name]]$rsq <- 1 - outcomes[[name]]$error / .population_variance(y[[name]])
  overall <- function(o) if (is.null(o$error)) rep(NA_real_, ntree) else as.matrix(o$error)[, 1]
  error <- if (is.null(raw$perfRegr) && is.null(raw$perfClas)) NULL else
    matrix(vapply(outcomes, overall, numeric(ntree)), ntree, length(outcomes), dimnames = list(NULL, names(y)))
  fit <- list(call = call, formula = prep$formula, terms = prep$terms, family = "multivariate",
              predictors = colnames(prep$x), xlevels = prep$xlevels, n = n, y = y, responses = names(y),
              outcomes = outcomes, predicted = .mv_frame(outcomes, "predicted", cases),
              predicted_inbag = .mv_frame(outcomes, "predicted_inbag", cases),
              error = error, leaf_count = raw$leafCount, tree_seeds = raw$seed, weights = prep$weights,
              dropped = prep$dropped, na.action = prep$na_action, settings = settings)
  structure(fit, class = c("bris_multivariate", "bris_forest"))
}

# Prediction (see .forest_families): the training responses as the engine
# reads them, the test responses of new data when it holds them all, the
# new cases' estimates and the test error of each response.
.mv_engine_response <- function(fit) {
  r <- .response_block(fit$y)
  q <- ncol(r$matrix)
  list(description = list(q, r$type, r$levels_max, r$levels_cnt, NULL, 0L, NULL), levels = r$levels,
       matrix = r$matrix, targets = list(q, seq_len(q)))
}

.mv_new_response <- function(fit, frame) {
  lhs <- as.list(fit$terms[[2]])[-1]
  if (!all(unlist(lapply(lhs, all.vars)) %in% names(frame))) return(NULL)
  cols <- lapply(seq_along(lhs), function(j) {
    v <- eval(lhs[[j]], frame, .response_env(fit))
    train <- fit$y[[j]]
    if (is.factor(train)) {
      code <- match(as.character(v), levels(train))
      if (any(is.na(code) & !is.na(v)))
        stop(sprintf("the response '%s' in 'newdata' has classes the fit does not know", fit$responses[j]),
             call. = FALSE)
      as.double(code)
    } else {
      if (!is.numeric(v)) stop(sprintf("the response '%s' in 'newdata' must be numeric, as in the fit",
                                       fit$responses[j]), call. = FALSE)
      as.double(v)
    }
  })
  m <- do.call(cbind, cols)
  if (anyNA(m)) {
    warning("the responses in 'newdata' have missing values: no test error is computed", call. = FALSE)
    return(NULL)
  }
  m
}

.mv_estimates <- function(raw, fit, prefix, case_names) {
  outcomes <- .mv_outcomes(raw, fit$y, length(case_names), case_names, fit$settings$ntree)
  for (name in names(outcomes)) {
    o <- outcomes[[name]]
    outcomes[[name]] <- list(family = o$family, predicted = o$predicted_inbag, probability = o$probability_inbag)
  }
  list(predicted = .mv_frame(outcomes, "predicted", case_names), outcomes = outcomes)
}

.mv_error <- function(raw, fit) {
  is_factor <- vapply(fit$y, is.factor, TRUE)
  sizes <- vapply(fit$y[is_factor], nlevels, 0L)
  out <- stats::setNames(rep(NA_real_, length(is_factor)), names(fit$y))
  if (any(is_factor) && !is.null(raw$perfClas))
    out[is_factor] <- .last_error(raw$perfClas, sum(sizes + 1L))[c(0, cumsum(sizes + 1L))[seq_along(sizes)] + 1L]
  if (any(!is_factor) && !is.null(raw$perfRegr)) out[!is_factor] <- .last_error(raw$perfRegr, sum(!is_factor))
  out
}

.unsupervised_object <- function(raw, prep, call, settings) {
  structure(list(call = call, formula = prep$formula, terms = prep$terms, family = "unsupervised",
                 predictors = colnames(prep$x), xlevels = prep$xlevels, n = nrow(prep$x),
                 leaf_count = raw$leafCount, tree_seeds = raw$seed, weights = prep$weights, dropped = prep$dropped,
                 na.action = prep$na_action, settings = settings),
            class = c("bris_unsupervised", "bris_forest"))
}

# Final out-of-bag error of each response: MSE and R squared, or the
# misclassification rate.
.response_errors <- function(x) {
  rows <- lapply(x$responses, function(name) {
    o <- x$outcomes[[name]]
    err <- .final_row(o$error)
    if (o$family == "regression")
      data.frame(response = name, type = "numeric", error = if (is.null(err)) NA_real_ else err,
                 measure = "MSE", rsq = if (is.null(err)) NA_real_ else 1 - err / .population_variance(x$y[[name]]))
    else
      data.frame(response = name, type = "factor", error = if (is.null(err)) NA_real_ else err[[1]],
                 measure = "misclassification", rsq = NA_real_)
  })
  do.call(rbind, rows)
}

#' @export
print.bris_multivariate <- function(x, ...) {
  cat(.rule_line(x, "multivariate"))
  .cases_line(x, sprintf(" (responses: %s)", paste(x$responses, collapse = ", ")))
  .print_common(x)
  cat(sprintf("  responses scored per split (ytry): %d\n", x$settings$ytry))
  if (!is.null(x$error)) {
    cat("  out-of-bag error by response:\n")
    e <- .response_errors(x)
    for (k in seq_len(nrow(e)))
      cat(sprintf("    %-20s %s %s%s\n", e$response[k], e$measure[k], format(signif(e$error[k], 5)),
                  if (is.na(e$rsq[k])) "" else sprintf("   R squared %.4f", e$rsq[k])))
  }
  .print_tail(x)
  invisible(x)
}

#' @export
summary.bris_multivariate <- function(object, ...) {
  structure(list(n = object$n, ntree = object$settings$ntree, splitrule = object$settings$splitrule,
                 errors = if (!is.null(object$error)) .response_errors(object), leaves = summary(object$leaf_count)),
            class = "summary.bris_multivariate")
}

#' @export
print.summary.bris_multivariate <- function(x, ...) {
  cat(sprintf("Random multivariate forest (%s splitting): %d cases, %d trees\n", x$splitrule, x$n, x$ntree))
  if (!is.null(x$errors)) {
    cat("Out-of-bag error by response:\n")
    print(x$errors, row.names = FALSE)
  }
  cat("Terminal nodes per tree:\n")
  print(x$leaves)
  invisible(x)
}

#' @export
plot.bris_multivariate <- function(x, ...) {
  err <- x$error
  trees <- if (is.null(err)) integer(0) else which(!is.na(err[, 1]))
  if (length(trees) == 0) stop("this forest has no out-of-bag error (grown without bootstrap)", call. = FALSE)
  # Responses on different scales: each error relative to its first value.
  rel <- sweep(err[trees, , drop = FALSE], 2, err[trees[1], ], "/")
  args <- utils::modifyList(list(x = trees, y = rel, type = if (length(trees) > 1) "l" else "p", lty = 1,
                                 col = seq_len(ncol(err)), xlab = "Number of trees",
                                 ylab = "Out-of-bag error relative to the first trees", main = "Prediction error"),
                            list(...))
  do.call(graphics::matplot, args)
  graphics::legend("topright", legend = colnames(err), col = args$col, lty = 1, bty = "n")
  invisible(x)
}

#' @export
print.bris_unsupervised <- function(x, ...) {
  cat(.rule_line(x, "unsupervised"))
  .cases_line(x)
  .print_common(x)
  cat(sprintf("  predictors scoring each split (ytry): %d\n", x$settings$ytry))
  if (!is.null(x$proximity)) cat("  proximity: kept (see plot_proximity())\n")
  .print_tail(x)
  invisible(x)
}

#' @export
summary.bris_unsupervised <- function(object, ...) object

#' @export
plot.bris_unsupervised <- function(x, ...) {
  if (is.null(x$proximity))
    stop("an unsupervised forest has no error curve; grow it with proximity = TRUE and use plot_proximity()",
         call. = FALSE)
  plot_proximity(x, ...)
}

# The registry slot of a custom split statistic, 1..16 (slot 1 holds the
# defaults); it only means something with splitrule = "custom".
.custom_slot <- function(slot, rule, given) {
  .warn_unused(given && rule$family != "custom", "'custom_slot' applies to splitrule = \"custom\" only")
  if (!is.numeric(slot) || length(slot) != 1 || is.na(slot) || slot != round(slot) || slot < 1 || slot > 16)
    stop("'custom_slot' must be a whole number from 1 to 16 (the slot of a registered custom split statistic)",
         call. = FALSE)
  if (rule$family == "custom") as.integer(slot) else 1L
}

#' Multivariate forest estimates as data frames
#'
#' One row per case with the observed and the predicted value of a
#' response, types kept: a numeric response gives numbers, a factor
#' response factors with the response's levels (the predicted class is the
#' voted one).
#'
#' @param x a fitted multivariate forest (class `"bris_multivariate"`).
#' @param row.names,optional not used.
#' @param estimates `"oob"` (out-of-bag, the default), `"inbag"`, or both.
#' @param response `NULL` (the default) for every response, or the name of
#'   one response.
#' @param ... not used.
#' @return With `response` named, a data frame with columns `case`,
#'   `observed`, `predicted` and `estimate`.  Without it, when every response
#'   is numeric, those frames stacked into one long data frame with a
#'   `response` column after `case`; when a response is a factor, a list of
#'   them named by response (one column cannot hold both numbers and
#'   classes without turning them into text).
#' @examples
#' mv <- bris_forest(bris_mv(mpg, disp) ~ ., data = mtcars, ntree = 50, threads = 1, seed = 1)
#' head(as.data.frame(mv))                      # numeric: one long data frame
#' mixed <- bris_forest(bris_mv(Sepal.Length, Species) ~ ., data = iris, ntree = 50,
#'                      threads = 1, seed = 1)
#' str(as.data.frame(mixed))                    # a factor among them: one data frame per response
#' head(as.data.frame(mixed, response = "Species"))
#' @export
as.data.frame.bris_multivariate <- function(x, row.names = NULL, optional = FALSE, estimates = "oob",
                                            response = NULL, ...) {
  .refuse_unknown_arguments(match.call(expand.dots = FALSE)$..., c("estimates", "response"), "as.data.frame")
  estimates <- match.arg(estimates, c("oob", "inbag"), several.ok = TRUE)
  if (!is.null(response) && !(is.character(response) && length(response) == 1 && response %in% x$responses))
    stop(sprintf("'response' must be one of %s", paste0('"', x$responses, '"', collapse = ", ")), call. = FALSE)
  frame <- function(name) {
    one <- function(which) {
      pred <- x[[if (which == "oob") "predicted" else "predicted_inbag"]]
      if (is.null(pred)) return(NULL)
      observed <- x$y[[name]]
      data.frame(case = rownames(pred), observed = if (length(observed) == nrow(pred)) observed else NA,
                 predicted = pred[[name]], estimate = which, stringsAsFactors = FALSE)
    }
    .bind_estimates(x, lapply(estimates, one), estimates)
  }
  if (!is.null(response)) return(frame(response))
  frames <- stats::setNames(lapply(x$responses, frame), x$responses)
  if (!all(vapply(frames, function(f) is.numeric(f$observed) && is.numeric(f$predicted), TRUE))) return(frames)
  long <- do.call(rbind, Map(function(f, name) cbind(f[1], response = name, f[-1], stringsAsFactors = FALSE),
                             frames, names(frames)))
  rownames(long) <- NULL
  long
}
