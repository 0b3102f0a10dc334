# Both behaviours need a process of their own: a hang or a lost interrupt
# must fail the test, not block the suite.

rscript <- function() file.path(R.home("bin"), "Rscript")

child_script <- function(lines) {
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
               "suppressPackageStartupMessages({library(brisvane); library(survival)})", lines), script)
  script
}

test_that("fits in forked children after a threaded fit in the parent finish and agree with it", {
  skip_on_os("windows")
  script <- child_script(c(
    "fit <- function() bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 30, threads = 2, seed = 5)",
    "x <- matrix(as.numeric(1:400), 100)",
    "distances <- function() .Call(brisvane:::bv_tarnixDistance, 1L, 100L, 4L, x, 0L, NULL, NULL, 2L, 0L)$distance",
    "parent <- fit(); d <- distances()",
    "children <- parallel::mclapply(1:2, function(i) list(fit(), distances()), mc.cores = 2)",
    "same <- vapply(children, function(r) is.list(r) && identical(r[[1]]$error, parent$error) &&",
    "  identical(r[[1]]$survival, parent$survival) && identical(r[[2]], d), logical(1))",
    "cat(if (all(same)) 'children agree' else 'children differ', '\\n')"))
  on.exit(unlink(script))
  out <- suppressWarnings(system2(rscript(), script, stdout = TRUE, stderr = TRUE, timeout = 60))
  expect_null(attr(out, "status"))
  expect_true(any(grepl("children agree", out)), info = paste(out, collapse = "\n"))
})

# Starts `call` in a child R, interrupts it after 2 s and returns the
# child's output: "interrupted <seconds>" and then "second fit 20" when the
# call stopped and the session went on.
interrupted_child <- function(setup, call) {
  marker <- tempfile()
  log <- tempfile()
  script <- child_script(c(
    setup,
    sprintf("cat(Sys.getpid(), file = %s)", deparse(marker)),
    "started <- Sys.time()",
    sprintf("r <- tryCatch({%s", call),
    "  'finished'}, interrupt = function(e) 'interrupted')",
    "cat(r, format(as.numeric(Sys.time() - started, units = 'secs')), '\\n')",
    "small <- bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 20, threads = 2, seed = 1)",
    "cat('second fit', length(small$error), '\\n')"))
  on.exit(unlink(c(script, marker, log)))
  system2(rscript(), script, stdout = log, stderr = log, wait = FALSE)
  waited <- 0
  while (!file.exists(marker) || length(readLines(marker, warn = FALSE)) == 0) {
    Sys.sleep(0.1)
    waited <- waited + 0.1
    if (waited > 60) {
      stop("the child did not start: ", paste(readLines(log, warn = FALSE), collapse = "\n"))
    }
  }
  pid <- as.integer(readLines(marker, warn = FALSE))
  Sys.sleep(2)
  tools::pskill(pid, tools::SIGINT)
  signalled <- Sys.time()
  seen <- character()
  while (!any(grepl("second fit", seen)) && as.numeric(Sys.time() - signalled, units = "secs") < 30) {
    Sys.sleep(0.1)
    seen <- readLines(log, warn = FALSE)
  }
  # However the test ends, the child must not outlive it.
  tools::pskill(pid, tools::SIGKILL)
  seen
}

expect_stopped <- function(seen) {
  stopped <- grep("^interrupted", seen, value = TRUE)
  expect_length(stopped, 1)
  # Time from the start of the fit to the end of the interrupted call:
  # the 2 s wait plus the delay of the interrupt.  The bound leaves room
  # for a machine loaded many times over (a wait of 4 s was seen at a load
  # of 18 on 2 cores); a call that never looked would run for minutes.
  if (length(stopped) == 1) expect_lt(as.numeric(strsplit(stopped, " ")[[1]][2]), 2 + 10)
  expect_true(any(grepl("second fit 20", seen)), info = paste(seen, collapse = "\n"))
}

test_that("an interrupt stops a long fit within about a second and the session goes on", {
  skip_on_os("windows")
  expect_stopped(interrupted_child(
    c("set.seed(1); n <- 2000; x <- matrix(rnorm(n * 10), n)",
      "d <- data.frame(time = rexp(n, exp(x[, 1])), status = rbinom(n, 1, 0.7), x)"),
    "bris_forest(Surv(time, status) ~ ., data = d, ntree = 100000, threads = 2, seed = 1)"))
})

test_that("an interrupt stops a run of very many imputation passes between passes", {
  skip_on_os("windows")
  # Two small trees a pass: only the check between passes can see it.
  expect_stopped(interrupted_child(
    "d <- airquality",
    "bris_impute(d, passes = 1e6, ntree = 2, threads = 2, seed = 1, trace = FALSE)"))
})

test_that("an interrupt stops a prediction with proximity to the training cases", {
  skip_on_os("windows")
  # New cases by training cases: the tree loop, the filling of the large
  # result, the sums by rows and the matrix made from them in R each answer.
  expect_stopped(interrupted_child(
    c("set.seed(1); n <- 3000; x <- matrix(rnorm(n * 5), n)",
      "d <- data.frame(time = rexp(n, exp(x[, 1])), status = rbinom(n, 1, 0.7), x)",
      "fit <- bris_forest(Surv(time, status) ~ ., data = d, ntree = 100, threads = 2, seed = 1)",
      "new <- d[rep(seq_len(n), 4), ]"),
    "suppressWarnings(predict(fit, new, proximity = 'training', threads = 2))"))
})
