# Grow a survival forest with its records, and the 63 arguments of the
# predict entry that hand the forest back.
.optH <- list(membership = 0x40, membr_save = 0x10000, membr_restore = 0x20000, tnval_save = 0x40000,
              tnval_restore = 0x80000, jit = 0x800000)

grow_saved <- function(time, status, x, records = TRUE, ...) {
  args <- brisvane:::.grow_args(time, status, x, ...)
  if (records) args[[4]] <- as.integer(args[[4]] + .optH$membr_save + .optH$tnval_save)
  fit <- do.call(.Call, c(list(brisvane:::bv_tarnixGrow), args))
  list(args = args, fit = fit)
}

# opt: the grow options minus the grow-only bits, plus those asked for.
predict_args <- function(g, newx = NULL, newy = NULL, ens = c("all", "oob"), perf = TRUE,
                         records = TRUE, jit = FALSE, threads = 1L, trees = NULL, membership = FALSE,
                         seed = -1L, block = 1L) {
  a <- g$args
  f <- g$fit
  ntree <- length(f$leafCount)
  opt <- bitwAnd(f$optLoGrow, bitwNot(0x1 + 0x2 + 0x4 + 0x20 + 0x40))
  if ("all" %in% ens) opt <- opt + 0x1
  if ("oob" %in% ens) opt <- opt + 0x2
  if (perf) opt <- opt + 0x4
  optH <- 0
  if (records) optH <- optH + .optH$membr_restore + .optH$tnval_restore
  if (jit) optH <- optH + .optH$jit
  if (membership) optH <- optH + .optH$membership
  test_x <- if (is.null(newx)) NULL else brisvane:::.covariate_matrix(newx)$matrix
  args <- vector("list", 63)
  args[1:18] <- list(0L, as.integer(seed), as.integer(opt), as.integer(optH), 0.0, as.integer(ntree), a[[21]],
                     a[[22]], a[[23]], a[[24]], a[[25]], a[[26]], a[[27]], a[[28]], a[[32]],
                     length(f$treeID), f$leafCount, list(f$seed, NULL, f$optLoGrow))
  args[21:25] <- list(f$treeID, f$nodeID, f$nodeSZ, f$brnodeID,
                      list(f$parmID, f$contPT, f$mwcpSZ, f$fsrecID, f$mwcpPT))
  args[39:49] <- list(f$rmbrMembership, f$ambrMembership, f$tnRCNT, f$tnACNT, f$tnSURV, f$tnMORT, f$tnNLSN,
                      f$tnCSHZ, f$tnCIFN, f$tnREGR, f$tnCLAS)
  args[50:54] <- list(list(0L, NULL), 0L, NULL, list(0L, NULL), list(0L, 0L, 0L, NULL, 0L, NULL, NULL))
  args[55:63] <- list(if (is.null(test_x)) 0L else nrow(test_x), if (is.null(newy)) 0L else ncol(newy),
                      newy, test_x, as.integer(block), list(0L, NULL, 0.0),
                      if (is.null(trees)) rep(1L, ntree) else as.integer(seq_len(ntree) %in% trees), NULL,
                      as.integer(threads))
  args
}

predict_raw <- function(args) do.call(.Call, c(list(brisvane:::bv_tarnixPredict), args))

# Competing risks on mgus2: progression and death, censored otherwise.
mgus_cr <- function() {
  mg <- stats::na.omit(survival::mgus2[1:300, c("age", "sex", "hgb", "creat", "futime", "ptime", "pstat", "death")])
  transform(mg, etime = ifelse(pstat == 0, futime, ptime),
            event = factor(ifelse(pstat == 0, 2 * death, 1), 0:2, c("censored", "progression", "death")))
}
