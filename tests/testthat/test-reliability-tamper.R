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

# Runs `lines` in a child R (R_TESTS cleared, this library path) under a cap
# on address space in kB, and returns its output.
capped_child <- function(lines, kb) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(lines, script)
  rscript <- file.path(R.home("bin"), "Rscript")
  command <- sprintf("ulimit -v %d; exec timeout 120 %s %s 2>&1", kb, shQuote(rscript), shQuote(script))
  suppressWarnings(system2("sh", c("-c", shQuote(command)), stdout = TRUE,
                           env = c("R_TESTS=", sprintf("R_LIBS=%s", shQuote(paste(.libPaths(), collapse = ":"))))))
}

test_that("a saved survival fit predicts with the response in a session that attached only brisvane", {
  skip_on_os("windows")
  out <- capped_child(c(
    "suppressPackageStartupMessages({library(brisvane); library(survival)})",
    "fit <- bris_forest(Surv(time, status) ~ trt + karno + age, data = veteran[-(1:20), ], ntree = 10,",
    "                   seed = 1, threads = 1)",
    "new <- veteran[1:20, ]",
    "before <- predict(fit, new, threads = 1)",
    "file <- tempfile(); saveRDS(fit, file); rm(fit)",
    "detach('package:survival')",
    "after <- predict(readRDS(file), new, threads = 1)",
    "cat('attached', 'package:survival' %in% search(), 'same', identical(before, after),",
    "    'error', is.numeric(after$error), '\\n')"), 4000000)
  expect_true(any(grepl("attached FALSE same TRUE error TRUE", out)), info = paste(out, collapse = "\n"))
})

test_that("case-pair outputs and distances too large for memory are refused up front with their figure", {
  skip_on_os("windows")
  # Under an 8 GB cap: proximity of 60,000 cases, forest weights of 50,000
  # and the distances of 200,000 rows would each need tens of GB.  Each is
  # refused before growth or allocation, so the child stays small.
  out <- capped_child(c(
    "suppressPackageStartupMessages({library(brisvane); library(survival)})",
    "set.seed(1); n <- 60000",
    "d <- data.frame(time = rexp(n), status = rbinom(n, 1, 0.7), x = rnorm(n))",
    "refusal <- function(expr) tryCatch({expr; 'no refusal'}, error = function(e) conditionMessage(e))",
    "grow <- function(...) bris_forest(Surv(time, status) ~ x, ntree = 2, seed = 1, threads = 1, ...)",
    "m <- c(proximity = refusal(grow(data = d, proximity = TRUE)),",
    "       weights = refusal(grow(data = d[1:50000, ], forest_weights = TRUE)),",
    "       training = refusal(predict(grow(data = d), d, proximity = 'training', threads = 1)),",
    "       distance = refusal(.Call(brisvane:::bv_tarnixDistance, 1L, 200000L, 1L, as.double(1:2e5), 0L, NULL,",
    "                                NULL, 1L, 0L)))",
    "for (k in names(m)) cat('refusal', k, gsub('\\n', ' ', m[[k]]), '\\n')",
    "peak <- grep('^VmHWM', readLines('/proc/self/status'), value = TRUE)",
    "cat('peak', as.numeric(gsub('[^0-9]', '', peak)), '\\n')"), 8000000)
  info <- paste(out, collapse = "\n")
  for (k in c("proximity", "weights", "training", "distance"))
    expect_true(any(grepl(sprintf("^refusal %s .*memory.*[0-9.]+ GB", k), out)), info = info)
  expect_true(any(grepl("^refusal proximity .*subset of at most [0-9,]+ cases", out)), info = info)
  peak <- as.numeric(sub("^peak ", "", grep("^peak ", out, value = TRUE)))
  expect_length(peak, 1)
  expect_lt(peak, 2e6)  # kB
})

test_that("a user sample larger than the bootstrap size is refused as a parameter, not an internal fault", {
  v <- survival::veteran
  a <- brisvane:::.grow_args(v$time, v$status, v[c("karno", "age")], ntree = 2L, bootstrap = "user",
                             samp = matrix(2L, nrow(v), 2), sampsize = 10L)
  expect_error(capture.output(brisvane:::.grow_call(a)),
               "tree 1 draws 274 cases, more than the bootstrap size 10")
})
