# Mutation fuzzer for the registered routines.
#
# Starts from one valid call per routine and replaces arguments and list
# elements by malformed values, one or two at a time.  Every call runs in a
# forked child, so a crash (the child dies without answering) or a hang (no
# answer within the time limit) is counted instead of ending the run.  This
# process never calls the engine itself, so the children inherit no threads.
#
#   Rscript tests/fuzz/fuzz.R            fast mode (what CI runs)
#   BRIS_FUZZ=long Rscript tests/fuzz/fuzz.R
#
# BRIS_FUZZ_PAIRS overrides the number of random two-place mutations and
# BRIS_FUZZ_SEED their seed.  With BRIS_FUZZ_SAVE=prefix, a batch that fails
# only as a whole is saved to prefix-<first call>.rds (a list of sym, args,
# label) for replay in a plain R session.  The last line printed is a summary
# "calls=... errors=... crashes=... hangs=..."; the exit status is 1 when
# anything crashed or hung.

suppressPackageStartupMessages({
  library(brisvane)
  library(parallel)
})

mode <- Sys.getenv("BRIS_FUZZ", "fast")
long <- identical(mode, "long")
pair_count <- as.integer(Sys.getenv("BRIS_FUZZ_PAIRS", if (long) "6000" else "300"))
seed <- as.integer(Sys.getenv("BRIS_FUZZ_SEED", "20261214"))
timeout <- as.numeric(Sys.getenv("BRIS_FUZZ_TIMEOUT", "20"))
workers <- as.integer(Sys.getenv("BRIS_FUZZ_WORKERS", "2"))
batch_size <- as.integer(Sys.getenv("BRIS_FUZZ_BATCH", "50"))

# ---- valid calls -----------------------------------------------------------

