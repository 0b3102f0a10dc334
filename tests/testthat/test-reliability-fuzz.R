test_that("malformed calls of every registered routine neither crash nor hang", {
  script <- test_path("..", "fuzz", "fuzz.R")
  skip_if_not(file.exists(script), "fuzzer not shipped with the tests")
  skip_on_os("windows")  # children are forked
  rscript <- file.path(R.home("bin"), "Rscript")
  # A cap on address space keeps a child that asks for gigabytes from
  # taking the machine with it; it then fails to allocate, as it should.
  # R CMD check sets R_TESTS to a start-up file relative to its own working
  # directory, which the child would fail to source.
  command <- sprintf("ulimit -v 6000000; unset R_TESTS; BRIS_FUZZ=fast exec %s %s 2>&1", shQuote(rscript),
                     shQuote(script))
  out <- system2("sh", c("-c", shQuote(command)), stdout = TRUE)
  summary <- grep("^calls=", out, value = TRUE)
  expect_length(summary, 1)
  expect_match(summary, "crashes=0 hangs=0", fixed = TRUE, info = paste(grep("^(CRASH|HANG)", out, value = TRUE), collapse = "\n"))
})
