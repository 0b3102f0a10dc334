# Growing the shares of a forest as futures, under whatever plan() the
# user has set: background R sessions, the hosts of a cluster, or batch
# jobs on a scheduler (future.batchtools).  Each future grows one
# contiguous run of trees, as a worker of an R cluster does.

.grow_on_future <- function(args, terminal, ntree) {
  if (!requireNamespace("future", quietly = TRUE))
    stop("cluster = \"future\" needs the future package: install.packages(\"future\")", call. = FALSE)
  shares <- .tree_shares(ntree, max(1L, as.integer(future::nbrOfWorkers())))
  grow <- .grow_share
  futures <- vector("list", length(shares))
  made <- 0L
  # Whatever happens, no future is left running: the ones already made are
  # waited for before the call ends.
  on.exit(for (f in futures[seq_len(made)]) try(future::resolve(f), silent = TRUE), add = TRUE)
  for (k in seq_along(shares)) {
    trees <- shares[[k]]
    futures[[k]] <- tryCatch(
      future::future(grow(trees, args, terminal), packages = "brisvane", seed = FALSE,
                     globals = list(grow = grow, trees = trees, args = args, terminal = terminal)),
      error = function(e) stop("growing the forest through future failed: a share could not be started (",
                               conditionMessage(e), ")", call. = FALSE))
    made <- k
  }
  pieces <- lapply(futures, function(f) tryCatch(future::value(f), error = function(e) e))
  failed <- Filter(function(p) inherits(p, "error"), pieces)
  if (length(failed))
    stop("growing the forest through future failed: ", conditionMessage(failed[[1]]), call. = FALSE)
  if (!identical(lapply(pieces, function(p) if (is.list(p)) p$trees), shares))
    stop("growing the forest through future failed: a share returned no trees", call. = FALSE)
  pieces
}