base_calls <- function() {
  set.seed(3)
  n <- 24
  time <- round(rexp(n) * 10, 1) + 0.1
  status <- rep(c(1, 0, 1), length.out = n)
  x <- data.frame(a = rnorm(n), b = factor(rep(c("u", "v", "w"), length.out = n)), c = runif(n))
  ga <- brisvane:::.grow_args
  surv <- ga(time, status, x, ntree = 2L, nodesize = 3L, threads = 1L, nsplit = 2L, seed = -5L)
  cr <- ga(time, rep(c(1, 2, 0), length.out = n), x, ntree = 2L, nodesize = 3L, threads = 1L, splitrule = 3L,
           cr_weight = c(1, 1), seed = -5L)
  weighted <- ga(time, status, x, ntree = 2L, nodesize = 3L, threads = 1L, seed = -5L,
                 case_weights = rep(1:3, length.out = n), sampsize = 20L)
  user <- ga(time, status, x, ntree = 2L, nodesize = 3L, threads = 1L, seed = -5L, bootstrap = "user",
             sampsize = n, samp = matrix(1L, n, 2))
  # Sampling without replacement, and the first covariate kept out of every
  # split of both trees.
  held <- ga(time, status, x, ntree = 2L, nodesize = 3L, threads = 1L, seed = -5L, samptype = "swor",
             sampsize = 12L)
  held$vtryList <- list(1L, matrix(c(1L, 0L, 0L), 3, 2), 0L, 0L)
  # Incomplete covariates, times and statuses, imputed over two passes;
  # and an imputation-only run.  The pass count (field nImpute) is held to
  # small values: every pass is honoured, and a mutated count of 1e9 would
  # run that many.
  nimpute_at <- match("nImpute", names(brisvane:::.entry_fields$bv_tarnixGrow))
  xna <- x
  xna$a[c(2, 7)] <- NA
  xna$b[5] <- NA
  missing <- ga(replace(time, 4, NA), replace(status, 9, NA), xna, ntree = 2L, nodesize = 3L, threads = 1L,
                seed = -5L, nimpute = 2L)
  impute_only <- ga(time, status, xna, ntree = 2L, nodesize = 3L, threads = 1L, seed = -5L, nimpute = 2L,
                    ens = character(0), perf = FALSE, forest = FALSE, opt_extra = "impute_only")
  saved <- surv
  saved$optHigh <- brisvane:::.options(saved$optHigh, c("membr_save", "tnval_save"))  # membership and value records
  fit <- grow_in_child(saved)
  test_x <- brisvane:::.covariate_matrix(x[1:5, ])$matrix
  restore <- predict_call(saved, fit, optH = NULL)
  predict_jit <- predict_call(saved, fit, optH = c("membr_restore", "tnval_restore", "jit"), test_x = test_x,
                              test_y = cbind(time[1:5], status[1:5]))
  # New cases with missing covariates through rebuilt trees (imputed in
  # each node), and a forest grown on incomplete data replayed on them.
  test_na <- test_x
  test_na[c(1, 3), 1] <- NA
  test_na[2, 2] <- NA
  predict_missing <- predict_call(saved, fit, optH = NULL, test_x = test_na)
  saved_na <- missing
  saved_na$nImpute <- 1L
  fit_na <- grow_in_child(saved_na)
  restore_missing <- predict_call(saved_na, fit_na, optH = NULL)
  # Restore of the out-of-bag error with the first covariate permuted.
  restore_vimp <- restore
  restore_vimp$optLow <- brisvane:::.options(restore$optLow, c("ens_oob", "perf", "vimp_permute", "vimp"))
  restore_vimp$interaction <- list(1L, 1L)
  # Several responses (numeric and factor, one scored per node, weighted),
  # no response, the Mahalanobis rule with a fixed matrix, a custom rule.
  ys <- data.frame(u = time, v = factor(rep(c("p", "q"), length.out = n)))
  mv <- ga(NULL, NULL, x, ntree = 2L, nodesize = 3L, threads = 1L, seed = -5L, splitrule = 15L, y = ys,
           ytry = 1L, y_weight = c(1, 2))
  unsup <- ga(NULL, NULL, x, ntree = 2L, nodesize = 3L, threads = 1L, seed = -5L, splitrule = 11L,
              unsupervised = TRUE, ytry = 1L, ens = character(0), perf = FALSE)
  maha <- ga(NULL, NULL, x, ntree = 2L, nodesize = 3L, threads = 1L, seed = -5L, splitrule = 26L,
             y = data.frame(u = time, w = x$a + x$c), mahalanobis = diag(2))
  custom <- ga(NULL, NULL, x, ntree = 2L, nodesize = 3L, threads = 1L, seed = -5L, splitrule = 17L, y = ys)
  # Joint anti importance of two covariates, perturbing half the nodes.
  restore_joint <- restore
  restore_joint$optLow <- brisvane:::.options(restore$optLow, c("ens_oob", "perf", "vimp_joint", "vimp"))
  restore_joint$vimpThreshold <- 0.5
  restore_joint$interaction <- list(2L, c(1L, 3L))
  # Grow with random-daughter importance, and a regression grow with
  # permutation importance and case-specific importance and errors.
  grow_vimp <- surv
  grow_vimp$optLow <- brisvane:::.options(surv$optLow, c("vimp", "vimp_random"))
  grow_vimp$vimpThreshold <- 0.5
  grow_csv <- ga(NULL, NULL, x, ntree = 2L, nodesize = 3L, threads = 1L, seed = -5L, splitrule = 5L, nsplit = 0L,
                 y = data.frame(y = time), opt_extra = c("vimp", "vimp_permute"), optH_extra = c("csv", "cse"))
  m <- 12
  tt <- round(rexp(m) * 5, 2)
  ss <- rep(c(1, 0, 2), length.out = m)
  risk <- runif(m)
  one <- rep(1, m)
  xm <- matrix(rnorm(m * 3), m)
  list(
    grow = list(sym = "bv_tarnixGrow", args = brisvane:::.grow_entry_args(surv)),
    grow_cr = list(sym = "bv_tarnixGrow", args = brisvane:::.grow_entry_args(cr)),
    grow_weighted = list(sym = "bv_tarnixGrow", args = brisvane:::.grow_entry_args(weighted)),
    grow_user = list(sym = "bv_tarnixGrow", args = brisvane:::.grow_entry_args(user)),
    grow_held = list(sym = "bv_tarnixGrow", args = brisvane:::.grow_entry_args(held)),
    grow_missing = list(sym = "bv_tarnixGrow", args = brisvane:::.grow_entry_args(missing), hold = nimpute_at),
    grow_impute_only = list(sym = "bv_tarnixGrow", args = brisvane:::.grow_entry_args(impute_only), hold = nimpute_at),
    cindex = list(sym = "bv_tarnixCIndex", args = list(0L, -1L, m, tt, pmin(ss, 1), risk, one, NULL)),
    cindex_w = list(sym = "bv_tarnixCIndex", args = list(0L, 1L, m, tt, pmin(ss, 1), risk, one, runif(m))),
    fenwick = list(sym = "bv_tarnixCIndexFenwick", args = list(0L, 1L, m, tt, ss, risk, one, runif(m))),
    distance = list(sym = "bv_tarnixDistance", args = list(1L, m, 3L, as.double(xm), 0L, NULL, NULL, 1L, 0L)),
    distance_pairs = list(sym = "bv_tarnixDistance",
                          args = list(1L, m, 3L, as.double(xm), 3L, c(1L, 2L, 3L), c(4L, 5L, 6L), 1L, 0L)),
    svm = list(sym = "bv_svm_rank", args = list(risk, tt, pmin(ss, 1))),
    gehan = list(sym = "bv_gehan_fit", args = list(xm, log(tt + 1), pmin(ss, 1), 0.1, 0.5, 50, 200L, 1e-6)),
    # Last, so that the mutations drawn for the calls above stay the same.
    restore = list(sym = "bv_tarnixPredict", args = brisvane:::.predict_entry_args(restore)),
    predict_jit = list(sym = "bv_tarnixPredict", args = brisvane:::.predict_entry_args(predict_jit)),
    restore_vimp = list(sym = "bv_tarnixPredict", args = brisvane:::.predict_entry_args(restore_vimp)),
    grow_mv = list(sym = "bv_tarnixGrow", args = brisvane:::.grow_entry_args(mv)),
    grow_unsupervised = list(sym = "bv_tarnixGrow", args = brisvane:::.grow_entry_args(unsup)),
    grow_mahalanobis = list(sym = "bv_tarnixGrow", args = brisvane:::.grow_entry_args(maha)),
    grow_custom = list(sym = "bv_tarnixGrow", args = brisvane:::.grow_entry_args(custom)),
    restore_joint = list(sym = "bv_tarnixPredict", args = brisvane:::.predict_entry_args(restore_joint)),
    grow_vimp = list(sym = "bv_tarnixGrow", args = brisvane:::.grow_entry_args(grow_vimp)),
    grow_csv = list(sym = "bv_tarnixGrow", args = brisvane:::.grow_entry_args(grow_csv)),
    predict_missing = list(sym = "bv_tarnixPredict", args = brisvane:::.predict_entry_args(predict_missing)),
    restore_missing = list(sym = "bv_tarnixPredict", args = brisvane:::.predict_entry_args(restore_missing))
  )
}

