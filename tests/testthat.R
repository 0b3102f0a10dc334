library(testthat)
library(brisvane)
test_check("brisvane")
