#' Grow a random forest for survival, competing-risk, regression or classification data
#'
#' Grows a forest of survival trees from right-censored data and returns
#' out-of-bag and in-bag estimates of the survival function, the cumulative
#' hazard and mortality for every case, together with the out-of-bag
#' concordance error as trees are added.  With competing risks the forest
#' returns, per cause, the cumulative incidence function, the cause-specific
#' cumulative hazard, the expected time lost to the cause (mortality) and a
#' concordance error.  A numeric response grows a regression forest (mean
#' predictions, optionally conditional quantiles, and the out-of-bag mean
#' squared error), a factor response a classification forest (class
#' probabilities, predicted classes and the out-of-bag misclassification
#' rate); characters and logicals are taken as factors, with a message.
#'
#' The predictors are the terms of the formula's right side, as in
#' [stats::lm()]: `. - x` leaves `x` out (and a missing value of `x` then
#' drops no case), and transformed variables such as `log(x)` or `I(x^2)`
#' are single predictors.  Interactions (`a:b`, `a * b`), `strata()`,
#' `offset()` and other model specials are refused, naming the term: trees
#' find interactions by themselves.  Date and date-time predictors are used
#' as numbers, characters as factors and logicals as 0/1.
#'
#' The time grid (`time_grid`, or the event times thinned to `ntime`
#' points) is where the survival and cumulative hazard estimates are
#' returned, and it also shapes mortality and the error: a case's mortality
#' is the plain sum of its cumulative hazard at the grid's time points (no
#' time weights), and for competing risks the time lost to each cause is
#' the cumulative incidence summed over the grid's steps, each weighted by
#' its length, up to the last grid point.  The out-of-bag concordance error
#' ranks the cases by that mortality.  A coarser grid, a grid with more
#' points in one period, or one that stops early therefore changes
#' mortality and can change the error.
#'
#' The error of a competing-risk forest is, for each cause, Harrell's
#' concordance error of the out-of-bag time lost to the cause over the cases
#' that failed from that cause or were censored: cases that failed from
#' another cause take no part, and a pair is comparable when its earlier
#' member failed from the cause.  `summary()` adds for each cause the
#' inverse-probability-of-censoring weighted error of [concordance_error()]
#' (`weights = "ipcw"`), which also scores the pairs with competing events.
#'
#' Regression and classification forests take their defaults from the
#' usual random forests of each kind: `mtry` is a third of the predictors
#' (regression) or the square root of their number (classification), both
#' rounded down and at least 1; every split point is tried (`nsplit = 0`).
#' `nodesize` is 2 for regression and multivariate forests and 1 for
#' classification (trees grown out), chosen on the real data sets of
#' `bench/accuracy.R`, where these forests match or beat ranger's and
#' randomForest's defaults.  A node is split when it holds at least
#' `2 * nodesize` in-bag cases, so `nodesize = k` grows trees of the size
#' that ranger's `min.node.size = 2k - 1` grows (and randomForest's
#' `nodesize = 2k - 1`).
#' Response levels without any case are dropped, with a message; a
#' response with a single class, a constant response, one without any
#' non-missing value and a numeric one beyond plus or minus 1e150 (whose
#' squared errors would overflow) are refused.
#'
#' The out-of-bag error of a regression forest is the mean squared error of
#' the out-of-bag means over the cases that have one; `rsq` is one minus
#' that error over the variance of the response (divided by n).  A
#' classification forest records, after each block of trees, the overall
#' misclassification rate of the out-of-bag votes and one rate per observed
#' class (`class_error = "misclassification"`), the normalised Brier score
#' of the out-of-bag probabilities (`"brier"`: C / (C - 1) times the mean
#' squared distance between the probabilities and the observed class, 1
#' for equal probabilities on balanced classes) or, for two classes, the
#' G-mean error (`"gmean"`: one minus the geometric mean of the classes'
#' accuracies).  The vote is the class of largest probability, ties going
#' to the later level.  The final Brier score is reported in every case
#' (`brier`).  Every error, overall and per class, is taken over the cases
#' that have an out-of-bag vote by then: early in the forest, a case no
#' tree has left out yet is neither right nor wrong.
#'
#' Conditional quantiles (`quantiles` with a numeric response) pool, for
#' each case, the in-bag responses of every terminal node the case falls
#' into (out of bag: of the trees that left it out) in a summary whose
#' quantiles are exact to within `quantile_epsilon` times the number of
#' pooled values in rank.
#'
#' Several responses (`cbind(y1, y2) ~ .` for numeric ones, `bris_mv(y1, g, ...) ~ .`
#' for numeric and factor responses mixed) grow one multivariate forest:
#' each split is scored by `ytry` responses together (`splitrule`
#' `"multivariate"`, the default, with `"multivariate_unweighted"` and
#' `"multivariate_heavy"` weighting the daughters as for regression, or
#' `"mahalanobis"` for numeric responses, which scores the daughters'
#' spread in the metric of the inverse covariance of all responses).  The
#' fit (class `"bris_multivariate"`) holds, per response, out-of-bag and
#' in-bag predictions (`outcomes`, and `predicted` as a data frame) and the
#' out-of-bag error by trees (`error`, one column per response: the mean
#' squared error of a numeric response, the misclassification rate of a
#' factor).
#'
#' A formula without a left side (`~ .`) grows an unsupervised forest
#' (class `"bris_unsupervised"`): a split of one predictor is scored by
#' `ytry` other predictors as if they were responses.  Its proximity
#' (`proximity = TRUE`) measures how alike two cases are and serves
#' clustering, e.g. `stats::hclust(stats::as.dist(1 - fit$proximity))`.
#'
#' Custom split statistics: `splitrule = "custom"` scores every
#' candidate split with a statistic compiled into the package, chosen by
#' `custom_slot`.  Slot 1 holds the defaults: the log-rank statistic
#' (survival), a log-rank statistic per cause summed over causes (competing
#' risks), and for each response of a multivariate, regression or
#' classification forest the standardised mean shift (numeric) or the Gini
#' gain (factor).  To add a statistic, write a function of the type
#' `CustomSplitStatistic` declared and documented in
#' `src/engine/grow/custom_split.h`, register it in `registerCustomFunctions()`
#' in `src/engine/grow/split_custom_defaults.cpp`, e.g.
#' `registerThis(&myStatistic, kCustomSurvival, 2);`, rebuild and reinstall
#' the package (`R CMD INSTALL .`) and grow with `splitrule = "custom",
#' custom_slot = 2`.  A slot without a statistic stops with "Custom split
#' rule not registered".
#'
#' Arguments that cannot act on the fit (`cr_weight` without competing
#' risks, `quantiles` of a survival forest without the `"brier"` rule,
#' `sampling`, `sample_size` or `weights` without bootstrap, `ntime` with a
#' given `time_grid` or without survival data, `class_error` without a
#' factor response) give a warning.
#'
#' @param formula a formula whose left side is a `survival::Surv(time, status)`
#'   object (status 0 = censored, 1 = event, logical, or 1/2 as `Surv()`
#'   reads it; any other coding is refused), or for competing risks a
#'   `survival::Surv(time, event)` object with a factor `event` whose first
#'   level means censored and whose other levels are the causes, or a
#'   numeric (regression) or factor, character or logical (classification)
#'   variable, or several responses (`cbind(y1, y2)` numeric,
#'   `bris_mv(y1, g)` mixed, see [bris_mv()]), or nothing (`~ .`, an unsupervised
#'   forest); the right side names the predictors (`.` for all other
#'   columns), see Details.  Leave it out to give `x` and `y` instead.
#'   A predictor the data do not hold is named, with the nearest column
#'   names.
#' @param data a data frame holding the variables of the formula.
#' @param x,y the predictors and the response, instead of `formula` and
#'   `data`: `x` a data frame or matrix of predictors (unnamed matrix
#'   columns become `x1`, `x2`, ...), `y` a `survival::Surv()` object, a
#'   numeric vector (regression), a factor, character or logical vector
#'   (classification), a data frame or matrix of several responses (a
#'   multivariate forest, each column one response) or `NULL` (an
#'   unsupervised forest).  `bris_forest(x = X, y = Y)` grows the forest
#'   that the formula form grows on the same columns with the same seed.
#' @param ntree number of trees.  A number of trees whose forest would not
#'   fit in the machine's memory is refused before anything is grown.
#' @param mtry number of predictors tried at each split; by default, with
#'   p predictors, `ceiling(sqrt(p))` for survival, `floor(p / 3)` for
#'   regression and multivariate forests and `floor(sqrt(p))` for
#'   classification and unsupervised forests (at least 1).
#' @param nodesize the smallest node that is split is `2 * nodesize`: a
#'   node is split only when its sample holds at least twice this many
#'   cases (counting a case drawn twice by the bootstrap twice), and when
#'   its responses differ.  It does not bound the daughters: a split may
#'   leave a terminal node with a single case.  By default 15 for survival
#'   and competing-risk forests (nodes of fewer than 30 cases are not
#'   split), 2 for regression and multivariate forests, 1 for
#'   classification (every node of 2 or more cases with two classes is
#'   split) and 3 for unsupervised forests.
#' @param nodedepth maximum depth of a tree; `NULL` for no limit.
#' @param nsplit number of random split points tried per predictor; `0`
#'   tries every split point.  By default 10 for survival and 0 otherwise.
#'   A split on a numeric predictor is stored halfway between the largest
#'   value it sends left and the smallest it sends right among the node's
#'   in-bag cases, so new and out-of-bag values between the two go to the
#'   nearer side.
#' @param bootstrap `"by.root"` draws a bootstrap sample for each tree,
#'   `"none"` grows every tree on all cases (no out-of-bag estimates), or a
#'   matrix of in-bag counts, one row per case the forest is grown on and
#'   one column per tree (`ntree` defaults to its number of columns): tree
#'   t takes case i `bootstrap[i, t]` times, and every tree must take the
#'   same number of cases.  The `inbag` of a fit given back here, with the
#'   same seed, grows that fit's forest again.
#' @param sampling `"with.replacement"` or `"without.replacement"`.
#' @param sample_size size of each tree's sample; by default the number of
#'   cases (with replacement) or 63.2% of it (without replacement).
#'   Without replacement it must be below the number of cases (of positive
#'   weight), or no case would be out of bag; with replacement it must not
#'   exceed the number of cases, as a larger sample leaves almost no case
#'   out of bag.
#' @param time_grid time points at which the estimates are returned; by
#'   default the distinct event times, thinned to at most `ntime` quantiles
#'   when there are more.  See Details for its effect on mortality and the
#'   error.
#' @param ntime largest number of time points of the default grid.
#' @param error_block the prediction error is recorded every `error_block`
#'   trees.
#' @param threads number of threads; `NULL` uses all cores.
#' @param seed whole number between -2147483647 and 2147483647; the same
#'   seed gives the same forest whatever the number of threads.  By default
#'   it is drawn from R's random number generator, so `set.seed()` makes
#'   fits reproducible; the seed used is kept in `settings$seed`.
#' @param trace progress on the console: `TRUE` (the default in
#'   interactive sessions) prints every few seconds the number of trees
#'   grown and the time left, once the run has taken that long, so a short
#'   fit prints nothing; a number gives the seconds between lines; `FALSE`
#'   or `0` prints nothing.
#' @param splitrule the split rule.  Survival: `"logrank"` (default),
#'   `"logrankscore"` (log-rank scores of the node's members), `"brier"`
#'   (gradient of the censoring-weighted Brier score at the node's survival
#'   quantiles, see `quantiles`) or `"random"` (one random split point per
#'   tried predictor).  Competing risks: `"cr_gray"` (default; log-rank test
#'   of the subdistribution hazards, where cases that failed from another
#'   cause stay at risk), `"cr_logrank"` (log-rank test of the cause-specific
#'   hazards) or `"random"`; the causes are combined with `cr_weight`.
#'   Regression: `"variance"` (default; the reduction of the squared
#'   error), `"variance_unweighted"` (the daughters' variances unweighted by
#'   their sizes), `"variance_heavy"` (weighted by their squared sizes),
#'   `"quantile"` and `"quantile_local"` (the responses, or their residuals from the
#'   daughters' means, binned at the node's `quantiles`, scored as classes),
#'   or `"random"`.  Classification: `"gini"` (default; the reduction of
#'   the Gini impurity), `"gini_unweighted"`, `"gini_heavy"` (weightings as
#'   for regression), `"auc"` (the spread of the classes' shares sent
#'   right, an area under the ROC curve), `"entropy"` (the reduction of the
#'   daughters' size-weighted Shannon entropy) or `"random"`.  Several
#'   responses: `"multivariate"` (default), `"multivariate_unweighted"`,
#'   `"multivariate_heavy"`, `"mahalanobis"` or `"random"`; no response:
#'   `"unsupervised"` (default), `"unsupervised_unweighted"`,
#'   `"unsupervised_heavy"` or `"random"`; see Details.  With any response,
#'   `"custom"` scores splits with a compiled-in statistic (see
#'   `custom_slot`).
#' @param cr_weight non-negative weights of the causes in the competing-risk
#'   split rules, one per cause, not all zero; by default all 1.
#' @param quantiles survival: probabilities whose survival time points the
#'   `"brier"` rule looks at (by default 0.25, 0.5, 0.75).  Regression:
#'   probabilities in (0, 1] at which out-of-bag and in-bag conditional
#'   quantiles are returned, e.g. `c(0.1, 0.5, 0.9)`; the quantile rules
#'   also bin at them.
#' @param quantile_epsilon the rank accuracy of the conditional
#'   quantiles, in (0, 1/2): each is exact to within this share of the
#'   values pooled for the case.  Smaller values cost memory and time.
#' @param class_error the out-of-bag error a classification forest
#'   records by trees: `"misclassification"`, `"brier"` or `"gmean"` (two
#'   classes only), see Details.
#' @param vote how a classification forest turns class probabilities
#'   into predicted classes: `"majority"` (the class of largest
#'   probability) or, for two classes, `"threshold"` (the rarer class
#'   whenever its probability reaches its share of the training cases,
#'   which balances the two classes' errors on unbalanced data).
#' @param weights optional non-negative case weights, looked up in `data`
#'   first: each tree draws its sample with probabilities proportional to
#'   them (a case of weight 0 is never drawn, so it is out of bag in every
#'   tree).  They have no effect with `bootstrap = "none"`.
#' @param subset optional expression selecting the cases to use, evaluated
#'   in `data`, as in [stats::lm()].
#' @param na.action what to do with cases that have missing values in the
#'   response or a predictor.  By default every case is kept: the forest
#'   imputes the missing values as it grows (each node fills its cases'
#'   missing entries by draws from the values present among its in-bag
#'   cases, and each terminal node by their mean or most frequent value),
#'   so no case is lost.  Give
#'   [stats::na.omit()] to drop incomplete cases instead (with a message),
#'   [stats::na.fail()] to stop, or [stats::na.exclude()] to drop them with
#'   `NA` rows in the case-wise estimates, as fitted values have in
#'   [stats::lm()].  The indices of dropped cases are kept in `na.action`.
#'   Missing case weights are an error; `NaN` counts as missing, as
#'   [is.na()] has it.  A case whose response (or survival time or
#'   status) is missing still gets its estimates, but it is scored
#'   nowhere: the out-of-bag error, R squared, Brier score and importance
#'   are taken over the cases with an observed response, since scoring a
#'   case at the value the forest imputed for it would flatter the forest.
#'   [predict()] replays the trees on the
#'   training data with the imputation they were grown with, so it needs no
#'   stored terminal estimates.
#' @param keep_forest keep the trees in the fit, with the per-tree random
#'   seeds and the training predictors, so that [predict()] can use them
#'   (the default).  `FALSE` makes a smaller fit that keeps only the
#'   estimates; [predict()] then gives only the out-of-bag estimates.
#' @param importance variable importance of every predictor, computed while
#'   the forest grows from each tree's out-of-bag cases, over blocks of
#'   `error_block` trees: `"permute"`, `"random"` or `"anti"` (see
#'   [bris_importance()]); stored as `fit$importance`.  `"none"` (default)
#'   skips it.  It draws from streams of its own: the forest and its other
#'   results are those grown without it.
#' @param keep_terminal also keep every terminal node's estimates (and its
#'   member counts), so that [predict()] walks each new case straight to
#'   its terminal nodes instead of rebuilding the trees from the training
#'   data: the same estimates, several times faster.  `NULL` (the default)
#'   keeps them where they are small: for regression forests without
#'   `quantiles` (one mean per terminal node) and classification forests
#'   (one count per terminal node and class), which then take about twice
#'   the room of the trees alone.  Survival forests keep them only on
#'   request: a survival and a cumulative hazard curve per terminal node
#'   take about 16 bytes per terminal node and time point (for 500 trees on
#'   5000 cases with 50 time points, some 150 MB instead of 11 MB).  A
#'   regression forest with `quantiles` also keeps every terminal node's
#'   members (8 bytes per tree and case), from which its quantiles are
#'   made, and so keeps none of this unless asked.  A fit grown on
#'   incomplete data keeps them only on request (with the members): its
#'   trees are otherwise replayed with the imputation they were grown with.
#' @param proximity share of trees in which two cases fall in the same
#'   terminal node: `FALSE` (the default), `TRUE` or `"all"` (every tree
#'   pairs every case), `"inbag"` (a tree pairs the cases of its sample) or
#'   `"oob"` (the cases it left out).  Returned as the symmetric case-by-case
#'   matrix `proximity` (`NA` for a pair never paired; [stats::as.dist()]
#'   makes a `dist` object of it).  The three case-by-case results warn
#'   before they are made for more than 5000 cases (200 MB each), and a size
#'   the machine cannot hold is refused before anything is allocated.
#' @param distance tree-path distance between the terminal nodes of two
#'   cases (0 in the same node, 1 when their paths part at the root; the
#'   path length through the lowest common ancestor divided by the sum of
#'   the two depths), averaged over trees: the same choices as `proximity`;
#'   returned as the symmetric matrix `distance`.
#' @param forest_weights the forest weight matrix `forest_weights`: row i
#'   spreads weight 1 over the training cases that share case i's terminal
#'   nodes, in proportion to how often each was drawn into the tree's
#'   sample, averaged over the trees that weigh case i: `TRUE` or `"all"`
#'   (every tree; the in-bag estimate of a regression forest is then
#'   `forest_weights %*% y`), `"oob"` (the trees that left case i out; rows
#'   of cases in every sample are `NA`); `"inbag"` is the same as `"all"`.
#' @param var_used how often each predictor is split on: `TRUE` or
#'   `"forest"` (a named vector summed over trees) or `"tree"` (a trees by
#'   predictors matrix), as `var_used`.
#' @param split_depth the depth (1 at the root split) at which each
#'   predictor is first split on along each case's path, the tree's largest
#'   leaf depth + 1 where it is not: `TRUE` or `"average"` (a cases by
#'   predictors matrix averaged over trees) or `"tree"` (a cases by
#'   predictors by trees array), as `split_depth`.  See [bris_min_depth()].
#' @param case_depth `TRUE` for `case_depth`, the depth of each case's
#'   terminal node (cases by trees matrix).
#' @param ytry multivariate forests: the number of responses scored at each node,
#'   drawn afresh per node (all of them by default); unsupervised forests: the
#'   number of other predictors that score each split of a predictor, drawn
#'   afresh per predictor and node (by default `ceiling(sqrt(p))`, at most
#'   p - 1).
#' @param response_weights multivariate forests: non-negative weights of the
#'   responses, one per response, by which the `ytry` scored responses are
#'   drawn; a response of weight 0 is never scored.
#' @param mahalanobis_matrix with `splitrule = "mahalanobis"`: a fixed symmetric
#'   q x q matrix (q responses) used as the inverse covariance of the
#'   responses at every node, instead of the pseudo-inverse of each node's
#'   cross product.
#' @param custom_slot with `splitrule = "custom"`: the registry slot (1 to 16)
#'   of the custom split statistic; slot 1 holds the built-in defaults.  See
#'   the section on custom split statistics.
#' @param estimates the case-wise estimates the fit keeps: `"oob"` (the
#'   default: out-of-bag survival, cumulative hazard and mortality, or
#'   their counterparts), `c("oob", "inbag")` to add the in-bag ones
#'   (`survival_inbag`, ...), `"inbag"`, or `"none"` (only the error curve
#'   and the forest).  Each survival set holds two cases-by-time matrices
#'   (8 bytes per case and time point each), so a large forest keeps only
#'   what is needed; the out-of-bag error is measured in every case (with
#'   `"none"` or `"inbag"` from out-of-bag mortality alone, without making
#'   the out-of-bag cases-by-time estimates).
#'   `predict(fit)` remakes the out-of-bag estimates of a fit that did not
#'   keep them, and `predict(fit, newdata = training data)` gives the
#'   in-bag ones.  Without bootstrap the in-bag estimates are the default.
#' @param trees grow only these trees of the `ntree`-tree forest (one run of
#'   consecutive tree numbers, such as `1:50`), each exactly as the whole
#'   forest grows it with the same `seed`: the result is a share, to be
#'   joined with the other shares by [bris_merge()] (for example when the
#'   shares are grown as batch jobs on several machines).
#' @param cluster `"future"`, or a cluster of R workers from the `parallel` package
#'   ([parallel::makePSOCKcluster()] over hosts, or any cluster it
#'   accepts), each with brisvane installed: each worker grows a contiguous
#'   share of the trees (with `threads` threads) and the shares are joined
#'   into the forest that one machine grows with the same seed, identical
#'   in its trees, estimates and error curve (these are remade on the
#'   master by replaying the joined trees on the training data).  A worker
#'   that fails stops the call with its message; a worker that is lost
#'   stops the cluster's workers.  The data go to every worker.  Forests
#'   grown in pieces need complete data, keep their forest, and do not
#'   offer `proximity`, `distance`, `forest_weights`, `var_used`,
#'   `split_depth`, `case_depth` or `inbag`.
#'
#'   With `cluster = "future"` the shares are grown as futures under the
#'   [future::plan()] in force (package future), one share per worker of
#'   the plan: background R sessions (`plan(multisession)`), other hosts
#'   (`plan(cluster, workers = )`) or batch jobs on a scheduler through
#'   future.batchtools, and joined as above.  A share that fails stops the
#'   call with its message once every share has ended; no share is left
#'   running.  On a Slurm cluster, for example:
#'   ```
#'   library(future)
#'   plan(future.batchtools::batchtools_slurm, workers = 20,
#'        resources = list(ncpus = 8, memory = 4000, walltime = 3600))
#'   fit <- bris_forest(Surv(time, status) ~ ., data = big, ntree = 5000,
#'                      seed = 1, threads = 8, cluster = "future")
#'   plan(sequential)
#'   ```
#' @param var_weights weights of the predictors in the draw of the `mtry`
#'   candidates at each node: one non-negative weight per predictor, in
#'   their order or named by predictor (predictors not named weigh 1).  A
#'   predictor of weight 0 is never drawn, so never split on.  By default
#'   all are drawn alike.
#' @param split_weights weights that multiply each predictor's split
#'   statistic before the best split of a node is chosen, given as
#'   `var_weights`: a predictor of larger weight wins closer contests.
#' @param class_weights classification forests: one non-negative weight
#'   per class (in the order of the levels, or named by class); each
#'   tree's sample draws a case with probability proportional to its
#'   class's weight (times its case weight in `weights`), e.g. to draw a
#'   rare class more often.
#' @param cluster_id subject ids for repeated measures or clustered data:
#'   a vector with one id per row of `data` (or the name of a column of
#'   `data`).  Each tree draws subjects, as many as there are, with
#'   replacement, and all the cases of a drawn subject enter its sample
#'   together, so they are in bag or out of bag together in every tree and
#'   a subject's out-of-bag estimates come only from trees that never saw
#'   any of its cases: the out-of-bag error is then honest for new
#'   subjects, where the case-wise bootstrap is optimistic.  Every sample
#'   holds n cases: a subject drawn k times gives each of its cases about k
#'   copies, scaled to that total.  The draws follow from `seed`.  Not
#'   combined with `weights`, `class_weights`, `sampling` or `sample_size`.
#' @param inbag `TRUE` to return the in-bag counts as `fit$inbag`, a
#'   cases-by-trees integer matrix (how often each tree drew each case;
#'   0 = out of bag).
#' @return An object of class `"bris_forest"`: a list with the time grid,
#'   the out-of-bag (`survival`, `chf`, `mortality`) and in-bag
#'   (`survival_inbag`, `chf_inbag`, `mortality_inbag`, kept as `estimates`
#'   asks) estimates as
#'   matrices with one row per case and one column per time point (mortality
#'   one value per case), the out-of-bag error by number of trees (`error`),
#'   the terminal node counts, the case weights, the seed and the settings.
#'   A case's out-of-bag estimate averages the trees whose sample left it
#'   out, and is `NA` for a case in every tree's sample.  A competing-risk
#'   forest has `causes` (the cause names), `cif`, `cif_inbag`, `chf` and
#'   `chf_inbag` as lists of case-by-time matrices, one per cause,
#'   `mortality` and `mortality_inbag` as case-by-cause matrices (expected
#'   time lost to each cause over the time grid), `error` as a matrix with
#'   one column per cause, and no `survival`.  A regression
#'   forest (class `c("bris_regression", "bris_forest")`) has the response
#'   `y`, the out-of-bag and in-bag means `predicted` and
#'   `predicted_inbag`, with `quantiles` the case-by-probability matrices
#'   `quantiles` and `quantiles_inbag`, the out-of-bag mean squared error by
#'   trees `error` and its `rsq`.  A classification forest (class
#'   `c("bris_classification", "bris_forest")`) has `y`, `classes`, the
#'   case-by-class matrices `probability` and `probability_inbag`, the
#'   predicted classes `predicted` and `predicted_inbag` (factors), `error`
#'   as a trees-by-(1 + classes) matrix (overall, then per observed class)
#'   and the final `brier` score; `print()` and `summary()` show the
#'   out-of-bag confusion matrix.  A forest grown with
#'   `bootstrap = "none"` has only the in-bag estimates and no error.
#'   With `keep_forest = TRUE`, `forest` holds the trees in a compact form
#'   for [predict.bris_forest()].
#'   [as.data.frame()] turns the estimates into long data.  With
#'   `inbag = TRUE`, `inbag` holds the in-bag counts (cases by trees).
#' @seealso [predict.bris_forest()], [as.data.frame.bris_forest()],
#'   [plot_survival()], [concordance_error()].
#' @examples
#' library(survival)
#' fit <- bris_forest(Surv(time, status) ~ trt + celltype + karno + age,
#'                    data = veteran, ntree = 100, threads = 1, seed = 1)
#' fit
#' summary(fit)
#' plot(fit)
#' head(as.data.frame(fit))
#' mg <- transform(mgus2, etime = ifelse(pstat == 0, futime, ptime),
#'                 event = factor(ifelse(pstat == 0, 2 * death, 1), 0:2,
#'                                c("censored", "progression", "death")))
#' cr <- bris_forest(Surv(etime, event) ~ age + sex + hgb + creat + mspike, data = mg,
#'                   ntree = 50, threads = 1, seed = 1)
#' cr
#' summary(cr)
#' reg <- bris_forest(medv ~ ., data = MASS::Boston, ntree = 100, threads = 1,
#'                    seed = 1, quantiles = c(0.1, 0.5, 0.9))
#' reg
#' head(reg$quantiles)
#' mv <- bris_forest(cbind(mpg, qsec) ~ ., data = mtcars, ntree = 100, threads = 1, seed = 1)
#' mv
#' head(mv$predicted)
#' un <- bris_forest(~ ., data = iris[1:4], ntree = 100, threads = 1, seed = 1, proximity = TRUE)
#' table(cutree(hclust(as.dist(1 - un$proximity), "average"), 3), iris$Species)
#' cls <- bris_forest(Species ~ ., data = iris, ntree = 100, threads = 1, seed = 1)
#' cls
#' head(cls$probability)
#' plot(cls)
#' head(as.data.frame(cls))
#' # One forest grown on a local two-worker cluster is the forest one call grows.
#' cl <- parallel::makePSOCKcluster(2)
#' on_cluster <- bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 50, seed = 1,
#'                           threads = 1, cluster = cl)
#' parallel::stopCluster(cl)
#' local <- bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 50, seed = 1, threads = 1)
#' identical(on_cluster$survival, local$survival)
#' identical(on_cluster$error, local$error)
#' # The x/y form grows the same forest.
#' xy <- bris_forest(x = veteran[c("trt", "celltype", "karno", "age")],
#'                   y = Surv(veteran$time, veteran$status), ntree = 100, threads = 1, seed = 1)
#' identical(xy$survival, fit$survival)
#' # Several measurements per subject: subjects drawn whole.
#' rep3 <- veteran[rep(seq_len(nrow(veteran)), each = 3), ]
#' grouped <- bris_forest(Surv(time, status) ~ ., data = rep3, ntree = 50, threads = 1, seed = 1,
#'                        cluster_id = rep(seq_len(nrow(veteran)), each = 3), inbag = TRUE)
#' grouped
#' @export
bris_forest <- function(formula = NULL, data = NULL, ntree = 500, mtry = NULL, nodesize = NULL, nodedepth = NULL,
                        nsplit = NULL, bootstrap = c("by.root", "none"),
                        sampling = c("with.replacement", "without.replacement"), sample_size = NULL,
                        time_grid = NULL, ntime = 150, error_block = 1, threads = NULL, seed = NULL,
                        trace = interactive(), splitrule = NULL, cr_weight = NULL, quantiles = NULL,
                        quantile_epsilon = 0.01, class_error = c("misclassification", "brier", "gmean"),
                        vote = c("majority", "threshold"), weights = NULL, subset = NULL, na.action = NULL,
                        keep_forest = TRUE, keep_terminal = NULL, proximity = FALSE, distance = FALSE,
                        forest_weights = FALSE, var_used = FALSE, split_depth = FALSE, case_depth = FALSE,
                        importance = c("none", "permute", "random", "anti"), ytry = NULL,
                        response_weights = NULL, mahalanobis_matrix = NULL, custom_slot = 1, estimates = "oob",
                        trees = NULL, cluster = NULL, var_weights = NULL, split_weights = NULL,
                        class_weights = NULL, cluster_id = NULL, inbag = FALSE, x = NULL, y = NULL) {
  call <- match.call()
  inputs <- .forest_inputs(formula, data, x, y)
  formula <- inputs$formula
  data <- inputs$data
  # A subject id given as a column name identifies cases; under `.` it is
  # no predictor (named in the formula, it stays one).
  if (is.character(cluster_id) && length(cluster_id) == 1L && is.data.frame(data) && cluster_id %in% names(data) &&
      !cluster_id %in% all.vars(formula[[length(formula)]])) {
    ids <- data[[cluster_id]]
    data[[cluster_id]] <- NULL
    cluster_id <- ids
  }
  counts <- if (is.matrix(bootstrap) || is.data.frame(bootstrap)) bootstrap
  if (!is.null(counts)) bootstrap <- "user"
  importance <- match.arg(importance)
  sampling_given <- !missing(sampling)
  if (is.null(counts)) bootstrap <- match.arg(bootstrap)
  sampling <- match.arg(sampling)
  class_error_given <- !missing(class_error)
  class_error <- match.arg(class_error)
  vote_given <- !missing(vote)
  vote <- match.arg(vote)
  prep <- .survival_frame(formula, data, subset = substitute(subset), weights = substitute(weights),
                          na.action = na.action, env = parent.frame(), any_response = TRUE, keep_missing = TRUE)
  family <- prep$family
  several <- family %in% c("multivariate", "unsupervised")
  survival <- family == "survival"
  competing <- survival && length(prep$causes) > 1
  oob <- bootstrap != "none"
  # Arguments that cannot act on this fit are named rather than ignored
  # in silence.
  .warn_unused(!competing && !is.null(cr_weight), "'cr_weight' applies to competing risks only")
  .warn_unused(!oob && sampling_given, "'sampling' has no effect with bootstrap = \"none\"")
  .warn_unused(!oob && !is.null(sample_size), "'sample_size' has no effect with bootstrap = \"none\"")
  .warn_unused(!oob && !is.null(prep$weights), "'weights' have no effect with bootstrap = \"none\"")
  .warn_unused(!survival && (!is.null(time_grid) || !missing(ntime)),
               "'time_grid' and 'ntime' apply to survival forests only")
  .warn_unused(survival && !is.null(time_grid) && !missing(ntime), "'ntime' has no effect when 'time_grid' is given")
  .warn_unused(family != "classification" && class_error_given, "'class_error' applies to classification forests only")
  .warn_unused(family != "classification" && vote_given, "'vote' applies to classification forests only")
  if (family == "classification" && length(prep$classes) != 2 && (class_error == "gmean" || vote == "threshold"))
    stop(sprintf("%s needs a response with two classes (this one has %d)",
                 if (vote == "threshold") "vote = \"threshold\"" else "class_error = \"gmean\"",
                 length(prep$classes)), call. = FALSE)
  rule <- .split_rule(splitrule, if (competing) "competing" else family)
  if (several && !is.null(quantiles))
    stop(sprintf("'quantiles' apply to survival and regression forests, not %s ones", family), call. = FALSE)
  .warn_unused(!several && !is.null(ytry), "'ytry' applies to multivariate and unsupervised forests only")
  .warn_unused(family != "multivariate" && !is.null(response_weights),
               "'response_weights' apply to multivariate forests only")
  custom_slot <- .custom_slot(custom_slot, rule, !missing(custom_slot))
  if (!is.null(mahalanobis_matrix) && rule$name != "mahalanobis")
    stop("'mahalanobis_matrix' applies to splitrule = \"mahalanobis\" only", call. = FALSE)
  .flag_arg(keep_forest, "keep_forest")
  if (several && importance != "none")
    stop(sprintf("'importance' is not available for %s forests", family), call. = FALSE)
  cr_weight <- if (competing) .cr_weight(cr_weight, length(prep$causes)) else NULL
  quantiles <- .quantiles_arg(quantiles, rule, family)
  if (!is.null(keep_terminal)) {
    .flag_arg(keep_terminal, "keep_terminal")
    .warn_unused(keep_terminal && !keep_forest, "'keep_terminal' has no effect with keep_forest = FALSE")
  }
  # Trees grown on incomplete data are replayed with the imputation they
  # were grown with, which new cases with missing values share only on
  # that walk: their terminal estimates are kept only on request.
  incomplete <- anyNA(prep$x) || anyNA(if (survival) cbind(prep$time, prep$status) else prep$y)
  if (is.null(keep_terminal)) keep_terminal <- !survival && !length(quantiles) && !incomplete
  keep_terminal <- keep_terminal && keep_forest
  # Quantiles are made from the members.
  keep_members <- length(quantiles) > 0 || incomplete
  if (family == "regression" && length(quantiles) &&
      (!is.numeric(quantile_epsilon) || length(quantile_epsilon) != 1 || !is.finite(quantile_epsilon) ||
       quantile_epsilon <= 0 || quantile_epsilon >= 0.5))
    stop("'quantile_epsilon' must be a single number in (0, 1/2)", call. = FALSE)
  n <- if (survival) length(prep$time) else if (several) nrow(prep$x) else length(prep$y)
  p <- ncol(prep$x)
  if (n < 2) stop("at least two complete cases are needed", call. = FALSE)
  if (survival && !any(prep$status > 0, na.rm = TRUE)) stop("the data hold no event", call. = FALSE)
  ntree <- .count_arg(if (missing(ntree) && !is.null(counts)) NCOL(counts) else ntree, "ntree")
  # mtry as the usual forests of each kind have it: p/3 predictors for
  # regression, sqrt(p) for classification.  Node sizes were chosen on real
  # data (bench/accuracy.R): regression trees split nodes of 4 or more cases
  # (ranger and randomForest split 6 or more, which underfits small data);
  # classification trees are grown out; survival trees split nodes of 30 or
  # more, as smaller log-rank nodes scored no better.
  mtry <- if (!is.null(mtry)) .count_arg(mtry, "mtry") else as.integer(switch(family,
    survival = max(1, ceiling(sqrt(p))), regression = , multivariate = max(1, floor(p / 3)),
    classification = , unsupervised = max(1, floor(sqrt(p)))))
  if (mtry > p) stop(sprintf("'mtry' must not exceed the number of predictors (%d)", p), call. = FALSE)
  nodesize <- if (is.null(nodesize)) switch(family, survival = 15L, regression = , multivariate = 2L,
                                            classification = 1L, unsupervised = 3L)
              else .count_arg(nodesize, "nodesize")
  nodedepth <- if (is.null(nodedepth)) -1L else .count_arg(nodedepth, "nodedepth", allow_zero = TRUE)
  # The rule's own default (the table's): survival statistics and custom
  # ones, which see every member of each candidate, take ten random split
  # points per predictor to stay affordable; the others every point.
  nsplit <- if (is.null(nsplit)) rule$nsplit
            else .count_arg(nsplit, "nsplit", allow_zero = TRUE)
  error_block <- .count_arg(error_block, "error_block")
  if (error_block > ntree) stop("'error_block' must not exceed 'ntree'", call. = FALSE)
  threads <- if (is.null(threads)) -1L else .count_arg(threads, "threads")
  trace <- .trace_flag(trace)
  seed <- .seed_arg(seed)
  time_grid <- if (survival) .time_grid(prep$time, prep$status, time_grid, ntime) else NULL
  scored <- if (several) .scored_variables(family, rule, prep, ytry, response_weights, mahalanobis_matrix)
  .flag_arg(inbag, "inbag")
  var_weights <- .predictor_weights_arg(var_weights, colnames(prep$x), "var_weights")
  split_weights <- .predictor_weights_arg(split_weights, colnames(prep$x), "split_weights")
  if (!is.null(class_weights)) prep$weights <- .class_weights_for(class_weights, prep, oob)
  if (!is.null(cluster_id) || !is.null(counts)) {
    counts <- .sample_counts(counts, cluster_id, data, prep, n, ntree, seed, oob, sampling,
                             !is.null(sample_size))
    bootstrap <- "user"
  }
  swor <- oob && sampling == "without.replacement" && is.null(counts)
  case_weights <- if (oob && is.null(counts)) prep$weights else NULL
  if (!is.null(case_weights) && !any(case_weights > 0)) stop("'weights' must not all be zero", call. = FALSE)
  drawable <- if (is.null(case_weights)) n else sum(case_weights > 0)
  if (is.null(sample_size) || !oob) sample_size <- if (swor) ceiling(0.632 * drawable) else n
  if (!is.null(counts)) sample_size <- sum(counts[, 1])
  sample_size <- .count_arg(sample_size, "sample_size")
  if (swor && sample_size >= drawable)
    stop(sprintf("without replacement 'sample_size' must be below the number of cases %s(%d): a sample of all ",
                 if (is.null(case_weights)) "" else "of positive weight ", drawable),
         "of them leaves no case out of bag", call. = FALSE)
  # Drawn with replacement, a sample of k * n cases leaves a case out of a
  # tree with chance exp(-k): beyond n, out-of-bag estimates and errors
  # soon rest on almost no tree, and vanish.
  if (oob && !swor && is.null(counts) && sample_size > n)
    stop(sprintf("'sample_size' must not exceed the number of cases (%d): a larger sample leaves almost no case ",
                 n), "out of bag, so the out-of-bag estimates and error could not be made", call. = FALSE)
  .check_forest_size(ntree, sample_size, nodesize, if (survival) length(prep$causes) else 1L)
  relations <- .relation_request(proximity, distance, forest_weights, var_used, split_depth, case_depth, n)
  estimates <- .estimates_arg(estimates)
  pieces <- !is.null(trees) || !is.null(cluster)
  if (pieces && length(c(relations$optLow, relations$optHigh)))
    stop("proximity, distance, forest_weights, var_used, split_depth and case_depth are not available for a ",
         "forest grown in pieces ('trees' or 'cluster')", call. = FALSE)
  if (!is.null(trees) && !is.null(cluster)) stop("give 'trees' or 'cluster', not both", call. = FALSE)
  if (pieces && inbag) stop("'inbag' is not available for a forest grown in pieces ('trees' or 'cluster')",
                            call. = FALSE)
  if (pieces && !keep_forest)
    stop("a forest grown in pieces is joined from its trees: 'keep_forest' must be TRUE", call. = FALSE)
  if (pieces && incomplete)
    stop("a forest grown in pieces needs complete data: give na.action = na.omit to drop incomplete cases",
         call. = FALSE)
  if (importance != "none" && !oob)
    stop("'importance' needs out-of-bag cases: it is not available with bootstrap = \"none\"", call. = FALSE)
  store_forest <- keep_forest
  store_terminal <- keep_terminal
  args <- .grow_args(prep$time, prep$status, prep$x, ntree = ntree, mtry = mtry, nodesize = nodesize,
                     nodedepth = nodedepth, nsplit = nsplit, splitrule = rule$code,
                     cr_weight = cr_weight, quantiles = quantiles,
                     bootstrap = bootstrap, samptype = if (swor) "swor" else "swr",
                     sampsize = if (oob && (sample_size != n || swor || !is.null(counts))) sample_size else NULL,
                     samp = counts, membership = inbag,
                     case_weights = case_weights,
                     time_interest = time_grid, seed = seed$engine, threads = threads, block = error_block,
                     ens = if (family == "unsupervised") character(0) else .ensemble_request(estimates, oob, store_terminal),
                     perf = oob && family != "unsupervised", forest = store_forest,
                     terminal_records = store_terminal, member_lists = keep_members || pieces, trace = trace,
                     y = if (survival) NULL else prep$y, epsilon = quantile_epsilon,
                     unsupervised = family == "unsupervised", ytry = if (several) scored$ytry else 0L,
                     y_weight = scored$weights, mahalanobis = scored$matrix,
                     split_weights = split_weights, var_weights = var_weights,
                     opt_extra = .options(.outcome_options(family, quantiles, class_error, vote), relations$optLow,
                                          if (importance != "none") .vimp_type_options(importance)),
                     optH_extra = .options(relations$optHigh, list(custom_slot = custom_slot - 1L),
                                           list(oob_mortality_only = oob && !.estimate_sets(estimates, oob)$oob)))
  args$vimpThreshold <- 1.0  # every node split on a predictor is perturbed
  started <- proc.time()[["elapsed"]]
  if (!pieces) raw <- .grow_call(args)
  else if (!is.null(trees)) piece <- .grow_share(.trees_arg(trees, ntree), args, store_terminal)
  else cluster_pieces <- .grow_on_cluster(cluster, args, store_terminal, ntree)
  elapsed <- proc.time()[["elapsed"]] - started
  settings <- list(
    ntree = ntree, mtry = mtry, nodesize = nodesize, nodedepth = nodedepth, nsplit = nsplit,
    bootstrap = bootstrap, sampling = if (oob) sampling else NA_character_,
    sample_size = if (oob) sample_size else n, error_block = error_block,
    seed = seed$given, engine_seed = seed$engine, seconds = elapsed, splitrule = rule$name,
    cr_weight = cr_weight, weighted = !is.null(case_weights))
  for (name in c("var_weights", "split_weights", "class_weights")) settings[[name]] <- get(name)
  if (several) settings$ytry <- scored$ytry
  if (!survival) {
    settings$quantiles <- quantiles
    settings$quantile_epsilon <- if (length(quantiles)) quantile_epsilon else NULL
    if (family == "classification") {
      settings$class_error <- class_error
      settings$vote <- vote
    }
  }
  if (pieces) {
    build <- list(prep = prep, time_grid = time_grid, call = call, keep_terminal = keep_terminal,
                  keep_members = keep_members,
                  estimates = estimates, importance = importance, bootstrap = counts)
    if (!is.null(trees)) return(.share_object(piece, build, settings))
    return(.forest_from_record(.join_pieces(cluster_pieces, ntree), build, settings, threads))
  }
  raw <- .keep_estimates(raw, estimates, oob)
  fit <- if (survival) .forest_object(raw, prep, time_grid, call, settings)
         else if (family == "multivariate") .multivariate_object(raw, prep, call, settings)
         else if (family == "unsupervised") .unsupervised_object(raw, prep, call, settings)
         else .outcome_object(raw, prep, call, settings)
  if (store_forest) fit$forest <- .forest_record(raw, prep, keep_members)
  if (store_forest && !is.null(counts)) fit$forest$bootstrap <- counts
  if (inbag) fit$inbag <- matrix(raw$bootMembership, n, ntree, dimnames = list(prep$case_names, NULL))
  extra <- .relation_outputs(raw, relations, n, ntree, colnames(prep$x))
  for (name in names(extra)) fit[[name]] <- extra[[name]]
  if (importance != "none")
    fit$importance <- .importance_result(raw, fit, .family_of(fit), colnames(prep$x), importance, error_block,
                                         "out-of-bag")
  fit
}