# The forest the predict calls hand back, grown in a child like every other
# call of the engine.
grow_in_child <- function(args) {
  fit <- mccollect(mcparallel(brisvane:::.grow_call(args)))[[1]]
  if (!is.list(fit) || is.null(fit$treeID)) stop("the forest for the predict calls was not grown")
  fit
}

# The fields of the predict entry: restore (no test data) or predict.
predict_call <- function(grow, fit, optH, test_x = NULL, test_y = NULL) {
  grown <- brisvane:::.option_values(fit$optLoGrow, "optLow")
  list(seedPtr = -3L, optLow = brisvane:::.options(grown, list(forest = FALSE, seed = FALSE)), optHigh = optH,
       ntree = length(fit$leafCount), observationSize = grow$observationSize,
       responseDescription = grow$responseDescription, responseIn = grow$responseIn,
       covariateDescription = grow$covariateDescription, xLevels = grow$xLevels,
       observationIn = grow$observationIn, sampling = grow$sampling, timeInterest = grow$timeInterest,
       totalNodeCount = length(fit$treeID), leafCount = fit$leafCount, seeds = list(fit$seed, NULL, fit$optLoGrow),
       treeID = fit$treeID, nodeID = fit$nodeID, nodeSZ = fit$nodeSZ, brnodeID = fit$brnodeID,
       splits = list(fit$parmID, fit$contPT, fit$mwcpSZ, fit$fsrecID, fit$mwcpPT),
       rmbr = fit$rmbrMembership, ambr = fit$ambrMembership, rcnt = fit$tnRCNT, acnt = fit$tnACNT,
       surv = fit$tnSURV, mort = fit$tnMORT, nlsn = fit$tnNLSN,
       fobservationSize = if (is.null(test_x)) 0L else nrow(test_x), frSize = if (is.null(test_y)) 0L else ncol(test_y),
       fresponseIn = test_y, fobservationIn = test_x, getTree = rep(1L, length(fit$leafCount)), numThreads = 1L)
}

