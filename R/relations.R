# Proximity, distance, forest weights, split depth, case depth and
# variables used: the options of bris_forest() that ask for them, and the
# R objects made from the engine's vectors.

# Above this many cases an n x n result (proximity, distance, forest
# weights) takes more than 200 MB, and the call warns before making it.
.relation_warn_cases <- 5000

.selection_arg <- function(value, name, choices = c("all", "inbag", "oob")) {
  if (isFALSE(value) || is.null(value)) return(NULL)
  if (isTRUE(value)) return(choices[1])
  if (!is.character(value) || length(value) != 1 || !(value %in% choices))
    stop(sprintf("'%s' must be TRUE, FALSE or one of %s", name, paste0('"', choices, '"', collapse = ", ")),
         call. = FALSE)
  value
}

.relation_request <- function(proximity, distance, forest_weights, var_used, split_depth, case_depth, n) {
  req <- list(proximity = .selection_arg(proximity, "proximity"),
              distance = .selection_arg(distance, "distance"),
              forest_weights = .selection_arg(forest_weights, "forest_weights"),
              var_used = .selection_arg(var_used, "var_used", c("forest", "tree")),
              split_depth = .selection_arg(split_depth, "split_depth", c("average", "tree")),
              case_depth = { .flag_arg(case_depth, "case_depth"); case_depth })
  # A selection sets the output's option and the options of the cases it
  # covers: both for all cases.
  field <- function(sel, all) {
    if (is.null(sel)) return(NULL)
    paste0(all, switch(sel, all = c("", "_inbag", "_oob"), inbag = c("", "_inbag"), oob = c("", "_oob")))
  }
  opt <- c(field(req$proximity, "prox"),
           if (!is.null(req$var_used)) if (req$var_used == "tree") "varused_tree" else "varused_forest",
           if (!is.null(req$split_depth)) if (req$split_depth == "tree") "split_depth_tree" else "split_depth_avg",
           if (req$case_depth) "case_depth")
  optH <- c(field(req$distance, "dist"), field(req$forest_weights, "weight"))
  square <- c(proximity = !is.null(req$proximity), distance = !is.null(req$distance),
              forest_weights = !is.null(req$forest_weights))
  triangle <- c(n * (n + 1) / 2, as.numeric(n)^2)
  .check_relation_memory(list(proximity = triangle, distance = triangle,
                              forest_weights = rep(as.numeric(n)^2, 2))[square], n,
                         "them (any selection, \"oob\" or \"inbag\" too, takes as much)")
  if (any(square) && n > .relation_warn_cases)
    warning(sprintf("%s for %d cases: each n x n matrix takes %.1f GB", paste(names(square)[square], collapse = ", "),
                    n, 8 * n^2 / 1e9), call. = FALSE)
  req$optLow <- opt
  req$optHigh <- optH
  req
}

# The packed lower triangle (row i holding columns 1..i) as a symmetric
# matrix: read column-wise it is the upper triangle.  Filled a row at a
# time, so that the matrix is the only n x n object made (index masks and
# a transpose would each take as much again).
.triangle_matrix <- function(x, n, case_names) {
  m <- matrix(0, n, n)
  end <- 0
  for (i in seq_len(n)) {
    v <- x[end + seq_len(i)]
    m[seq_len(i), i] <- v
    m[i, seq_len(i)] <- v
    end <- end + i
  }
  dimnames(m) <- list(case_names, case_names)
  m
}

# An engine matrix written row after row (`rows` rows of `columns`), as an R
# matrix.  Transposed a block of rows at a time: no second full-size copy
# is made, and R answers an interrupt between blocks (one transpose of a
# large matrix takes seconds).
.row_major_matrix <- function(x, rows, columns, row_names = NULL, column_names = NULL) {
  m <- matrix(0, rows, columns)
  step <- max(1, floor(2^20 / columns))
  for (first in seq(1, rows, by = step)) {
    last <- min(rows, first + step - 1)
    block <- x[(first - 1) * columns + seq_len((last - first + 1) * columns)]
    m[first:last, ] <- t(matrix(block, columns))
  }
  dimnames(m) <- list(row_names, column_names)
  m
}

