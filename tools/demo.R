# The main job: a random survival forest on the Mayo Clinic PBC data that
# ship with the survival package.
suppressPackageStartupMessages({
  library(brisvane)
  library(survival)
})
data(pbc, package = "survival")
# All 418 patients: the forest imputes the missing laboratory values as it
# grows instead of dropping the 142 incomplete cases.
pbc$death <- as.integer(pbc$status == 2)   # transplant counts as censored
fit <- bris_forest(Surv(time, death) ~ trt + age + sex + ascites + hepato + spiders + edema + bili + chol +
                     albumin + copper + alk.phos + ast + trig + platelet + protime + stage,
                   data = pbc, ntree = 500, nodesize = 5, seed = 2026)
print(fit)
cat(sprintf("\nOut-of-bag concordance error: %.4f  (fitting time %.2f s)\n", tail(fit$error, 1),
            fit$settings$seconds))

out <- file.path(getwd(), "brisvane-pbc.png")
png(out, width = 1200, height = 520, res = 110)
op <- par(mfrow = c(1, 2), mar = c(4.2, 4.2, 2.5, 1))
plot(fit, main = "PBC: out-of-bag prediction error")
# Out-of-bag estimates (the default): each patient's curve comes from the
# trees that did not see the patient.
risk <- fit$mortality
patients <- names(risk)[c(which.min(risk), which.min(abs(risk - median(risk))), which.max(risk))]
plot_survival(fit, cases = patients, main = "PBC: survival of three patients")
par(op)
invisible(dev.off())
cat(sprintf("Wrote %s (error curve; patients with the lowest, median and highest out-of-bag risk)\n", out))