# ---- malformed values ------------------------------------------------------

# Values that do not depend on what they replace.
fixed_values <- list(
  NULL, NA, NA_integer_, NA_real_, "a", TRUE, 0L, -1L, 0, -1, 1L, 2L, 3L, 2147483647L, -2147483647L,
  1e300, -1e300, 4294967296, NaN, Inf, -Inf, integer(0), double(0), character(0), matrix(1:4, 2),
  matrix(c(0.5, 1, 2, 3), 2), list(1L), list(), list(NULL, NULL), complex(real = 1, imaginary = 1),
  as.raw(1), quote(x), function() 1, 1:64, seq(0.5, 32, by = 0.5), rep(NA_real_, 3)
)

# Values made from the one they replace: wrong length, wrong type, one bad
# element, the vector packed into a list or a matrix.
derived_values <- function(v) {
  out <- list()
  if (is.atomic(v) && length(v) > 0) {
    n <- length(v)
    out <- c(out, list(v[-n], c(v, v[n]), rev(v), v[rep(seq_len(n), 2)]))
    if (is.numeric(v) || is.logical(v)) {
      out <- c(out, list(as.integer(v), as.double(v), as.character(v), -v, v * 1000, v + 0.5))
      for (bad in list(NA, NaN, Inf, -Inf, -1, 0, 1e9, 2147483647, 4294967296, 1e300)) {
        w <- as.double(v)
        w[(n + 1) %/% 2] <- bad
        out <- c(out, list(w))
        if (is.integer(v) && !is.nan(bad) && (is.na(bad) || abs(bad) < 2147483647)) {
          wi <- v
          wi[(n + 1) %/% 2] <- as.integer(bad)
          out <- c(out, list(wi))
        }
      }
      out <- c(out, list(matrix(v, 1), as.list(v)))
    }
    if (is.character(v)) out <- c(out, list(rep("X", n), rep("", n), rep(NA_character_, n), toupper(v), tolower(v)))
  }
  if (is.list(v) && length(v) > 0) out <- c(out, list(v[-length(v)], c(v, list(1L)), unlist(v)))
  out
}

# ---- call positions --------------------------------------------------------

# A place is an argument index, or an argument index and a list element.
# The calls are mutated as the entries receive them, after the argument
# builder has put the fields in order: its own checks (field and option
# names) would otherwise stop a malformed value before the engine sees it.
places_of <- function(args) {
  out <- list()
  for (i in seq_along(args)) {
    out <- c(out, list(i))
    if (is.list(args[[i]]))
      for (j in seq_along(args[[i]])) out <- c(out, list(c(i, j)))
  }
  out
}