# Option bits of a regression or classification run: conditional
# quantiles need the members of every terminal node; the error measure and
# the vote are the classification forest's.
.outcome_options <- function(family, quantiles, class_error, vote) {
  switch(family,
         regression = list(quantile = length(quantiles) > 0),
         classification = list(perf_brier = class_error == "brier", perf_gmean = class_error == "gmean",
                               clas_threshold = vote == "threshold"),
         list())
}

# Survival quantiles steer the "brier" rule only; regression quantiles ask
# for conditional quantiles and steer the quantile rules.
.quantiles_arg <- function(quantiles, rule, family) {
  brier <- family == "survival" && rule$quantiles == "optional"
  if (family == "classification" && !is.null(quantiles))
    stop("'quantiles' apply to survival and regression forests, not classification", call. = FALSE)
  if (is.null(quantiles)) {
    if (brier) return(c(0.25, 0.5, 0.75))
    if (rule$quantiles == "required")
      stop(sprintf("splitrule = \"%s\" needs 'quantiles', the probabilities it bins the response at", rule$name),
           call. = FALSE)
    return(NULL)
  }
  if (!is.numeric(quantiles) || length(quantiles) == 0 || any(!is.finite(quantiles)) ||
      any(quantiles <= 0 | quantiles > 1))
    stop("'quantiles' must be probabilities in (0, 1]", call. = FALSE)
  if (family == "survival" && !brier) {
    warning("'quantiles' apply to splitrule = \"brier\" only", call. = FALSE)
    return(NULL)
  }
  as.numeric(quantiles)
}

