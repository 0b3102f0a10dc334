# A saved fit is a file users exchange: each field that sizes work may
# arrive edited.  tests/tamper/tamper.R applies a table of edits to a small
# fit of one family and runs every call that replays a stored forest on
# each; here each family runs in a child R under a cap on address space and
# a time limit.  Every call must end in a result or in an R error that says
# the fit is damaged (or, for an edit that only makes the request large,
# that names the memory it would need): never a crash, a hang or a huge
# allocation.

tamper_child <- function(family) {
  script <- test_path("..", "tamper", "tamper.R")
  out <- tempfile(fileext = ".tsv")
  log <- tempfile()
  on.exit(unlink(c(out, log)))
  rscript <- file.path(R.home("bin"), "Rscript")
  command <- sprintf("ulimit -v 4000000; exec timeout 60 %s %s %s %s >%s 2>&1", shQuote(rscript), shQuote(script),
                     family, shQuote(out), shQuote(log))
  status <- system2("sh", c("-c", shQuote(command)),
                    env = c("R_TESTS=", sprintf("R_LIBS=%s", shQuote(paste(.libPaths(), collapse = ":")))))
  lines <- if (file.exists(out)) readLines(out) else character()
  list(status = status, lines = lines, log = if (file.exists(log)) readLines(log) else character())
}

test_that("edited fits of every family are refused as damaged or predict, without crash, hang or huge allocation", {
  skip_on_os("windows")
  for (family in c("survival", "competing", "regression", "classification", "multivariate", "unsupervised")) {
    r <- tamper_child(family)
    info <- paste(c(family, tail(r$log, 20)), collapse = "\n")
    expect_equal(r$status, 0, info = info)
    expect_match(tail(r$lines, 1), "\tdone\t", info = info)
    fields <- strsplit(head(r$lines, -1), "\t", fixed = TRUE)
    # An unsupervised forest predicts nothing, so no call replays it.
    if (family != "unsupervised") expect_gt(length(fields), 100, label = family)
    outcome <- vapply(fields, `[`, "", 4)
    message <- vapply(fields, function(f) if (length(f) >= 5) f[5] else "", "")
    bad <- outcome != "ok" & !grepl("damaged|memory", message)
    expect_false(any(bad), info = paste(c(family, head(r$lines[-length(r$lines)][bad], 10)), collapse = "\n"))
  }
})