# Proximity, distance and forest weights are held whole: the engine's
# result (the packed triangle, or rows by training cases) and the R matrix
# made from it, n x n or new by training, live together for a moment.
# `sizes` gives, per requested output, the engine's and the R matrix's
# element counts.  A request that cannot fit is refused before anything is
# grown or allocated, with the figure and the largest number of cases that
# would fit.
.check_relation_memory <- function(sizes, cases, what) {
  if (!length(sizes)) return(invisible())
  bytes <- 8 * sum(vapply(sizes, sum, 0))
  limit <- .memory_limit()
  if (bytes <= limit) return(invisible())
  fit <- floor(cases * sqrt(limit / bytes))
  stop(sprintf(paste0("%s for %s cases would need about %s of memory (the engine's result and the matrix made ",
                      "from it), more than this machine's %s: ask for %s on a subset of at most %s cases"),
               paste(names(sizes), collapse = ", "), format(cases, big.mark = ","), .format_bytes(bytes),
               .format_bytes(limit), what, format(fit, big.mark = ",")), call. = FALSE)
}

.relation_outputs <- function(raw, req, n, ntree, predictors, case_names = NULL) {
  p <- length(predictors)
  out <- list()
  if (!is.null(req$proximity)) out$proximity <- .triangle_matrix(raw$proximity, n, case_names)
  if (!is.null(req$distance)) out$distance <- .triangle_matrix(raw$distance, n, case_names)
  if (!is.null(req$forest_weights)) {
    out$forest_weights <- .row_major_matrix(raw$weight, n, n, case_names, case_names)
  }
  if (!is.null(req$var_used)) {
    out$var_used <- if (req$var_used == "tree") t(matrix(raw$varUsed, p, ntree, dimnames = list(predictors, NULL)))
                    else stats::setNames(raw$varUsed, predictors)
  }
  if (!is.null(req$split_depth)) {
    out$split_depth <- if (req$split_depth == "tree") array(raw$splitDepth, c(n, p, ntree),
                                                            list(case_names, predictors, NULL))
                       else matrix(raw$splitDepth, n, p, dimnames = list(case_names, predictors))
  }
  if (isTRUE(req$case_depth)) out$case_depth <- matrix(raw$caseDepth, n, ntree, dimnames = list(case_names, NULL))
  out
}

#' Variables used and minimal depth of a forest
#'
#' Summarises how a forest uses each predictor: how often it is split on
#' (over all trees) and its minimal depth, the depth (1 at the root) at
#' which it is first split on along a case's path, averaged over trees and
#' cases.  A predictor never split on along a path counts the tree's
#' largest leaf depth + 1 there.  A small minimal depth marks a predictor
#' that separates cases early, a usual sign of an important one.
#'
#' @param fit a `"bris_forest"` grown with `var_used` and `split_depth`
#'   (either form of each).
#' @return A data frame of class `"bris_min_depth"`, one row per predictor
#'   sorted by minimal depth (ties by more splits first), with columns
#'   `variable`, `splits` and `min_depth`.  `plot()` draws it.
#' @examples
#' library(survival)
#' fit <- bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 50, threads = 1, seed = 1,
#'                    var_used = TRUE, split_depth = TRUE)
#' md <- bris_min_depth(fit)
#' md
#' plot(md)
#' @export
bris_min_depth <- function(fit) {
  if (!inherits(fit, "bris_forest")) stop("'fit' must be a \"bris_forest\"", call. = FALSE)
  if (is.null(fit$var_used) || is.null(fit$split_depth))
    stop("grow the forest with var_used = TRUE and split_depth = TRUE", call. = FALSE)
  splits <- if (is.matrix(fit$var_used)) colSums(fit$var_used) else fit$var_used
  depth <- fit$split_depth
  min_depth <- if (length(dim(depth)) == 3) apply(depth, 2, mean) else colMeans(depth)
  d <- data.frame(variable = names(splits), splits = as.integer(splits), min_depth = unname(min_depth),
                  stringsAsFactors = FALSE)
  d <- d[order(d$min_depth, -d$splits), ]
  rownames(d) <- NULL
  class(d) <- c("bris_min_depth", "data.frame")
  d
}

#' @rdname bris_min_depth
#' @param x a `"bris_min_depth"` data frame.
#' @param ... further graphical parameters passed to [graphics::dotchart()].
#' @export
plot.bris_min_depth <- function(x, ...) {
  x <- x[rev(seq_len(nrow(x))), ]
  args <- utils::modifyList(list(x = x$min_depth, labels = x$variable, xlab = "Minimal depth",
                                 main = "Minimal depth (number of splits at right)", pch = 19), list(...))
  do.call(graphics::dotchart, args)
  graphics::mtext(x$splits, side = 4, at = seq_len(nrow(x)), las = 1, line = 0.5, cex = 0.7)
  invisible(x)
}

