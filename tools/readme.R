# Keeps the main job's output in README.md true: runs tools/demo.R, shows
# its output, and writes it (times and paths, which vary by run and
# machine, shown as "...") between the README's main-job markers.
#   Rscript tools/readme.R           run the main job and rewrite the block
#   Rscript tools/readme.R --check   run it and fail if the block differs
# The test suite compares the block with a fresh run in the same way.

readme_markers <- c("<!-- main job output: begin -->", "<!-- main job output: end -->")

# Output lines whose figures cannot repeat (seconds, the file's full path).
readme_normalise <- function(lines) {
  lines <- sub("fitted in [0-9.]+ s", "fitted in ... s", lines)
  lines <- sub("fitting time [0-9.]+ s", "fitting time ... s", lines)
  lines <- sub("^Wrote .*/brisvane-pbc\\.png", "Wrote .../brisvane-pbc.png", lines)
  lines
}

# The main job's output.  It runs in `dir`, where the picture lands (by
# default a scratch directory, removed afterwards).
readme_run_main_job <- function(root, echo = FALSE, lib = NULL, dir = NULL) {
  root <- normalizePath(root)
  if (is.null(dir)) {
    dir <- tempfile("main-job")
    dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  }
  home <- setwd(dir)
  on.exit(setwd(home), add = TRUE, after = FALSE)
  out <- system2(file.path(R.home("bin"), "Rscript"), file.path(root, "tools", "demo.R"),
                 stdout = TRUE, stderr = FALSE,
                 env = if (is.null(lib)) character(0)
                       else paste0("R_LIBS=", paste(c(lib, Sys.getenv("R_LIBS")[nzchar(Sys.getenv("R_LIBS"))]),
                                                   collapse = ":")))
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) stop("tools/demo.R failed")
  if (echo) writeLines(out)
  readme_normalise(out)
}

# The README's block between the markers, without the fences.
readme_block <- function(readme) {
  at <- match(readme_markers, readme)
  if (anyNA(at) || at[2] < at[1] + 3) stop("README.md lacks the main job output markers")
  block <- readme[(at[1] + 1):(at[2] - 1)]
  block[-c(1, length(block))]
}

readme_rewrite <- function(readme, output) {
  at <- match(readme_markers, readme)
  c(readme[seq_len(at[1])], "```", output, "```", readme[at[2]:length(readme)])
}

if (sys.nframe() == 0L) {
  root <- normalizePath(file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))),
                                  ".."))
  path <- file.path(root, "README.md")
  readme <- readLines(path)
  # The picture goes where the main job has always put it.
  output <- readme_run_main_job(root, echo = TRUE, dir = getwd())
  if ("--check" %in% commandArgs(TRUE)) {
    if (!identical(readme_block(readme), output)) {
      message("README.md's main job output differs from the run: run Rscript tools/readme.R")
      quit(status = 1)
    }
  } else if (!identical(readme_block(readme), output)) {
    writeLines(readme_rewrite(readme, output), path)
    message("README.md: main job output updated")
  }
}
