# Samples and weights a forest is grown with beyond the plain bootstrap:
# in-bag counts given per tree, a bootstrap of subjects (all the cases of a
# subject drawn together), per-class case weights, and the weights of the
# predictors in the split search.

# In-bag counts given by the user: one row per case the forest is grown
# on, one column per tree.  Every tree's sample has the same size (the
# engine grows every tree on samples of one size).
.user_bootstrap_arg <- function(counts, n, ntree) {
  if (is.data.frame(counts)) counts <- as.matrix(counts)
  if (!is.matrix(counts) || !is.numeric(counts) && !is.logical(counts))
    stop("'bootstrap' must be \"by.root\", \"none\" or a matrix of in-bag counts (cases by trees)", call. = FALSE)
  if (nrow(counts) != n || ncol(counts) != ntree)
    stop(sprintf("the in-bag counts in 'bootstrap' must be a %d x %d matrix (cases by trees); this one is %d x %d",
                 n, ntree, nrow(counts), ncol(counts)), call. = FALSE)
  if (anyNA(counts) || any(counts < 0) || any(counts != round(counts)) || any(counts > .Machine$integer.max))
    stop("the in-bag counts in 'bootstrap' must be non-negative whole numbers", call. = FALSE)
  sizes <- colSums(counts)
  if (any(sizes == 0)) stop(sprintf("tree %d of 'bootstrap' draws no case", which(sizes == 0)[1]), call. = FALSE)
  if (any(sizes != sizes[1]))
    stop(sprintf("every tree of 'bootstrap' must draw the same number of cases (tree 1 draws %s, tree %d %s)",
                 format(sizes[1]), which(sizes != sizes[1])[1], format(sizes[sizes != sizes[1]][1])), call. = FALSE)
  if (sizes[1] > .Machine$integer.max) stop("the in-bag counts in 'bootstrap' draw too many cases", call. = FALSE)
  storage.mode(counts) <- "integer"
  dimnames(counts) <- NULL
  counts
}

# The subject of every case grown on: a vector over the rows of `data`, or
# the name of one of its columns, taken at the rows the forest keeps.
.cluster_id_arg <- function(cluster_id, data, case_names) {
  if (is.character(cluster_id) && length(cluster_id) == 1L && nrow(data) != 1L) {
    if (!cluster_id %in% names(data))
      stop(sprintf("'cluster_id' names no column of 'data': '%s'", cluster_id), call. = FALSE)
    cluster_id <- data[[cluster_id]]
  }
  if (!is.atomic(cluster_id) && !is.factor(cluster_id) || length(cluster_id) != nrow(data))
    stop(sprintf("'cluster_id' must hold one subject id per row of the data (%d)", nrow(data)), call. = FALSE)
  if (anyNA(cluster_id)) stop("'cluster_id' must not be missing", call. = FALSE)
  rows <- match(case_names, rownames(data))
  ids <- cluster_id[rows]
  match(ids, unique(ids))
}

# A bootstrap of subjects: each tree draws as many subjects as there are,
# with replacement, and every case of a drawn subject enters the sample as
# often as its subject was drawn.  The engine grows every tree on samples
# of one size, so the counts are then scaled to n cases in all (each
# in-bag case keeps at least one copy, largest remainders round up): all
# the cases of a subject are in or out of bag together, in every tree.
# The draws come from R's generator seeded by the forest's seed, and
# leave the user's stream as it was.
.grouped_bootstrap <- function(subject, ntree, seed) {
  n <- length(subject)
  groups <- max(subject)
  if (groups < 2) stop("'cluster_id' must name at least two subjects", call. = FALSE)
  draws <- .with_seed(seed, lapply(seq_len(ntree), function(t) tabulate(sample.int(groups, groups, TRUE), groups)))
  counts <- vapply(draws, function(drawn) .scaled_counts(drawn[subject], n), integer(n))
  matrix(counts, n, ntree)
}

# Whole counts summing to `total`, proportional to `raw`, positive where
# `raw` is positive (there are at most `total` such cases).
.scaled_counts <- function(raw, total) {
  share <- raw * total / sum(raw)
  out <- floor(share)
  out[raw > 0 & out == 0] <- 1
  left <- total - sum(out)
  if (left > 0) {
    up <- order(-(share - out), seq_along(out))
    up <- up[raw[up] > 0][seq_len(left)]
    out[up] <- out[up] + 1
  } else if (left < 0) {
    down <- order(share - out, seq_along(out))
    down <- down[out[down] > 1][seq_len(-left)]
    out[down] <- out[down] - 1
  }
  as.integer(out)
}

