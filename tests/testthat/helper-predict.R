# Grow a survival forest with its records, and the fields of the predict
# entry that hand the forest back.
grow_saved <- function(time, status, x, records = TRUE, ...) {
  args <- brisvane:::.grow_args(time, status, x, ...)
  if (records) args$optHigh <- brisvane:::.options(args$optHigh, c("membr_save", "tnval_save"))
  fit <- brisvane:::.grow_call(args)
  list(args = args, fit = fit)
}

# optLow: the grow options minus the grow-only ones, plus those asked for.
predict_args <- function(g, newx = NULL, newy = NULL, ens = c("all", "oob"), perf = TRUE,
                         records = TRUE, jit = FALSE, threads = 1L, trees = NULL, membership = FALSE,
                         seed = -1L, block = 1L) {
  a <- g$args
  f <- g$fit
  ntree <- length(f$leafCount)
  test_x <- if (is.null(newx)) NULL else brisvane:::.covariate_matrix(newx)$matrix
  list(traceFlag = 0L, seedPtr = as.integer(seed),
       optLow = brisvane:::.options(brisvane:::.option_values(f$optLoGrow, "optLow"),
                                    list(ens_all = "all" %in% ens, ens_oob = "oob" %in% ens, perf = perf,
                                         forest = FALSE, seed = FALSE)),
       optHigh = list(membr_restore = records, tnval_restore = records, jit = jit, membership = membership),
       vimpThreshold = 0.0, ntree = as.integer(ntree), observationSize = a$observationSize,
       responseDescription = a$responseDescription, rLevels = a$rLevels, responseIn = a$responseIn,
       covariateDescription = a$covariateDescription, xLevels = a$xLevels, observationIn = a$observationIn,
       sampling = a$sampling, timeInterest = a$timeInterest,
       totalNodeCount = length(f$treeID), leafCount = f$leafCount, seeds = list(f$seed, NULL, f$optLoGrow),
       treeID = f$treeID, nodeID = f$nodeID, nodeSZ = f$nodeSZ, brnodeID = f$brnodeID,
       splits = list(f$parmID, f$contPT, f$mwcpSZ, f$fsrecID, f$mwcpPT),
       rmbr = f$rmbrMembership, ambr = f$ambrMembership, rcnt = f$tnRCNT, acnt = f$tnACNT, surv = f$tnSURV,
       mort = f$tnMORT, nlsn = f$tnNLSN, cshz = f$tnCSHZ, cifn = f$tnCIFN, regr = f$tnREGR, clas = f$tnCLAS,
       fobservationSize = if (is.null(test_x)) 0L else nrow(test_x), frSize = if (is.null(newy)) 0L else ncol(newy),
       fresponseIn = newy, fobservationIn = test_x, perfBlock = as.integer(block),
       getTree = if (is.null(trees)) rep(1L, ntree) else as.integer(seq_len(ntree) %in% trees),
       numThreads = as.integer(threads))
}

predict_raw <- function(args) brisvane:::.predict_call(args)

# Competing risks on mgus2: progression and death, censored otherwise.
mgus_cr <- function() {
  mg <- stats::na.omit(survival::mgus2[1:300, c("age", "sex", "hgb", "creat", "futime", "ptime", "pstat", "death")])
  transform(mg, etime = ifelse(pstat == 0, futime, ptime),
            event = factor(ifelse(pstat == 0, 2 * death, 1), 0:2, c("censored", "progression", "death")))
}
