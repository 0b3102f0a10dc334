# Unloading must unmap the compiled library: otherwise a package reinstalled
# in the same session keeps running the old code.  Each check runs in a
# process of its own, as an unload cannot be undone inside the test session.

unload_child <- function(lines) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages({library(brisvane); library(survival)})",
    "mapped <- function() unique(grep('brisvane\\\\.so', readLines('/proc/self/maps'), value = TRUE))",
    "mapped_path <- function() unique(sub('^.* ', '', mapped()))",
    lines), script)
  suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE,
                           timeout = 120))
}

test_that("the library is unmapped after threaded work, and a copy loaded afterwards is the one used", {
  skip_on_os(c("windows", "mac"))
  skip_if_not(file.exists("/proc/self/maps"))
  out <- unload_child(c(
    "d <- veteran; d$cause <- factor(ifelse(d$status == 1, 1 + (d$karno < 50), 0), 0:2, c('censored', 'a', 'b'))",
    "fit <- bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 20, threads = 2, seed = 3)",
    "cr <- bris_forest(Surv(time, cause) ~ age + karno + diagtime, data = d, ntree = 10, threads = 2, seed = 3)",
    "e <- concordance_error(veteran$time, veteran$status, fit$mortality)",
    "g <- bris_gehan(Surv(time, status) ~ karno + age, data = veteran, lambda = 0.01)",
    "first <- mapped_path(); cat('loaded:', length(first), '\\n')",
    "detach('package:brisvane', unload = TRUE)",
    "cat('after detach:', length(mapped()), '\\n')",
    # A second library holding a copy of the installed package stands in for
    # a reinstall: its library file is a different file.
    "lib <- tempfile(); dir.create(lib)",
    "invisible(file.copy(find.package('brisvane', lib.loc = .libPaths()), lib, recursive = TRUE))",
    "suppressPackageStartupMessages(library(brisvane, lib.loc = lib))",
    "again <- bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 20, threads = 2, seed = 3)",
    "second <- mapped_path()",
    "cat('copy in use:', length(second) == 1 && second != first && startsWith(second, normalizePath(lib)), '\\n')",
    "cat('same forest:', identical(again$error, fit$error), '\\n')",
    "library.dynam.unload('brisvane', file.path(lib, 'brisvane'))",
    "cat('after library.dynam.unload:', length(mapped()), '\\n')"))
  text <- paste(out, collapse = "\n")
  expect_null(attr(out, "status"), info = text)
  for (line in c("loaded: 1", "after detach: 0", "copy in use: TRUE", "same forest: TRUE",
                 "after library.dynam.unload: 0"))
    expect_true(any(grepl(line, out, fixed = TRUE)), info = paste0(line, "\n", text))
})
