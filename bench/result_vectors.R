# What handing the cases x time-points estimates back as ordinary R vectors
# costs: forest growth of bench/forest.R's ~3000 and ~60 event-time cases
# for two installed builds side by side, and the peak memory of a session
# making 15 such fits one after the other.
#   Rscript bench/result_vectors.R BEFORE_LIB [AFTER_LIB [RUNS]]
# AFTER_LIB defaults to the library this script's R session installs into.
# The builds run interleaved, RUNS times each (default 3); the shortest
# time counts, and the CPU time (both threads, user and system) of that
# run is shown as well, being less sensitive to other load on the machine.
source(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "lib.R"))
args <- commandArgs(TRUE)
if (length(args) < 1) stop("usage: Rscript bench/result_vectors.R BEFORE_LIB [AFTER_LIB]")
libs <- c(before = args[1], after = if (length(args) > 1) args[2] else .libPaths()[1])
runs_each <- if (length(args) > 2) as.integer(args[3]) else 3L

setup <- function(distinct) sprintf("suppressPackageStartupMessages({library(brisvane); library(survival); library(ranger)})
%s
d <- make_data(5000, 20, %s)
invisible(gc.time(TRUE))", generator, deparse(distinct))

# One fit; its value is the time spent in R's garbage collector during it
# and the CPU time of the process.
fit_code <- "g0 <- gc.time()[1]; p0 <- proc.time()
  f <- bris_forest(Surv(time, status) ~ ., data = d, ntree = 100, nsplit = 10, threads = 2, mtry = 5,
                   nodesize = 15, seed = 1, ntime = 100000)
  c(gc.time()[1] - g0, sum((proc.time() - p0)[1:2]))"

# Fifteen fits kept in turn in the same variable, as a user refitting would.
sequence_code <- "for (i in 1:15) f <- bris_forest(Surv(time, status) ~ ., data = d, ntree = 20, nsplit = 10,
                                     threads = 2, mtry = 5, nodesize = 15, seed = i, ntime = 100000)
  length(f$time_grid)"

with_lib <- function(lib, expr) {
  old <- Sys.getenv("R_LIBS")
  Sys.setenv(R_LIBS = lib)
  on.exit(Sys.setenv(R_LIBS = old))
  expr
}

rows <- list()
for (distinct in list("three decimals", 60)) {
  runs <- list(before = list(), after = list())
  for (r in seq_len(runs_each)) for (b in names(libs)) runs[[b]][[r]] <- with_lib(libs[[b]], measure_child(setup(distinct), fit_code))
  seq_runs <- lapply(libs, function(l) with_lib(l, measure_child(setup(distinct), sequence_code)))
  best <- lapply(runs, function(rs) rs[[which.min(vapply(rs, `[[`, 0, "sec"))]])
  rows[[length(rows) + 1]] <- data.frame(
    event_times = if (is.numeric(distinct)) "~60" else "~3000 (3 decimals)",
    time_points = seq_runs$after$value,
    before_s = best$before$sec, after_s = best$after$sec, after_over_before = best$after$sec / best$before$sec,
    before_cpu_s = best$before$value[2], after_cpu_s = best$after$value[2],
    before_gc_s = best$before$value[1], after_gc_s = best$after$value[1],
    before_mb = best$before$peak_mb, after_mb = best$after$peak_mb,
    before_15_fits_mb = seq_runs$before$peak_mb, after_15_fits_mb = seq_runs$after$peak_mb)
}
cat(sprintf(paste("n = 5000, p = 20, 100 trees, nsplit 10, 2 threads, survival and ranger loaded; shortest of %d",
                  "interleaved runs per build. cpu_s: CPU time of that run (both threads); gc_s: time in R's",
                  "garbage collector during the fit. 15_fits_mb: peak memory of one session growing 15 forests",
                  "of 20 trees in turn.\n\n"), runs_each))
cat(sprintf("before: %s\nafter: %s\n\n", libs[["before"]], libs[["after"]]))
md_table(do.call(rbind, rows))
