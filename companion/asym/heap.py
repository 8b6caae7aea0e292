"""Keeping freed memory in the process for the next batch.

A batch of genes goes through arrays and byte strings of a few hundred
kilobytes. The C library hands blocks that large straight back to the
system when they are freed, so every batch would fault the same pages in
again: measured on 20,000 genes, that doubled the time of the column filter.
Raising the library's thresholds keeps those blocks for reuse.
"""

import ctypes

# mallopt parameters of the GNU C library.
M_TRIM_THRESHOLD = -1
M_MMAP_THRESHOLD = -3
# The largest mapping threshold the library accepts on 64-bit systems.
MMAP_THRESHOLD = 32 << 20
TRIM_THRESHOLD = 64 << 20


def keep_freed_memory():
    """Raises the thresholds where the C library has mallopt; elsewhere does nothing."""
    try:
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):
        return
    mallopt.argtypes = (ctypes.c_int, ctypes.c_int)
    mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD)
    mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD)