.warn_unused <- function(condition, message) if (condition) warning(message, call. = FALSE)

# The case-wise estimates a fit keeps: out-of-bag, in-bag, both or none.
# Each survival set is two cases-by-time matrices, so a large forest keeps
# only what is asked for.
.estimates_arg <- function(estimates) {
  if (is.null(estimates) || identical(estimates, "none") || length(estimates) == 0L) return(character(0))
  if (!is.character(estimates) || anyNA(estimates) || !all(estimates %in% c("oob", "inbag")))
    stop("'estimates' must be \"oob\", \"inbag\", both, or \"none\"", call. = FALSE)
  unique(estimates)
}

# Without bootstrap every case is in every tree: the only estimates are the
# in-bag ones, which then stand for the default "oob".
.estimate_sets <- function(estimates, oob) {
  list(oob = oob && "oob" %in% estimates,
       inbag = "inbag" %in% estimates || (!oob && "oob" %in% estimates))
}

# The ensembles the engine makes: the out-of-bag one whenever there is
# bootstrap (the error is measured on it), the in-bag one when kept, and
# one at least for terminal records (the engine estimates the terminal
# nodes only for an ensemble).
.ensemble_request <- function(estimates, oob, terminal) {
  sets <- .estimate_sets(estimates, oob)
  ens <- c(if (sets$inbag) "all", if (oob) "oob")
  if (!length(ens) && terminal) ens <- "all"
  ens
}