.with_seed <- function(seed, expr) {
  env <- globalenv()
  saved <- if (exists(".Random.seed", envir = env, inherits = FALSE)) get(".Random.seed", envir = env)
  on.exit(if (is.null(saved)) rm(".Random.seed", envir = env) else assign(".Random.seed", saved, envir = env))
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  expr
}

# Per-class weights of a classification forest as case weights: every
# case weighs its class's weight (times its own weight, if any).  A case
# whose class is missing keeps its own weight.
.class_case_weights <- function(class_weights, y, classes, weights) {
  if (!is.numeric(class_weights) || anyNA(class_weights) || any(!is.finite(class_weights)) ||
      any(class_weights < 0))
    stop("'class_weights' must be finite non-negative numbers, one per class", call. = FALSE)
  if (!is.null(names(class_weights))) {
    unknown <- setdiff(names(class_weights), classes)
    if (length(unknown) || length(class_weights) != length(classes))
      stop(sprintf("'class_weights' must name each class once: %s", paste0("'", classes, "'", collapse = ", ")),
           call. = FALSE)
    class_weights <- class_weights[classes]
  } else if (length(class_weights) != length(classes)) {
    stop(sprintf("'class_weights' must hold %d weights, one per class (%s)", length(classes),
                 paste(classes, collapse = ", ")), call. = FALSE)
  }
  per_case <- unname(class_weights)[as.integer(y)]
  per_case[is.na(per_case)] <- 1
  if (!is.null(weights)) per_case <- per_case * weights
  if (!any(per_case > 0)) stop("'class_weights' leave no case with a positive weight", call. = FALSE)
  per_case
}

# Weights of the predictors, one per predictor: in the order of the
# predictors, or named by them (unnamed predictors then weigh 1).
.predictor_weights_arg <- function(w, predictors, name) {
  p <- length(predictors)
  if (is.null(w)) return(NULL)
  if (!is.numeric(w) || anyNA(w) || any(!is.finite(w)) || any(w < 0))
    stop(sprintf("'%s' must be finite non-negative numbers", name), call. = FALSE)
  if (!is.null(names(w))) {
    unknown <- setdiff(names(w), predictors)
    if (length(unknown)) {
      near <- .nearest_names(unknown[1], predictors)
      stop(sprintf("'%s' names '%s', which is not a predictor%s", name, unknown[1],
                   if (length(near)) sprintf(" (did you mean '%s'?)", near[1]) else ""), call. = FALSE)
    }
    full <- rep(1, p)
    full[match(names(w), predictors)] <- w
    w <- full
  } else if (length(w) != p) {
    stop(sprintf("'%s' must hold %d weights, one per predictor, or be named by predictor", name, p), call. = FALSE)
  }
  if (!any(w > 0)) stop(sprintf("'%s' must not all be zero", name), call. = FALSE)
  stats::setNames(as.numeric(w), predictors)
}


.class_weights_for <- function(class_weights, prep, oob) {
  if (prep$family != "classification")
    stop("'class_weights' apply to classification forests only", call. = FALSE)
  .warn_unused(!oob, "'class_weights' have no effect with bootstrap = \"none\"")
  .class_case_weights(class_weights, prep$y, prep$classes, prep$weights)
}

# The in-bag counts of every tree: given (`bootstrap = <matrix>`) or drawn
# by subject (`cluster_id`).
.sample_counts <- function(counts, cluster_id, data, prep, n, ntree, seed, oob, sampling, size_given) {
  if (!is.null(counts) && !is.null(cluster_id))
    stop("give in-bag counts in 'bootstrap' or subjects in 'cluster_id', not both", call. = FALSE)
  if (!is.null(counts)) {
    .warn_unused(sampling != "with.replacement" || size_given,
                 "'sampling' and 'sample_size' have no effect with in-bag counts given in 'bootstrap'")
    .warn_unused(!is.null(prep$weights), "case weights have no effect with in-bag counts given in 'bootstrap'")
    return(.user_bootstrap_arg(counts, n, ntree))
  }
  if (!oob) stop("'cluster_id' draws a bootstrap of subjects: it cannot be used with bootstrap = \"none\"",
                 call. = FALSE)
  if (sampling != "with.replacement" || size_given)
    stop("'cluster_id' draws as many subjects as there are, with replacement: 'sampling' and 'sample_size' ",
         "cannot be combined with it", call. = FALSE)
  if (!is.null(prep$weights))
    stop("'cluster_id' draws whole subjects: case weights ('weights', 'class_weights') cannot be combined with it",
         call. = FALSE)
  .grouped_bootstrap(.cluster_id_arg(cluster_id, data, prep$case_names), ntree, seed$given)
}
