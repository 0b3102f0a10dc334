# One forest grown in pieces: on the workers of an R cluster, or as shares
# grown separately (batch jobs), joined into the forest that one machine
# grows with the same seed.  Each tree draws only from its own random
# streams, which the seed fixes for the whole forest, so any subset of the
# trees can be grown anywhere.  The out-of-bag ensembles and errors sum over
# the trees in tree order; partial sums from several machines would round
# differently, so they are remade on the master by replaying the joined
# forest on its training data, which gives them to the last bit.

#' Join forests grown in pieces into one forest
#'
#' `bris_merge()` joins the shares of one forest grown with
#' `bris_forest(..., trees = )` (for example as batch jobs on several
#' machines) into the forest that a single call with the same seed grows,
#' identical in its trees, estimates and error curve.  Given forests
#' grown separately on the same data (each with all its trees, typically with
#' different seeds), it joins them into one larger forest: the trees of the
#' first, then those of the second, and so on; the out-of-bag estimates and
#' the error curve of the joined forest are computed anew over all its trees.
#'
#' Growing on an R cluster (`bris_forest(..., cluster = cl)`) uses the same
#' mechanism: each worker grows a contiguous share of the trees and the
#' master joins them.
#'
#' @param ... shares made by `bris_forest(..., trees = )` that together hold
#'   every tree of the forest once, or fitted `"bris_forest"` objects grown
#'   on the same data with the same settings (other than `ntree` and
#'   `seed`) and with their forests kept.  A list of them may be given as
#'   well.
#' @param threads number of threads of the replay that remakes the
#'   estimates; `NULL` uses all cores.
#' @return A fitted `"bris_forest"`, as [bris_forest()] returns it.
#' @seealso [bris_forest()] (arguments `trees` and `cluster`).
#' @examples
#' library(survival)
#' # Two shares of one 40-tree forest, grown separately...
#' a <- bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 40, seed = 7,
#'                  trees = 1:20, threads = 1)
#' b <- bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 40, seed = 7,
#'                  trees = 21:40, threads = 1)
#' a
#' fit <- bris_merge(a, b, threads = 1)
#' # ...are the forest one call grows.
#' whole <- bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 40, seed = 7, threads = 1)
#' all.equal(fit$error, whole$error)
#' # Two forests grown with different seeds make one of 80 trees.
#' more <- bris_merge(whole, bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 40,
#'                                       seed = 8, threads = 1), threads = 1)
#' more$settings$ntree
#' @export
bris_merge <- function(..., threads = NULL) {
  parts <- list(...)
  if (length(parts) == 1L && is.list(parts[[1]]) && !inherits(parts[[1]], c("bris_forest", "bris_forest_share")))
    parts <- parts[[1]]
  if (length(parts) == 0L) stop("give the shares or forests to join", call. = FALSE)
  threads <- if (is.null(threads)) -1L else .count_arg(threads, "threads")
  shares <- vapply(parts, inherits, TRUE, "bris_forest_share")
  fits <- vapply(parts, inherits, TRUE, "bris_forest")
  if (all(shares)) return(.join_shares(parts, threads))
  if (all(fits)) return(.join_forests(parts, threads, match.call()))
  stop("'...' must be all shares made by bris_forest(trees = ) or all fitted forests", call. = FALSE)
}

#' @export
print.bris_forest_share <- function(x, ...) {
  s <- x$settings
  cat(sprintf("Share of a %d-tree random forest: %d trees (%s), %d cases, seed %s\n", s$ntree,
              length(x$piece$trees), .tree_ranges(x$piece$trees), x$prep_n,
              format(s$seed, scientific = FALSE)))
  cat("Join the shares of the forest with bris_merge().\n")
  invisible(x)
}

.tree_ranges <- function(trees) {
  breaks <- c(0L, which(diff(trees) != 1L), length(trees))
  paste(vapply(seq_len(length(breaks) - 1L), function(k) {
    a <- trees[breaks[k] + 1L]
    b <- trees[breaks[k + 1L]]
    if (a == b) as.character(a) else sprintf("%d-%d", a, b)
  }, ""), collapse = ", ")
}

# ---- growing a share ------------------------------------------------------------