# Drops the ensembles that were made but not asked for.
.keep_estimates <- function(raw, estimates, oob) {
  sets <- .estimate_sets(estimates, oob)
  drop <- c(if (!sets$oob) grep("^oobEnsb", names(raw), value = TRUE),
            if (!sets$inbag) grep("^allEnsb", names(raw), value = TRUE))
  raw[drop] <- NULL
  raw
}

.flag_arg <- function(value, name)
  if (!is.logical(value) || length(value) != 1 || is.na(value))
    stop(sprintf("'%s' must be TRUE or FALSE", name), call. = FALSE)

# A forest is held in memory whole: its record grows with the number of
# trees times the nodes per tree.  Refusing a size the machine cannot hold
# spares the user minutes of allocation before the failure.
.check_forest_size <- function(ntree, sample_size, nodesize, causes) {
  nodes <- 2 * ceiling(sample_size / nodesize) + 1
  bytes <- as.numeric(ntree) * (nodes * 80 + 64 + 16 * max(1, causes))
  limit <- .memory_limit()
  if (bytes > limit)
    stop(sprintf("ntree = %s would need about %s of memory for the forest alone (more than this machine's %s); ",
                 format(ntree, big.mark = ","), .format_bytes(bytes), .format_bytes(limit)),
         "grow fewer trees", call. = FALSE)
}

