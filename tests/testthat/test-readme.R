# The README shows the main job's output: a fresh run must print exactly
# that (times and paths aside).  Runs from the source tree only, where the
# README and tools/ are.
test_that("the README's main job output is what the main job prints", {
  root <- normalizePath(file.path(testthat::test_path(), "..", ".."), mustWork = FALSE)
  skip_if_not(file.exists(file.path(root, "tools", "readme.R")) && file.exists(file.path(root, "README.md")),
              "not in the source tree")
  tools <- new.env()
  sys.source(file.path(root, "tools", "readme.R"), tools)
  shown <- tools$readme_block(readLines(file.path(root, "README.md")))
  printed <- tools$readme_run_main_job(root, lib = dirname(find.package("brisvane")))
  expect_identical(printed, shown, info = "run Rscript tools/readme.R to bring README.md up to date")
})