value_at <- function(args, place) {
  if (length(place) == 1) args[[place]] else args[[place[1]]][[place[2]]]
}

set_at <- function(args, place, value) {
  if (length(place) == 1) {
    args[place] <- list(value)
  } else {
    args[[place[1]]][place[2]] <- list(value)
  }
  args
}

candidates_at <- function(args, place) c(fixed_values, derived_values(value_at(args, place)))

# A held place takes only values that keep the call short: no numbers
# above 16 (a pass count is honoured however large).
held_ok <- function(cl, place, v) {
  if (length(place) != 1 || !(place %in% cl$hold)) return(TRUE)
  !(is.numeric(v) && any(!is.na(v) & abs(v) > 16))
}

# ---- running calls in children ---------------------------------------------

# A child runs a batch of calls one after another (a session goes on after
# failed calls, so the calls also test that a failure leaves nothing
# behind) and answers with one outcome per call.
batch_child <- function(jobs) {
  mcparallel({
    # Keep R's crash report of a dying child off the console.
    sink(file("/dev/null", "w"), type = "message")
    vapply(jobs, function(j) tryCatch({
      invisible(utils::capture.output(
        do.call(.Call, c(list(getNativeSymbolInfo(j$sym, "brisvane")), j$args))))
      "ok"
    }, error = function(e) "error"), character(1))
  }, silent = TRUE)
}

# Runs the jobs (a list of (sym, args, label)) in batches of `batch`, with
# up to `workers` children at a time.  A batch that crashes or hangs is run
# again one call per child to find the call at fault.  Returns the counts
# and the labels of the calls that crashed or hung.
run_jobs <- function(jobs, batch = 1L, limit = timeout) {
  tally <- c(ok = 0, error = 0, crash = 0, hang = 0)
  bad <- character(0)
  batches <- split(seq_along(jobs), ceiling(seq_along(jobs) / batch))
  running <- list()
  next_batch <- 1
  reported <- 0
  record <- function(idx, outcome) {
    if (batch > 1 && outcome %in% c("crash", "hang")) {
      again <- run_jobs(jobs[idx], batch = 1L, limit = limit)
      tally <<- tally + again$tally
      bad <<- c(bad, again$bad)
      if (again$tally[["crash"]] + again$tally[["hang"]] == 0) {
        tally[outcome] <<- tally[outcome] + 1
        label <- sprintf("%s in the sequence %s", outcome, paste(vapply(jobs[idx], `[[`, "", "label"), collapse = " ; "))
        bad <<- c(bad, label)
        cat(toupper(label), "\n")
        save_to <- Sys.getenv("BRIS_FUZZ_SAVE")
        if (nzchar(save_to)) saveRDS(jobs[idx], sprintf("%s-%d.rds", save_to, idx[1]))
      }
      return()
    }
    for (k in seq_along(idx)) {
      o <- outcome[min(k, length(outcome))]
      tally[o] <<- tally[o] + 1
      if (o %in% c("crash", "hang")) {
        bad <<- c(bad, sprintf("%s: %s", o, jobs[[idx[k]]]$label))
        cat(sprintf("%s: %s\n", toupper(o), jobs[[idx[k]]]$label))
      }
    }
    if (sum(tally) - reported >= 1000) {
      reported <<- sum(tally)
      cat(sprintf("... %d of %d calls\n", reported, length(jobs)))
    }
  }
  while (next_batch <= length(batches) || length(running) > 0) {
    while (length(running) < workers && next_batch <= length(batches)) {
      idx <- batches[[next_batch]]
      job <- batch_child(jobs[idx])
      running[[as.character(job$pid)]] <- list(job = job, idx = idx, start = Sys.time())
      next_batch <- next_batch + 1
    }
    res <- mccollect(lapply(running, `[[`, "job"), wait = FALSE, timeout = 0.02)
    if (!is.null(res)) {
      for (key in names(res)) {
        if (is.null(running[[key]])) next
        r <- res[[key]]
        idx <- running[[key]]$idx
        running[[key]] <- NULL
        ok <- is.character(r) && length(r) == length(idx) && all(r %in% c("ok", "error"))
        record(idx, if (ok) r else "crash")
      }
    }
    for (key in names(running)) {
      if (as.numeric(difftime(Sys.time(), running[[key]]$start, units = "secs")) > limit + 2 * length(running[[key]]$idx)) {
        tools::pskill(as.integer(key), tools::SIGKILL)
        suppressWarnings(mccollect(running[[key]]$job, wait = TRUE))
        idx <- running[[key]]$idx
        running[[key]] <- NULL
        record(idx, "hang")
      }
    }
  }
  list(tally = tally, bad = bad)
}