.memory_limit <- function() {
  info <- tryCatch(readLines("/proc/meminfo", n = 1L, warn = FALSE), error = function(e) character(0),
                   warning = function(w) character(0))
  kb <- suppressWarnings(as.numeric(sub("^MemTotal:\\s*([0-9]+).*$", "\\1", info)))
  if (length(kb) == 1 && is.finite(kb)) kb * 1024 else 2^40
}

.format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  k <- max(1, min(length(units), floor(log(bytes, 1024)) + 1))
  sprintf("%.1f %s", bytes / 1024^(k - 1), units[k])
}

# Split rules by name, from the engine's own rule table (.family_rules):
# a rule is offered for the data it can split, and a rule the engine does
# not run is never offered.  The family's first rule is its default.
.split_rule <- function(splitrule, family) {
  rules <- .family_rules(if (family == "competing") "competing risks" else family)
  if (is.null(splitrule)) splitrule <- names(rules)[1]
  if (!is.character(splitrule) || length(splitrule) != 1 || !splitrule %in% names(rules))
    stop(sprintf("'splitrule' must be one of %s for %s data", paste0('"', names(rules), '"', collapse = ", "),
                 if (family == "competing") "competing-risk" else family), call. = FALSE)
  # The rule's row of the table; a rule without a default nsplit of its
  # own takes that of the family's default rule.
  t <- .split_rule_table()
  rule <- as.list(t[match(rules[[splitrule]], t$code), ])
  if (is.na(rule$nsplit)) rule$nsplit <- t$nsplit[match(rules[[1]], t$code)]
  rule
}