# Contiguous shares of 1..ntree, as even as can be, one per worker.
.tree_shares <- function(ntree, workers) {
  workers <- min(workers, ntree)
  cut <- round(seq(0, ntree, length.out = workers + 1L))
  lapply(seq_len(workers), function(k) seq.int(cut[k] + 1L, cut[k + 1L]))
}

# Grows the trees `trees` of the forest the grow arguments describe and
# returns their piece of the record.  Runs on a worker: it is called there
# through the package namespace, so only the arguments travel.  A share
# needs no ensembles; the engine makes terminal estimates, which the kept
# terminal records hold, only for an ensemble, so the in-bag one is made
# then.
.grow_share <- function(trees, args, terminal) {
  pick <- integer(args$ntree)
  pick[trees] <- 1L
  requested <- args$optLow
  piece <- .record_piece(.grow_call(args, growTrees = pick,
                                    optLow = .options(requested, list(ens_all = terminal, ens_oob = FALSE,
                                                                      perf = FALSE))),
                         trees)
  # The forest's grow options are those the whole forest is grown with.
  piece$grow_options <- .option_update(piece$grow_options, "optLow", .grown_ensembles(requested))
  piece
}

# The ensemble and error options a grow run keeps of those requested (the
# engine's default rules: no out-of-bag ensemble without bootstrap, no
# error without it).
.grown_ensembles <- function(opt) {
  opt <- .option_values(.option_word(opt, "optLow"), "optLow", c("ens_all", "ens_oob", "perf", "boot"))
  oob <- opt$ens_oob && opt$boot != "none"
  list(ens_all = opt$ens_all, ens_oob = oob, perf = oob && opt$perf)
}

# A share's trees: one run of consecutive tree numbers of the forest.
.trees_arg <- function(trees, ntree) {
  if (!is.numeric(trees) || length(trees) == 0 || anyNA(trees) || any(trees != round(trees)) ||
      any(trees < 1 | trees > ntree))
    stop(sprintf("'trees' must be tree numbers from 1 to ntree (%d)", ntree), call. = FALSE)
  trees <- sort(as.integer(trees))
  if (any(diff(trees) != 1L))
    stop("'trees' must be one run of consecutive tree numbers, such as 1:50", call. = FALSE)
  trees
}

# A share: its piece of the record and what joining needs to build the fit.
.share_object <- function(piece, build, settings) {
  settings$trees <- piece$trees
  piece$data_key <- .data_key(build$prep)
  structure(list(piece = piece, build = build, settings = settings, prep_n = nrow(build$prep$x)),
            class = "bris_forest_share")
}

# A fingerprint of the data a share is grown on, kept with its trees: a
# share whose data were swapped or edited afterwards no longer matches it.
# Made from the bytes of the values (little-endian doubles), so that shares
# grown on different machines agree on the same data.
.data_key <- function(prep) {
  y <- prep$y
  parts <- c(as.list(prep$x), list(prep$time, prep$status), if (is.list(y)) as.list(y) else list(y),
             list(prep$weights))
  vapply(parts, function(v) {
    if (is.null(v)) return(-1)
    v <- if (is.factor(v)) as.integer(v) else suppressWarnings(as.double(v))
    b <- as.integer(writeBin(as.double(v), raw(), endian = "little"))
    sum(b * (seq_along(b) %% 65521 + 1)) + length(b)
  }, 0)
}

# The lines, leaf counts and terminal records of the trees `trees` (in
# increasing order) from a grow result that holds them, with every tree's
# seed (the whole forest's).
.record_piece <- function(raw, trees) {
  words <- sum(as.numeric(raw$mwcpSZ))
  piece <- list(trees = trees, leaf_count = raw$leafCount[trees], seeds = raw$seed, grow_options = raw$optLoGrow,
                nodes = tabulate(raw$treeID, length(raw$leafCount))[trees],
                lines = raw[c("nodeID", "nodeSZ", "brnodeID", "parmID", "contPT", "mwcpSZ")],
                words = raw$mwcpPT[seq_len(words)])
  if (!is.null(raw$tnRCNT)) {
    ntree <- length(raw$leafCount)
    rows <- function(v) {
      width <- length(v) %/% ntree
      m <- matrix(v, width, ntree)
      m[, trees, drop = FALSE]
    }
    leafwise <- c("tnRCNT", "tnACNT", "tnMORT", "tnSURV", "tnNLSN", "tnCSHZ", "tnCIFN", "tnREGR", "tnCLAS")
    piece$terminal <- c(raw[intersect(leafwise, names(raw))],
                        list(rmbrMembership = rows(raw$rmbrMembership), ambrMembership = rows(raw$ambrMembership)))
  }
  piece
}

