# Growth of a survival forest with the number of cases: seconds and peak
# memory of the whole R process at n = 1e5, 2e5, 4e5 (and 1e6 on request),
# p = 20, about 3000 distinct times, ntime = 150, 100 trees, 2 threads;
# the exponent of each doubling (log2 of the time ratio per doubling of n;
# 1 is linear, n log n gives about 1.06 at these sizes); and the memory
# per case of the default (out-of-bag estimates only), with in-bag
# estimates as well, and with the error curve and forest only.  A last
# table compares nsplit = 0 and 10 at n = 1e3, 1e4 and 1e5.
#   Rscript bench/scale.R               (n up to 4e5: some minutes)
#   BENCH_SCALE_MILLION=1 Rscript bench/scale.R   (adds n = 1e6 with the default
#                                                  estimates only, 10+ minutes)
#   Rscript bench/scale.R quick         (n = 2.5e4 and 5e4 only, to try it out)
source(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "lib.R"))
quick <- "quick" %in% commandArgs(TRUE)
sizes <- if (quick) c(25000, 50000) else c(1e5, 2e5, 4e5, if (nzchar(Sys.getenv("BENCH_SCALE_MILLION"))) 1e6)
# BENCH_SCALE_SIZES=100000,200000 measures only those sizes; BENCH_SCALE_SPLIT=no skips the nsplit table.
if (nzchar(Sys.getenv("BENCH_SCALE_SIZES"))) sizes <- as.numeric(strsplit(Sys.getenv("BENCH_SCALE_SIZES"), ",")[[1]])
split_table <- Sys.getenv("BENCH_SCALE_SPLIT") != "no"
default_only <- nzchar(Sys.getenv("BENCH_SCALE_DEFAULT_ONLY"))

setup <- function(n) sprintf("suppressPackageStartupMessages({library(brisvane); library(survival)})
%s
d <- make_data(%d, 20, 3000)", generator, as.integer(n))

grow <- function(estimates, nsplit = 10, ntree = 100) {
  sprintf("cpu <- proc.time()
            f <- bris_forest(Surv(time, status) ~ ., data = d, ntree = %d, threads = 2, seed = 1, ntime = 150,
                             nsplit = %d, estimates = %s)
            cpu <- sum((proc.time() - cpu)[c(1, 2)])
            c(tail(f$error, 1), mean(f$leaf_count), as.numeric(object.size(f)) / 2^20, cpu)",
          ntree, nsplit, deparse(estimates))
}

# The R process with the data alone: the memory a fit adds is over this.
baseline <- function(n) measure_child(setup(n), "0")$peak_mb

rows <- list()
for (n in sizes) {
  base <- baseline(n)
  # At a million cases a fit takes many minutes: only the default estimates
  # (BENCH_SCALE_DEFAULT_ONLY=1: at every n).
  for (est in if (n >= 1e6 || default_only) list("oob") else list("oob", c("oob", "inbag"), "none")) {
    m <- measure_child(setup(n), grow(est))
    rows[[length(rows) + 1]] <- data.frame(
      n = n, estimates = paste(est, collapse = "+"), seconds = m$sec, cpu_seconds = m$value[4], peak_mb = m$peak_mb,
      bytes_per_case = 2^20 * (m$peak_mb - base) / n, fit_mb = m$value[3], error = m$value[1],
      leaves = m$value[2])
  }
}
res <- do.call(rbind, rows)
cat("Growth with n (p = 20, ~3000 distinct times, ntime 150, 100 trees, 2 threads); cpu_seconds: user + system",
    "time of both threads (steadier than wall time on a busy machine); bytes per case: peak memory over that of",
    "the process holding the data alone.\n\n")
md_table(res)
lean <- res[res$estimates == "oob", ]
if (nrow(lean) > 1) {
  exponent <- function(s) log2(s[-1] / s[-length(s)]) / log2(lean$n[-1] / lean$n[-nrow(lean)])
  cat("Exponent per doubling of n (default estimates), from wall and from CPU time:\n\n")
  md_table(data.frame(from = lean$n[-nrow(lean)], to = lean$n[-1], wall = exponent(lean$seconds),
                      cpu = exponent(lean$cpu_seconds)))
}

split_rows <- list()
for (n in if (!split_table) numeric(0) else if (quick) c(1000, 10000) else c(1000, 10000, 100000)) {
  for (ns in c(10, 0)) {
    m <- measure_child(setup(n), grow("oob", nsplit = ns), reps = if (n < 1e5) 3 else 1)
    split_rows[[length(split_rows) + 1]] <- data.frame(n = n, nsplit = ns, seconds = m$sec, cpu_seconds = m$value[4],
                                                       leaves = m$value[2])
  }
}
if (!length(split_rows)) quit(save = "no")
sp <- do.call(rbind, split_rows)
sp$cpu_ratio <- ave(sp$cpu_seconds, sp$n, FUN = function(s) s / s[1])
cat("All split points (nsplit = 0) against nsplit = 10; ratio to nsplit = 10 at the same n.\n\n")
md_table(sp)