.cr_weight <- function(w, causes) {
  if (is.null(w)) return(rep(1, causes))
  if (!is.numeric(w) || length(w) != causes || any(!is.finite(w)))
    stop(sprintf("'cr_weight' must hold %d finite weights, one per cause", causes), call. = FALSE)
  if (any(w < 0)) stop("'cr_weight' must not be negative", call. = FALSE)
  if (all(w == 0)) stop("'cr_weight' must not be all zero", call. = FALSE)
  as.numeric(w)
}

# The estimates users reach first (survival, chf, cif, mortality) are the
# out-of-bag ones; the in-bag ones carry an _inbag suffix.  Without bootstrap
# every case is in every tree's sample, so only in-bag estimates exist.
.forest_object <- function(raw, prep, time_grid, call, settings) {
  if (length(prep$causes) > 1) return(.competing_object(raw, prep, time_grid, call, settings))
  n <- length(prep$time)
  K <- length(time_grid)
  labels <- list(prep$case_names, format(time_grid, trim = TRUE))
  # The engine's vectors are ours alone: shaping them in place spares a copy
  # of each n x K estimate.
  as_cases_by_time <- function(v) {
    if (is.null(v)) return(NULL)
    dim(v) <- c(n, K)
    dimnames(v) <- labels
    v
  }
  as_cases <- function(v) if (is.null(v)) NULL else stats::setNames(v, prep$case_names)
  .pad_excluded(structure(list(
    call = call, formula = prep$formula, terms = prep$terms, predictors = colnames(prep$x), n = n,
    events = sum(prep$status > 0, na.rm = TRUE), time = prep$time, status = prep$status, time_grid = time_grid,
    survival = as_cases_by_time(raw$oobEnsbSRV), chf = as_cases_by_time(raw$oobEnsbCHF),
    mortality = as_cases(raw$oobEnsbMRT),
    survival_inbag = as_cases_by_time(raw$allEnsbSRV), chf_inbag = as_cases_by_time(raw$allEnsbCHF),
    mortality_inbag = as_cases(raw$allEnsbMRT),
    error = raw$perfSurv, leaf_count = raw$leafCount, tree_seeds = raw$seed,
    weights = prep$weights, dropped = prep$dropped, na.action = prep$na_action, settings = settings
  ), class = "bris_forest"))
}

