"""What `asym fit --property` adds to the fit's tables: three columns of
fit.tsv and the rows of fit_summary.tsv that test the property."""

import numpy as np

from asym.fit import property_model
from asym.formats import tsv

FIT_COLUMNS = ["property", "property_fit", "residual"]


def fit_columns(explained: property_model.PropertyFit, index: np.ndarray) -> list[list[str]]:
    """Per amino acid: x (centred), beta * x, and the free index minus beta * x;
    empty where the index is not estimated."""
    fitted = explained.fitted
    return [[tsv.significant(explained.x[i]), tsv.significant(fitted[i]),
             tsv.significant(index[i] - fitted[i]) if np.isfinite(index[i] - fitted[i]) else ""]
            for i in range(len(index))]


def summary_rows(explained: property_model.PropertyFit) -> list[list]:
    samples = explained.null_samples

    def method(text: str) -> str:
        return f"{text}, {samples} samples" if samples else "not computed (--null-samples 0)"

    return [["property", explained.name],
            ["property_source", explained.source],
            ["beta", tsv.significant(explained.beta)],
            ["beta_se", tsv.significant(explained.beta_se)],
            ["beta_lower", tsv.significant(explained.beta_lower)],
            ["beta_upper", tsv.significant(explained.beta_upper)],
            ["beta_interval", "95% profile-likelihood limits, -inf/inf where the data do not "
             "bound that side"],
            ["lr_property", tsv.number(explained.lr_property)],
            ["df_property", explained.df_property],
            ["p_property", tsv.probability(explained.p_property)],
            ["p_property_method", method(property_model.P_PROPERTY_METHOD)],
            ["p_property_chisq", tsv.probability(explained.p_property_chisq)],
            ["p_property_permutation", tsv.probability(explained.p_permutation)],
            ["p_property_permutation_method", method(property_model.P_PERMUTATION_METHOD)],
            ["lr_lack_of_fit", tsv.number(explained.lr_lack_of_fit)],
            ["df_lack_of_fit", explained.df_lack_of_fit],
            ["p_lack_of_fit", tsv.probability(explained.p_lack_of_fit)],
            ["p_lack_of_fit_method", method(property_model.P_LACK_OF_FIT_METHOD)],
            ["p_lack_of_fit_chisq", tsv.probability(explained.p_lack_of_fit_chisq)],
            ["share_explained", tsv.number(explained.share_explained)]]
