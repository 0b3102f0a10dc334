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

# Normalised Brier score over the cases with an estimate: C / (C - 1) times
# the summed squared distance between the class probabilities and the
# observed class, so that equal probabilities on balanced classes score 1.
.brier_score <- function(y, probability) {
  if (is.null(probability)) return(NULL)
  scored <- stats::complete.cases(probability)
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