# With na.exclude the case-wise estimates get NA rows for the excluded
# cases, as fitted values do in lm(); time, status and error stay those of
# the cases the forest was grown on.
.pad_excluded <- function(fit) {
  omit <- fit$na.action
  if (!inherits(omit, "exclude") || length(omit) == 0) return(fit)
  for (nm in c("survival", "chf", "cif", "mortality")) for (name in c(nm, paste0(nm, "_inbag"))) {
    v <- fit[[name]]
    if (is.null(v)) next
    fit[[name]] <- if (is.list(v)) lapply(v, function(m) stats::naresid(omit, m)) else stats::naresid(omit, v)
  }
  fit
}

# Case-wise estimates of the cases the forest was grown on.
.grown_rows <- function(fit, m) {
  omit <- fit$na.action
  if (!inherits(omit, "exclude") || length(omit) == 0) return(m)
  if (is.matrix(m)) m[-omit, , drop = FALSE] else m[-omit]
}

# Per cause: n x K matrices of the cumulative incidence and cause-specific
# hazard, an n x E matrix of time lost, an ntree x E matrix of errors (the
# engine writes the errors tree by tree, the estimates cause by cause).
.competing_object <- function(raw, prep, time_grid, call, settings) {
  n <- length(prep$time)
  K <- length(time_grid)
  E <- length(prep$causes)
  labels <- list(prep$case_names, format(time_grid, trim = TRUE))
  per_cause <- function(v) {
    if (is.null(v)) return(NULL)
    a <- array(v, c(n, K, E))
    stats::setNames(lapply(seq_len(E), function(e) matrix(a[, , e], n, K, dimnames = labels)), prep$causes)
  }
  by_cause <- function(v, rows, row_names, byrow = FALSE) if (is.null(v)) NULL else
    matrix(v, rows, E, byrow = byrow, dimnames = list(row_names, prep$causes))
  events <- table(factor(prep$status[prep$status > 0], seq_len(E), prep$causes))
  .pad_excluded(structure(list(
    call = call, formula = prep$formula, terms = prep$terms, predictors = colnames(prep$x), n = n,
    events = sum(prep$status > 0), events_by_cause = c(events), causes = prep$causes,
    time = prep$time, status = prep$status, time_grid = time_grid,
    cif = per_cause(raw$oobEnsbCIF), chf = per_cause(raw$oobEnsbCHF),
    mortality = by_cause(raw$oobEnsbMRT, n, prep$case_names),
    cif_inbag = per_cause(raw$allEnsbCIF), chf_inbag = per_cause(raw$allEnsbCHF),
    mortality_inbag = by_cause(raw$allEnsbMRT, n, prep$case_names),
    error = by_cause(raw$perfSurv, settings$ntree, NULL, byrow = TRUE), leaf_count = raw$leafCount,
    tree_seeds = raw$seed, weights = prep$weights, dropped = prep$dropped, na.action = prep$na_action,
    settings = settings
  ), class = "bris_forest"))
}

.is_competing <- function(fit) !is.null(fit$causes)

#' @export
print.bris_forest <- function(x, ...) {
  s <- x$settings
  rule <- if (is.null(s$splitrule)) "logrank" else s$splitrule
  if (.is_competing(x)) {
    cat(sprintf("Random competing-risk forest (%s splitting, causes weighted %s)\n", rule,
                paste(format(s$cr_weight), collapse = ", ")))
    cat(sprintf("  cases: %d (events: %s)%s   predictors: %d\n", x$n,
                paste(sprintf("%s %d", names(x$events_by_cause), x$events_by_cause), collapse = ", "),
                if (x$dropped > 0) sprintf(", %d incomplete dropped", x$dropped) else "", length(x$predictors)))
  } else {
    cat(sprintf("Random survival forest (%s splitting)\n", rule))
    cat(sprintf("  cases: %d (events: %d)%s   predictors: %d\n", x$n, x$events,
                if (x$dropped > 0) sprintf(", %d incomplete dropped", x$dropped) else "", length(x$predictors)))
  }
  cat(sprintf("  trees: %d   mtry: %d   nodesize: %d   nsplit: %d   mean leaves per tree: %.1f\n",
              s$ntree, s$mtry, s$nodesize, s$nsplit, mean(x$leaf_count)))
  err <- .final_error(x)
  if (!all(is.na(err))) {
    if (length(err) > 1)
      cat(sprintf("  out-of-bag concordance error: %s\n",
                  paste(sprintf("%s %.4f", names(err), err), collapse = ", ")))
    else cat(sprintf("  out-of-bag concordance error: %.4f\n", err))
  }
  cat(sprintf("  time points: %d   seed: %s   fitted in %.2f s\n", length(x$time_grid),
              format(s$seed, scientific = FALSE), s$seconds))
  invisible(x)
}

#' @export
summary.bris_forest <- function(object, ...) {
  competing <- .is_competing(object)
  path <- NULL
  if (!is.null(object$error)) {
    err <- as.matrix(object$error)
    recorded <- which(!is.na(err[, 1]))
    path <- data.frame(trees = recorded, err[recorded, , drop = FALSE])
    names(path)[-1] <- if (competing) paste0("error.", object$causes) else "error"
  }
  structure(list(
    n = object$n, events = object$events, ntree = object$settings$ntree,
    events_by_cause = object$events_by_cause,
    error = .final_error(object),
    ipcw_error = if (competing && !is.null(object$mortality)) .ipcw_errors(object) else NULL,
    error_path = path,
    leaves = summary(object$leaf_count),
    mortality = if (is.null(object$mortality)) NULL else summary(object$mortality),
    score = .summary_score(object),
    bootstrap = object$settings$bootstrap
  ), class = "summary.bris_forest")
}

