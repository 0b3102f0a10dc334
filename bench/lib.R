# Shared helpers of the benchmarks: each measured case runs in a child R
# process under /usr/bin/time -v, so that its wall time and the peak
# resident memory of the whole process are read off the same run.

# Runs `code` (a string) in a fresh Rscript after `setup` (a string); the
# value of `code` is returned with the seconds spent in it and the peak
# resident set size of the child in MB.  With reps > 1 the child runs that
# many times and the shortest time is reported.
measure_child <- function(setup, code, reps = 1) {
  if (reps > 1) {
    # The shortest of several runs: this machine's timing varies from run
    # to run by more than the differences measured.
    runs <- lapply(seq_len(reps), function(r) measure_child(setup, code))
    return(list(sec = min(vapply(runs, `[[`, 0, "sec")), peak_mb = max(vapply(runs, `[[`, 0, "peak_mb")),
                value = runs[[reps]]$value))
  }
  script <- tempfile(fileext = ".R")
  out <- tempfile(fileext = ".rds")
  writeLines(c(
    setup,
    "invisible(gc())",
    "t0 <- proc.time()[['elapsed']]",
    sprintf("value <- {%s}", code),
    "sec <- proc.time()[['elapsed']] - t0",
    sprintf("saveRDS(list(sec = sec, value = value), %s)", deparse(out))
  ), script)
  log <- tempfile()
  status <- system2("/usr/bin/time", c("-v", file.path(R.home("bin"), "Rscript"), script),
                    stdout = log, stderr = log)
  lines <- readLines(log)
  if (status != 0 || !file.exists(out)) stop("benchmark child failed:\n", paste(lines, collapse = "\n"))
  rss <- as.numeric(sub(".*: ", "", grep("Maximum resident set size", lines, value = TRUE)))
  res <- readRDS(out)
  unlink(c(script, out, log))
  list(sec = res$sec, peak_mb = rss / 1024, value = res$value)
}

md_table <- function(df, digits = 3) {
  fmt <- function(v) if (is.numeric(v)) formatC(v, digits = digits, format = "fg", flag = "#") else as.character(v)
  cat("|", paste(names(df), collapse = " | "), "|\n")
  cat("|", paste(rep("---", ncol(df)), collapse = " | "), "|\n")
  for (i in seq_len(nrow(df))) cat("|", paste(vapply(df[i, ], function(v) trimws(fmt(v)), ""), collapse = " | "), "|\n")
  cat("\n")
}

# Survival data generator, as code for the child processes that fit: exponential times with a
# proportional-hazards signal in three of p normal covariates, about 30%
# censoring, and times rounded to `distinct` distinct values.
generator <- "
make_data <- function(n, p, distinct, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0('x', 1:p)))
  lp <- 0.8 * x[, 1] - 0.5 * x[, 2] + 0.3 * x[, 3]
  t <- rexp(n, exp(lp)); c <- rexp(n, 0.4)
  time <- pmin(t, c); status <- as.integer(t <= c)
  if (distinct == 'three decimals') time <- round(time, 3) + 0.001
  else time <- as.numeric(cut(time, unique(quantile(time, seq(0, 1, length.out = distinct + 1))),
                                include.lowest = TRUE))
  data.frame(time = time, status = status, x)
}"