# The pieces (each a set of trees in increasing order, as .record_piece()
# makes them) as one grow result of `ntree` trees, trees renumbered by
# `renumber` (the piece's tree numbers by default).
.join_pieces <- function(pieces, ntree, renumber = lapply(pieces, `[[`, "trees")) {
  first <- vapply(renumber, `[`, 1L, 1L)
  order_ <- order(first)
  pieces <- pieces[order_]
  renumber <- renumber[order_]
  trees <- unlist(renumber)
  if (!identical(sort(trees), seq_len(ntree)) || is.unsorted(trees))
    stop("the shares must hold every tree of the forest exactly once, each share a run of trees",
         call. = FALSE)
  raw <- list(treeID = rep.int(trees, unlist(lapply(pieces, `[[`, "nodes"))))
  for (name in names(pieces[[1]]$lines)) raw[[name]] <- unlist(lapply(pieces, function(p) p$lines[[name]]))
  words <- unlist(lapply(pieces, `[[`, "words"))
  raw$mwcpPT <- if (length(words)) words else 0L
  raw$leafCount <- unlist(lapply(pieces, `[[`, "leaf_count"))
  raw$seed <- unlist(lapply(pieces, function(p) p$seeds[p$trees]))
  raw$optLoGrow <- pieces[[1]]$grow_options
  if (!is.null(pieces[[1]]$terminal)) {
    for (name in names(pieces[[1]]$terminal))
      raw[[name]] <- unlist(lapply(pieces, function(p) as.vector(p$terminal[[name]])))
  }
  raw
}

# ---- the forest from its pieces ----------------------------------------------------

# Checks that every share is a share of the same forest and joins them.
.join_shares <- function(shares, threads) {
  first <- shares[[1]]
  key <- function(s) list(s$settings[setdiff(names(s$settings), c("seconds", "trees"))],
                          s$build[setdiff(names(s$build), "call")])
  if (!all(vapply(shares, function(s) identical(key(s), key(first)), TRUE)))
    stop("the shares are not shares of one forest: their data, settings or seeds differ", call. = FALSE)
  # Shares made before the fingerprint was kept carry none: unknown.
  swapped <- vapply(shares, function(s) !is.null(s$piece$data_key) &&
                      !identical(s$piece$data_key, .data_key(s$build$prep)), TRUE)
  if (any(swapped))
    stop(sprintf(paste0("share%s %s %s not grown on the data %s carr%s (the data were swapped or edited after ",
                        "growing): grow every share on the same data and join those"),
                 if (sum(swapped) > 1) "s" else "", paste(which(swapped), collapse = ", "),
                 if (sum(swapped) > 1) "were" else "was", if (sum(swapped) > 1) "they" else "it",
                 if (sum(swapped) > 1) "y" else "ies"), call. = FALSE)
  raw <- .join_pieces(lapply(shares, `[[`, "piece"), first$settings$ntree)
  settings <- first$settings
  settings$trees <- NULL
  settings$seconds <- sum(vapply(shares, function(s) s$settings$seconds, 0))
  build <- first$build
  build$call$trees <- NULL
  .forest_from_record(raw, build, settings, threads)
}

