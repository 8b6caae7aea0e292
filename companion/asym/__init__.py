"""asym: the companion command of Tessivar and Molbrint.

It takes users from their alignments to a correct pairs file for Tessivar,
and from the two programs' reports to tables, uncertainty and figures.
"""

__version__ = "1.1.0"
