grow_raw <- function(...) {
  args <- brisvane:::.grow_args(...)
  brisvane:::.grow_call(args)
}

veteran_data <- function() {
  d <- survival::veteran
  list(time = d$time, status = d$status, x = d[, c("trt", "celltype", "karno", "diagtime", "age", "prior")])
}

pbc_data <- function() {
  d <- survival::pbc
  keep <- c("time", "status", "trt", "age", "sex", "ascites", "hepato", "spiders", "edema", "bili", "chol",
            "albumin", "copper", "alk.phos", "ast", "trig", "platelet", "protime", "stage")
  d <- stats::na.omit(d[, keep])
  d$status <- as.integer(d$status == 2)
  list(time = d$time, status = d$status, x = d[, setdiff(keep, c("time", "status"))])
}
