# AddressSanitizer holds freed blocks in quarantine, so resident memory
# grows under it whether or not anything leaks.
under_asan <- function() file.exists("/proc/self/maps") && any(grepl("libasan", readLines("/proc/self/maps")))

# Resident memory growth (kB) of a fresh R process over `times` runs of
# `code` (a string), taken as the smallest growth of `chunks` successive
# batches: R's own heap grows once while it warms up to a workload, a leak
# grows in every batch.  A separate process keeps the test harness's own
# condition handling out of the figure.
rss_growth_kb <- function(setup, code, times = 500, chunks = 4) {
  if (under_asan()) testthat::skip("resident memory is not comparable under AddressSanitizer")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressPackageStartupMessages(library(brisvane))",
    setup,
    "rss <- function() { s <- readLines('/proc/self/status'); as.numeric(gsub('[^0-9]', '', s[grepl('^VmRSS', s)])) }",
    sprintf("step <- function() invisible(capture.output(try({%s}, silent = TRUE)))", code),
    sprintf("growth <- vapply(seq_len(%d), function(k) { invisible(gc()); a <- rss()", chunks),
    sprintf("  for (i in seq_len(%d)) step(); invisible(gc()); rss() - a }, numeric(1))", times),
    "cat(min(growth))"
  ), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = FALSE)
  as.numeric(tail(out, 1))
}