# Forests grown separately on the same data: trees one after another.
.join_forests <- function(fits, threads, call) {
  forests <- lapply(fits, .usable_forest)
  first <- fits[[1]]
  family <- .family_of(first)
  varying <- c("ntree", "seed", "engine_seed", "seconds", "error_block")
  core <- function(f) list(settings = f$settings[setdiff(names(f$settings), varying)], x = f$forest$x,
                           time = f$time, status = f$status, y = f$y, time_grid = f$time_grid, weights = f$weights,
                           terminal = is.null(f$forest$terminal), family = family$name)
  key <- core(first)
  if (!all(vapply(fits, function(f) identical(core(f), key), TRUE)))
    stop("the forests were not grown on the same data with the same settings (other than 'ntree' and 'seed')",
         call. = FALSE)
  counts <- vapply(fits, function(f) f$settings$ntree, 0L)
  ends <- cumsum(counts)
  pieces <- lapply(seq_along(fits), function(k) .fit_piece(fits[[k]], forests[[k]]))
  renumber <- lapply(seq_along(fits), function(k) seq_len(counts[k]) + ends[k] - counts[k])
  raw <- .join_pieces(pieces, sum(counts), renumber)
  settings <- first$settings
  settings$ntree <- as.integer(sum(counts))
  settings$error_block <- 1L
  settings$seconds <- sum(vapply(fits, function(f) f$settings$seconds, 0))
  settings$merged_seeds <- unlist(lapply(fits, function(f) f$settings$seed))
  build <- list(prep = .fit_prep(first), time_grid = first$time_grid, call = call,
                keep_terminal = !is.null(first$forest$terminal), estimates = .fit_estimates(first),
                importance = if (is.null(first$importance)) "none" else attr(first$importance, "type"),
                bootstrap = if (!is.null(first$forest$bootstrap)) do.call(cbind, lapply(fits, function(f) f$forest$bootstrap)))
  .forest_from_record(raw, build, settings, threads)
}

# The piece of a fitted forest: its trees as numbered in it.
.fit_piece <- function(fit, forest) {
  ntree <- fit$settings$ntree
  piece <- list(trees = seq_len(ntree), leaf_count = fit$leaf_count, seeds = fit$tree_seeds,
                grow_options = forest$grow_options, nodes = forest$nodes,
                lines = list(nodeID = forest$node_id, nodeSZ = forest$node_size, brnodeID = forest$right,
                             parmID = forest$split_var, contPT = forest$split_point, mwcpSZ = forest$words_size),
                words = forest$words[seq_len(sum(as.numeric(forest$words_size)))])
  tn <- forest$terminal
  if (!is.null(tn))
    piece$terminal <- list(rmbrMembership = tn$members_drawn, ambrMembership = tn$members, tnRCNT = tn$drawn_count,
                           tnACNT = tn$count, tnSURV = tn$survival, tnMORT = tn$mortality, tnNLSN = tn$chf,
                           tnCSHZ = tn$cause_chf, tnCIFN = tn$cif, tnREGR = tn$mean, tnCLAS = tn$class_count)
  piece
}

# What building a fit needs from the data, as the formula front end made it.
.fit_prep <- function(fit) {
  x <- fit$forest$x
  list(formula = fit$formula, terms = fit$terms, family = if (is.null(fit$family)) "survival" else fit$family,
       x = x, xlevels = fit$xlevels, time = fit$time, status = fit$status, y = if (is.null(fit$y)) NULL else unname(fit$y),
       causes = fit$causes, classes = fit$classes, case_names = rownames(x), weights = fit$weights,
       dropped = fit$dropped, na_action = fit$na.action)
}

.fit_estimates <- function(fit) {
  has <- function(names) any(vapply(names, function(n) !is.null(fit[[n]]), TRUE))
  c(if (has(c("survival", "cif", "predicted", "probability"))) "oob",
    if (has(c("survival_inbag", "cif_inbag", "predicted_inbag", "probability_inbag"))) "inbag")
}