describe <- function(v) {
  s <- paste(deparse(v, width.cutoff = 60L, nlines = 1L), collapse = "")
  if (nchar(s) > 50) paste0(substr(s, 1, 47), "...") else s
}

place_name <- function(place) paste0("[", paste(place, collapse = "]["), "]")

# ---- the plan --------------------------------------------------------------

build_jobs <- function(calls) {
  jobs <- list()
  add <- function(sym, args, label) jobs[[length(jobs) + 1]] <<- list(sym = sym, args = args, label = label)
  # Every place with every candidate, one at a time.
  set.seed(seed)
  for (nm in names(calls)) {
    cl <- calls[[nm]]
    for (place in places_of(cl$args)) {
      cand <- candidates_at(cl$args, place)
      if (!long) {
        # Fast mode: a different sample of the fixed values at each place,
        # so that across places every value is still tried.
        derived <- derived_values(value_at(cl$args, place))
        cand <- c(sample(fixed_values, 6), if (length(derived) > 0) derived[sample(length(derived), min(8, length(derived)))])
      }
      for (v in cand)
        if (held_ok(cl, place, v))
          add(cl$sym, set_at(cl$args, place, v), sprintf("%s %s <- %s", nm, place_name(place), describe(v)))
    }
  }
  # Random pairs of places.
  for (k in seq_len(pair_count)) {
    nm <- sample(names(calls), 1)
    cl <- calls[[nm]]
    places <- places_of(cl$args)
    chosen <- places[sample(length(places), 2)]
    args <- cl$args
    label <- nm
    for (place in chosen) {
      cand <- candidates_at(cl$args, place)
      v <- cand[[sample(length(cand), 1)]]
      # A list element cannot be set once its list has been replaced.
      if (length(place) == 2 && !is.list(args[[place[1]]])) next
      if (!held_ok(cl, place, v)) next
      args <- set_at(args, place, v)
      label <- sprintf("%s %s <- %s", label, place_name(place), describe(v))
    }
    add(cl$sym, args, label)
  }
  jobs
}

main <- function() {
  started <- Sys.time()
  calls <- base_calls()
  # The valid calls must succeed, or the mutations start from a call that
  # fails anyway and test little.
  check <- run_jobs(lapply(names(calls), function(nm)
    list(sym = calls[[nm]]$sym, args = calls[[nm]]$args, label = paste(nm, "valid"))))
  if (check$tally[["ok"]] != length(calls)) stop("a valid base call did not succeed")
  jobs <- build_jobs(calls)
  out <- run_jobs(jobs, batch = batch_size)
  secs <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  cat(sprintf("calls=%d ok=%d errors=%d crashes=%d hangs=%d seconds=%.1f mode=%s\n", length(jobs),
              out$tally[["ok"]], out$tally[["error"]], out$tally[["crash"]], out$tally[["hang"]], secs, mode))
  if (out$tally[["crash"]] + out$tally[["hang"]] > 0) quit(status = 1)
}

if (!interactive() && !exists("fuzz_source_only")) main()