#' Two-dimensional scaling of a forest's proximity
#'
#' Places the cases in the plane by classical multidimensional scaling
#' ([stats::cmdscale()]) of the distances 1 - proximity, and colours each
#' point by a variable, so that groups of cases the forest treats alike
#' stand out.
#'
#' @param fit a `"bris_forest"` grown with `proximity` (any selection; pairs
#'   never compared count as not alike).
#' @param color the variable that colours the points: a vector with one
#'   value per case, or the name of a predictor of the fit.  A factor or
#'   character vector gets one colour per level, a number a colour ramp.
#' @param ... further graphical parameters passed to [graphics::plot()].
#' @return The n x 2 matrix of coordinates, invisibly.
#' @examples
#' fit <- bris_forest(Species ~ ., data = iris, ntree = 100, threads = 1, seed = 1,
#'                    proximity = TRUE)
#' plot_proximity(fit, iris$Species)
#' @export
plot_proximity <- function(fit, color = NULL, ...) {
  if (!inherits(fit, "bris_forest") || is.null(fit$proximity))
    stop("'fit' must be a \"bris_forest\" grown with proximity = TRUE", call. = FALSE)
  prox <- fit$proximity
  prox[is.na(prox)] <- 0
  xy <- stats::cmdscale(stats::as.dist(1 - prox), k = 2)
  n <- nrow(xy)
  if (is.character(color) && length(color) == 1 && n != 1) {
    x <- fit$forest$x
    if (is.null(x) || !(color %in% colnames(x)))
      stop(sprintf("'%s' is not a predictor kept in the fit", color), call. = FALSE)
    color <- x[[color]]
  }
  legend <- NULL
  cols <- "black"
  if (!is.null(color)) {
    if (length(color) != n) stop(sprintf("'color' must have one value per case (%d)", n), call. = FALSE)
    if (is.numeric(color)) {
      ramp <- grDevices::hcl.colors(64)
      cols <- ramp[cut(color, 64, labels = FALSE)]
    } else {
      f <- as.factor(color)
      pal <- grDevices::hcl.colors(max(2, nlevels(f)), "Dark 3")
      cols <- pal[as.integer(f)]
      legend <- list(levels(f), pal[seq_len(nlevels(f))])
    }
  }
  args <- utils::modifyList(list(x = xy[, 1], y = xy[, 2], col = cols, pch = 19, xlab = "Dimension 1",
                                 ylab = "Dimension 2", main = "Forest proximity"), list(...))
  do.call(graphics::plot, args)
  if (!is.null(legend)) graphics::legend("topright", legend = legend[[1]], col = legend[[2]], pch = 19, bty = "n")
  invisible(xy)
}

# The same outputs for new cases in predict(): against the training cases
# or among themselves.
.new_relation_request <- function(proximity, distance, forest_weights, case_depth, f, n) {
  prox <- .selection_arg(proximity, "proximity", c("training", "new"))
  dist <- .selection_arg(distance, "distance", c("training", "new"))
  .flag_arg(forest_weights, "forest_weights")
  .flag_arg(case_depth, "case_depth")
  # New by training cases: every training case; new cases among
  # themselves: the new cases, which are out of every tree's bag.
  field <- function(sel, all) {
    if (is.null(sel)) return(NULL)
    paste0(all, if (sel == "training") c("", "_inbag", "_oob") else c("", "_oob"))
  }
  opt <- c(field(prox, "prox"), if (case_depth) "case_depth")
  optH <- c(field(dist, "dist"), if (forest_weights) c("weight", "weight_inbag", "weight_oob"))
  size <- function(sel) if (sel == "training") rep(as.numeric(f) * n, 2) else c(f * (f + 1) / 2, as.numeric(f)^2)
  .check_relation_memory(c(if (!is.null(prox)) list(proximity = size(prox)),
                           if (!is.null(dist)) list(distance = size(dist)),
                           if (forest_weights) list(forest_weights = rep(as.numeric(f) * n, 2))), f,
                         "them for fewer new cases at a time")
  if ((!is.null(prox) || !is.null(dist) || forest_weights) && f * n > .relation_warn_cases^2)
    warning(sprintf("new-by-training or new-by-new results for %d new and %d training cases: each takes up to %.1f GB",
                    f, n, 8 * f * max(f, n) / 1e9), call. = FALSE)
  list(proximity = prox, distance = dist, forest_weights = forest_weights, case_depth = case_depth,
       optLow = opt, optHigh = optH, any = length(c(opt, optH)) > 0)
}

