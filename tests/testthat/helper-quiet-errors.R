# The engine prints its fatal block on the console and then raises the R
# error that carries the message: users see both.  In the tests an expected
# error needs only the condition, so expect_error() here is testthat's with
# the console output of the expression captured, which keeps the blocks out
# of the test log (the expectation, its label and its result are testthat's).
expect_error <- function(object, ...) {
  call <- sys.call()
  call[[1]] <- quote(testthat::expect_error)
  utils::capture.output(result <- eval(call, parent.frame()))
  invisible(result)
}