# The fit of a joined forest: its estimates and error curve are remade by
# replaying every tree on the training data (from the kept terminal records
# when there are any), then the fit is built as a grow run builds it.
.forest_from_record <- function(raw, build, settings, threads) {
  prep <- build$prep
  survival <- prep$family == "survival"
  forest <- .forest_record(raw, prep)
  forest$bootstrap <- build$bootstrap
  oob <- !identical(settings$bootstrap, "none")
  sets <- .estimate_sets(build$estimates, oob)
  stub <- structure(list(settings = settings, time = prep$time, status = prep$status, y = prep$y,
                         time_grid = build$time_grid, leaf_count = raw$leafCount, tree_seeds = raw$seed,
                         weights = prep$weights, causes = if (length(prep$causes) > 1) prep$causes,
                         classes = prep$classes, family = if (survival) NULL else prep$family),
                    class = "bris_forest")
  replay <- .replay_ensembles(stub, forest, sets$oob, sets$inbag, threads, error = oob)
  replay$leafCount <- raw$leafCount
  replay$seed <- raw$seed
  fit <- if (survival) .forest_object(replay, prep, build$time_grid, build$call, settings)
         else .outcome_object(replay, prep, build$call, settings)
  fit$forest <- forest
  if (!identical(build$importance, "none"))
    fit$importance <- bris_importance(fit, type = build$importance, threads = if (threads < 0) NULL else threads)
  if (!isTRUE(build$keep_terminal)) fit$forest$terminal <- NULL
  else if (isFALSE(build$keep_members))
    fit$forest$terminal[c("members_drawn", "members")] <- list(NULL, NULL)
  fit
}

# The out-of-bag (with the error after every error block) and in-bag
# ensembles of a stored forest over its training data, as a grow run makes
# them: each tree is replayed on the training cases from its seed, or read
# from the kept terminal records.  The sums take the trees in tree order,
# so they are those of the grow run to the last bit.
.replay_ensembles <- function(fit, forest, oob, inbag, threads, error = oob) {
  family <- .family_of(fit)
  settings <- fit$settings
  args <- .predict_args(fit, forest, family, forest$x[0, , drop = FALSE], NULL, threads)
  # The engine makes nothing without an ensemble: the in-bag one then.
  args$optLow <- .options(.option_values(forest$grow_options, "optLow", .grown_kept_options),
                          list(ens_all = inbag || !(oob || error), ens_oob = oob || error, perf = oob || error))
  args$optHigh <- .options(args$optHigh, list(oob_mortality_only = error && !oob))
  args$perfBlock <- as.integer(settings$error_block)
  raw <- .replay_call(args)
  if (!error) raw[c("perfSurv", "perfRegr", "perfClas")] <- NULL
  .keep_estimates(raw, c(if (oob) "oob", if (inbag) "inbag"), TRUE)
}

# ---- on a cluster ---------------------------------------------------------------------

# Grows the shares on the cluster's workers, one contiguous run of trees
# each, and returns their pieces.  A worker whose call fails stops the call
# with its message once every worker has answered, so the cluster stays
# usable.  A worker that is lost (its process ended or its connection
# broke) leaves the others' answers unread, which would be taken for the
# answers of the next calls: the cluster's workers are then stopped (each
# ends when its share is grown) and the error says so.
.grow_on_cluster <- function(cluster, args, terminal, ntree) {
  if (identical(cluster, "future")) return(.grow_on_future(args, terminal, ntree))
  if (!inherits(cluster, "cluster") || length(cluster) == 0L)
    stop("'cluster' must be a cluster made by parallel::makeCluster() or makePSOCKcluster()", call. = FALSE)
  shares <- .tree_shares(ntree, length(cluster))
  remote <- FALSE
  pieces <- tryCatch(
    withCallingHandlers(
      parallel::clusterApply(cluster[seq_along(shares)], shares, .grow_share, args = args, terminal = terminal),
      error = function(e) remote <<- grepl("produced (an error|errors)", conditionMessage(e))),
    error = function(e) {
      if (remote) stop("growing the forest on the cluster failed: ", conditionMessage(e), call. = FALSE)
      for (k in seq_along(cluster)) try(parallel::stopCluster(cluster[k]), silent = TRUE)
      # A lost worker's stop fails before its connection is closed, which
      # would be left for the garbage collector to close with a warning.
      for (node in cluster) if (inherits(node$con, "connection")) try(close(node$con), silent = TRUE)
      stop("growing the forest on the cluster failed: a worker was lost (", conditionMessage(e),
           "); the cluster's workers have been stopped", call. = FALSE)
    })
  if (!identical(lapply(pieces, function(p) if (is.list(p)) p$trees), shares))
    stop("growing the forest on the cluster failed: a worker returned no trees", call. = FALSE)
  pieces
}