.new_relation_outputs <- function(raw, req, f, n, ntree, case_names) {
  shape <- function(name, sel) {
    x <- raw[[name]]
    if (sel == "training") .row_major_matrix(x, f, n, case_names, NULL) else .triangle_matrix(x, f, case_names)
  }
  out <- list()
  if (!is.null(req$proximity)) out$proximity <- shape("proximity", req$proximity)
  if (!is.null(req$distance)) out$distance <- shape("distance", req$distance)
  if (req$forest_weights) out$forest_weights <- shape("weight", "training")
  if (req$case_depth) out$case_depth <- matrix(raw$caseDepth, f, ntree, dimnames = list(case_names, NULL))
  out
}

#' Proximity, distance and forest weights of a stored forest
#'
#' Recomputes the case-pair outputs of a fitted forest from its stored
#' trees: for the training cases (as [bris_forest()] makes them while
#' growing), or for new cases (as [predict.bris_forest()] does), optionally
#' with some predictors integrated out.
#'
#' With `marginal`, a case is sent down both daughters of every split on a
#' marginal predictor (and of every split on a predictor the case lacks),
#' so that in each tree it reaches a set of leaves rather than one: two
#' cases are then near in a tree when their sets share a leaf (proximity),
#' their tree distance is the smallest over the pairs of their leaves, and a
#' case's forest weight spreads over the in-bag cases of all its leaves in
#' proportion to their draws.  Training cases that form the columns of the
#' new-by-training and weight matrices stay in their own leaves.
#'
#' @param object a fitted `"bris_forest"` (with its stored forest).
#' @param newdata optional data frame of new cases; `NULL` for the training
#'   cases.
#' @param proximity,distance for the training cases: `FALSE`, `TRUE` (all
#'   cases), `"inbag"` or `"oob"` (the cases each tree drew, or left out);
#'   for new cases: `FALSE`, `TRUE` or `"training"` (new by training cases)
#'   or `"new"` (the new cases among themselves).
#' @param forest_weights for the training cases `FALSE`, `TRUE`, `"inbag"`
#'   or `"oob"` (the rows a tree weighs); for new cases `TRUE` or `FALSE`.
#' @param marginal names (or positions) of predictors to integrate out.
#' @param threads number of threads; the result does not depend on it.
#' @return A list with the requested matrices `proximity`, `distance` and
#'   `forest_weights` (rows are cases, named like the data's rows).
#' @examples
#' fit <- bris_forest(Species ~ ., data = iris, ntree = 50, threads = 1, seed = 1)
#' r <- bris_relations(fit, marginal = "Petal.Width", threads = 1)
#' round(r$proximity[1:3, 1:3], 2)
#' @export
bris_relations <- function(object, newdata = NULL, proximity = TRUE, distance = FALSE, forest_weights = FALSE,
                           marginal = NULL, threads = NULL) {
  family <- .family_of(object)
  forest <- .usable_forest(object)
  threads <- if (is.null(threads)) -1L else .count_arg(threads, "threads")
  x <- forest$x
  n <- nrow(x)
  margin <- if (is.null(marginal)) integer(0) else .importance_variables(object, marginal)
  if (is.null(newdata)) {
    req <- .relation_request(proximity, distance, forest_weights, NULL, NULL, FALSE, n)
    args <- .predict_args(object, forest, family, x[0, , drop = FALSE], NULL, threads)
  } else {
    new <- .forest_newdata(object, forest, newdata)
    req <- .new_relation_request(proximity, distance, forest_weights, FALSE, nrow(new$x), n)
    args <- .predict_args(object, forest, family, new$x, NULL, threads)
  }
  if (length(c(req$optLow, req$optHigh)) == 0)
    stop("ask for at least one of proximity, distance and forest_weights", call. = FALSE)
  # Only the relations: no ensembles, and the trees rebuilt (the relations
  # read their nodes, not the stored terminal records).
  args$optLow <- .options(args$optLow, list(ens_all = FALSE, ens_oob = FALSE, perf = FALSE), req$optLow)
  args$optHigh <- .options(args$optHigh, list(membr_restore = FALSE, tnval_restore = FALSE, jit = FALSE), req$optHigh)
  args$marginal <- list(length(margin), as.integer(margin))
  raw <- .replay_call(args)
  ntree <- object$settings$ntree
  if (is.null(newdata)) .relation_outputs(raw, req, n, ntree, names(x), rownames(x))
  else .new_relation_outputs(raw, req, nrow(new$x), n, ntree, new$case_names)
}
