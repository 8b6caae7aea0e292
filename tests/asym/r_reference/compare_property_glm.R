# Reference values for test_compare.py and test_property.py, computed once
# with R's glm:
#   Rscript tests/asym/r_reference/compare_property_glm.R > tests/asym/r_reference/compare_property_glm.json
# (run from the repository's root).
#
# Comparison: the genes of a per-gene counts file split by a groups table;
# every set's observed pairs a < b among the amino acids that every set
# bounds (listed by hand below, as asym finds them), stacked. LR = deviance
# of ~ 0 + X (one index per amino acid for all sets) minus that of
# ~ 0 + X:set (one per set), X the index design (column of b +1, of a -1,
# the last member's column left out).
#
# Property: the sample matrix, pairs among the amino acids it bounds (all
# but M); logit P(a -> b) = beta * (x_b - x_a), fitted as ~ 0 + I(xb - xa);
# its profile-likelihood limits by root finding on the deviance. codon_gc is
# computed here from the standard genetic code written out in full, apart
# from the Biopython table asym uses.
letters20 <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]

read_counts <- function(path) {
  read.delim(path, colClasses = c("character", "character", "character", "numeric"))
}

set_pairs <- function(counts, members) {
  m <- matrix(0, 20, 20, dimnames = list(letters20, letters20))
  for (r in seq_len(nrow(counts))) m[counts$a[r], counts$b[r]] <- m[counts$a[r], counts$b[r]] + counts$n[r]
  rows <- list()
  k <- length(members)
  for (i in 1:(k - 1)) for (j in (i + 1):k) {
    a <- members[i]; b <- members[j]
    if (m[a, b] + m[b, a] > 0) rows[[length(rows) + 1]] <- c(i, j, m[a, b], m[b, a])
  }
  do.call(rbind, rows)
}

compare_lr <- function(counts_path, groups_path, members) {
  counts <- read_counts(counts_path)
  groups <- read.delim(groups_path, colClasses = "character")
  k <- length(members)
  stacked <- NULL
  for (group in unique(groups$group)) {
    own <- counts[counts$gene %in% groups$gene[groups$group == group], ]
    stacked <- rbind(stacked, data.frame(set = group, set_pairs(own, members)))
  }
  X <- matrix(0, nrow(stacked), k)
  X[cbind(1:nrow(stacked), stacked[, 3])] <- 1
  X[cbind(1:nrow(stacked), stacked[, 2])] <- -1
  X <- X[, -k]
  y <- cbind(stacked[, 4], stacked[, 5])
  set <- factor(stacked$set)
  control <- glm.control(epsilon = 1e-14, maxit = 100)
  shared <- glm(y ~ 0 + X, family = binomial, control = control)
  separate <- glm(y ~ 0 + X:set, family = binomial, control = control)
  c(deviance(shared), deviance(separate), deviance(shared) - deviance(separate),
    (k - 1) * (nlevels(set) - 1))
}

drop_letters <- function(dropped) setdiff(letters20, strsplit(dropped, "")[[1]])
halves <- compare_lr("sample/sample.counts.tsv", "tests/asym/r_reference/sample_halves.groups.tsv",
                     drop_letters("M"))
complex1 <- compare_lr("tests/data/mt12_human_mouse.counts.tsv",
                       "tests/asym/r_reference/mt12_complex1.groups.tsv", drop_letters("R"))
three <- compare_lr("tests/data/mt12_human_mouse.counts.tsv",
                    "tests/asym/r_reference/mt12_three.groups.tsv",
                    strsplit("ADFHILMNPSTVY", "")[[1]])

# The standard code, codons in the order TTT TTC TTA TTG TCT ... GGG.
bases <- c("T", "C", "A", "G")
codons <- apply(expand.grid(third = bases, second = bases, first = bases), 1,
                function(b) paste0(b["first"], b["second"], b["third"]))
amino <- strsplit("FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG", "")[[1]]
gc <- sapply(codons, function(codon) sum(strsplit(codon, "")[[1]] %in% c("G", "C")) / 3)
codon_gc <- sapply(letters20, function(letter) mean(gc[amino == letter]))
kyte_doolittle <- c(A = 1.8, C = 2.5, D = -3.5, E = -3.5, F = 2.8, G = -0.4, H = -3.2, I = 4.5,
                    K = -3.9, L = 3.8, M = 1.9, N = -3.5, P = -1.6, Q = -3.5, R = -4.5,
                    S = -0.8, T = -0.7, V = 4.2, W = -0.9, Y = -1.3)

property_fit <- function(x) {
  members <- drop_letters("M")
  pairs <- set_pairs(read_counts("sample/sample.counts.tsv"), members)
  y <- cbind(pairs[, 3], pairs[, 4])
  z <- x[members][pairs[, 2]] - x[members][pairs[, 1]]
  control <- glm.control(epsilon = 1e-14, maxit = 100)
  fit <- glm(y ~ 0 + I(z), family = binomial, control = control)
  beta <- unname(coef(fit)); se <- unname(sqrt(vcov(fit)[1, 1]))
  excess <- function(b) {
    deviance(glm(y ~ 0 + offset(b * z), family = binomial)) - deviance(fit) - qchisq(0.95, 1)
  }
  equal <- deviance(glm(y ~ 0 + offset(0 * z), family = binomial))
  c(beta, se, uniroot(excess, c(beta - 20 * se, beta), tol = 1e-12)$root,
    uniroot(excess, c(beta, beta + 20 * se), tol = 1e-12)$root, deviance(fit), equal)
}
gc_fit <- property_fit(codon_gc)
kd_fit <- property_fit(kyte_doolittle)

compare_json <- function(name, v) {
  sprintf('"%s": {"deviance_shared": %.10f, "deviance_separate": %.10f, "lr": %.10f, "df": %d}',
          name, v[1], v[2], v[3], as.integer(v[4]))
}
property_json <- function(name, v) {
  sprintf(paste0('"%s": {"beta": %.12g, "beta_se": %.12g, "beta_lower": %.12g, ',
                 '"beta_upper": %.12g, "deviance": %.10f, "deviance_equal": %.10f}'),
          name, v[1], v[2], v[3], v[4], v[5], v[6])
}
cat("{", paste(compare_json("sample_halves", halves), compare_json("mt12_complex1", complex1),
               compare_json("mt12_three", three), property_json("codon_gc", gc_fit),
               property_json("hydrophobicity", kd_fit),
               sprintf('"codon_gc_values": [%s]', paste(sprintf("%.12g", codon_gc), collapse = ", ")),
               sep = ",\n "), "}\n")
