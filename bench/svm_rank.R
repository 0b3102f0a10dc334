# Ranking SVM loss, gradient and pair count: seconds per call for growing n,
# against n log2 n, and the peak memory of an R process making one call.
#   R_LIBS=<library holding brisvane> Rscript bench/svm_rank.R
source(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "lib.R"))
suppressPackageStartupMessages(library(brisvane))

data_code <- function(n) sprintf(
  "set.seed(7); n <- %d; f <- rnorm(n); t <- ceiling(rexp(n, 1 / 1e5)); d <- as.numeric(runif(n) < 0.5)", n)

rows <- list()
for (n in c(1e4, 1e5, 1e6)) {
  eval(parse(text = data_code(n)))
  inner <- max(1, 1e5 / n)
  times <- vapply(1:5, function(r) {
    gc(FALSE)
    st <- system.time(for (k in seq_len(inner)) res <<- .Call(brisvane:::bv_svm_rank, f, t, d))
    c(st[["elapsed"]], st[["user.self"]] + st[["sys.self"]]) / inner
  }, numeric(2))
  child <- measure_child(paste("suppressPackageStartupMessages(library(brisvane));", data_code(n)),
                         ".Call(brisvane:::bv_svm_rank, f, t, d)$pairs")
  base <- measure_child(paste("suppressPackageStartupMessages(library(brisvane));", data_code(n)), "0")
  sec <- median(times[1, ])
  rows[[length(rows) + 1]] <- data.frame(
    n = format(n, scientific = TRUE), tied_times = as.character(n - length(unique(t))), pairs = format(res$pairs, digits = 4),
    seconds_per_call = sec, cpu_seconds_per_call = median(times[2, ]), ns_per_n_log2n = 1e9 * sec / (n * log2(n)),
    peak_mb = child$peak_mb, peak_over_data_mb = child$peak_mb - base$peak_mb)
}
md_table(do.call(rbind, rows))
cat("Scores are distinct normal draws, times whole units with ties, half of the subjects censored.",
    "Median of five timings (wall clock, and CPU time of the process); peak memory is that of a child R process making one call, and of the same",
    "process without the call.\n")