# The out-of-bag Brier score and AUC over time, when the fit has
# out-of-bag estimates; otherwise why not, for the printout.
.summary_score <- function(object) {
  if (identical(object$settings$bootstrap, "none")) return(NULL)
  # Scored from the stored out-of-bag estimates only: remaking them from
  # the trees is left to an explicit bris_score().
  if (is.null(object$survival) && is.null(object$cif))
    return("the fit keeps no out-of-bag estimates; bris_score(fit) remakes them from the trees")
  tryCatch(bris_score(object), error = function(e) conditionMessage(e))
}

# A few rows of the score (about five times per cause) and its integral.
.print_summary_score <- function(score) {
  if (is.null(score)) return(invisible())
  if (is.character(score)) {
    cat("Out-of-bag Brier score and AUC: not available (", score, ")\n", sep = "")
    return(invisible())
  }
  times <- sort(unique(score$time))
  shown <- times[unique(round(seq(1, length(times), length.out = min(5, length(times)))))]
  rows <- as.data.frame(unclass(score))[score$time %in% shown, , drop = FALSE]
  cat("Out-of-bag Brier score and AUC by time (IPCW; bris_score() for all times):\n")
  print(format(rows, digits = 4), row.names = FALSE)
  ibs <- attr(score, "ibs")
  cat(sprintf("Out-of-bag integrated Brier score to time %s: %s\n", format(attr(score, "ibs_time")),
              if (length(ibs) > 1) paste(sprintf("%s %.4f", names(ibs), ibs), collapse = ", ")
              else sprintf("%.4f", ibs)))
  invisible()
}

# Per cause, the inverse-probability-of-censoring weighted concordance error
# of the out-of-bag time lost to the cause: unlike the forest's own error it
# also scores pairs with cases that failed from another cause.
.ipcw_errors <- function(fit) {
  stats::setNames(vapply(seq_along(fit$causes), function(k) {
    # Cases never out of bag have no estimate and are left out.
    risk <- .grown_rows(fit, fit$mortality)[, k]
    suppressMessages(concordance_error(fit$time, fit$status, risk, weights = "ipcw", cause = k))
  }, 0), fit$causes)
}

# Inverse-probability-of-censoring weights 1 / G(t-)^2, where G is the
# Kaplan-Meier estimate of the censoring distribution (censoring is the
# "event", any failure a censoring of it); 0 where G(t-) is 0.
.ipcw_weights <- function(time, status) {
  times <- sort(unique(time))
  at_risk <- vapply(times, function(t) sum(time >= t), 0)
  censored <- vapply(times, function(t) sum(time == t & status == 0), 0)
  G <- cumprod(1 - censored / at_risk)
  before <- c(1, G)[match(time, times)]
  ifelse(before > 0, 1 / before^2, 0)
}

#' @export
print.summary.bris_forest <- function(x, ...) {
  if (is.null(x$events_by_cause)) {
    cat(sprintf("Random survival forest: %d cases, %d events, %d trees\n", x$n, x$events, x$ntree))
  } else {
    cat(sprintf("Random competing-risk forest: %d cases, %d trees, events by cause:\n", x$n, x$ntree))
    print(x$events_by_cause)
  }
  if (!all(is.na(x$error))) {
    cat("Out-of-bag concordance error", if (is.null(x$events_by_cause)) ":\n"
        else " (each cause over its own events and the censored cases):\n", sep = "")
    print(round(x$error, 4))
  }
  if (!is.null(x$ipcw_error)) {
    cat("Out-of-bag IPCW concordance error (competing events included):\n")
    print(round(x$ipcw_error, 4))
  }
  if (identical(x$bootstrap, "none")) cat("Grown without bootstrap: no out-of-bag estimates or error.\n")
  cat("Terminal nodes per tree:\n")
  print(x$leaves)
  if (!is.null(x$mortality)) {
    cat(if (is.null(x$events_by_cause)) "Out-of-bag mortality (expected events):\n"
        else "Out-of-bag expected time lost to each cause:\n")
    print(x$mortality)
  }
  .print_summary_score(x$score)
  invisible(x)
}

# The error after the last recorded block; one per cause with competing risks.
.final_error <- function(fit) {
  err <- fit$error
  if (is.null(err) || all(is.na(err))) return(NA_real_)
  err <- as.matrix(err)
  last <- err[max(which(!is.na(err[, 1]))), ]
  if (.is_competing(fit)) stats::setNames(last, fit$causes) else unname(last)
}

#' Forest estimates as long data
#'
#' One row per case and time point (and cause, for competing risks; per case
#' for regression, per case and class for classification), as plotting with
#' ggplot2 or summarising with dplyr expects.
#'
#' @param x a fitted `"bris_forest"`.
#' @param row.names,optional not used.
#' @param estimates `"oob"` (out-of-bag, the default), `"inbag"`, or both.
#' @param times survival and competing risks: times at which to read the
#'   estimates instead of the fit's time grid (step functions of time, see
#'   `times` in [predict.bris_forest()]).
#' @param ... not used: another argument is an error.
#' @return A data frame with columns `case` (the case name), `cause` (competing
#'   risks only), `time`, `survival` (survival forests) or `cif` (cumulative
#'   incidence, competing risks), `chf` (cumulative hazard, cause-specific for
#'   competing risks) and `estimate` (`"oob"` or `"inbag"`).  Cases without an
#'   out-of-bag estimate (in the sample of every tree) have `NA` values.
#'   A regression forest gives one row per case: `case`, `observed`,
#'   `predicted` (the forest's mean), one column per conditional quantile
#'   (`q10%`, ...) when the forest has them, and `estimate`.  A
#'   classification forest gives one row per case and class: `case`,
#'   `observed`, `predicted` (the voted class), `class`, `probability` and
#'   `estimate`.
#' @examples
#' library(survival)
#' fit <- bris_forest(Surv(time, status) ~ ., data = veteran, ntree = 50, threads = 1, seed = 3)
#' head(as.data.frame(fit))
#' @export
as.data.frame.bris_forest <- function(x, row.names = NULL, optional = FALSE, estimates = "oob", times = NULL,
                                     ...) {
  .refuse_unknown_arguments(match.call(expand.dots = FALSE)$..., c("estimates", "times"), "as.data.frame")
  estimates <- match.arg(estimates, c("oob", "inbag"), several.ok = TRUE)
  competing <- .is_competing(x)
  times <- .times_arg(times)
  if (!is.null(times)) {
    .check_times_memory(x$n, length(times), 4 * max(1, length(x$causes)))
    x <- .read_estimates_at(x, x$time_grid, times)
    x$time_grid <- times
  }
  long <- function(m) as.vector(m)
  one <- function(which) {
    suffix <- if (which == "oob") "" else "_inbag"
    if (competing) {
      cif <- x[[paste0("cif", suffix)]]
      chf <- x[[paste0("chf", suffix)]]
      if (is.null(cif)) return(NULL)
      parts <- lapply(seq_along(x$causes), function(e) {
        m <- cif[[e]]
        data.frame(case = rep(rownames(m), ncol(m)), cause = factor(x$causes[e], x$causes),
                   time = rep(x$time_grid, each = nrow(m)), cif = long(m), chf = long(chf[[e]]),
                   estimate = which, stringsAsFactors = FALSE)
      })
      do.call(rbind, parts)
    } else {
      s <- x[[paste0("survival", suffix)]]
      if (is.null(s)) return(NULL)
      data.frame(case = rep(rownames(s), ncol(s)), time = rep(x$time_grid, each = nrow(s)),
                 survival = long(s), chf = long(x[[paste0("chf", suffix)]]), estimate = which,
                 stringsAsFactors = FALSE)
    }
  }
  out <- do.call(rbind, lapply(estimates, one))
  if (is.null(out))
    stop("the forest holds no ", paste(estimates, collapse = " or "), " estimates",
         if (identical(x$settings$bootstrap, "none")) " (grown with bootstrap = \"none\": use estimates = \"inbag\")",
         call. = FALSE)
  rownames(out) <- NULL
  out
}
