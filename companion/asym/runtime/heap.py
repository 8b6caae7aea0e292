"""Keeping freed memory in the process for the next allocation of its size.

The C library hands blocks of a few hundred kilobytes straight back to the
system when they are freed; raising its thresholds keeps them for reuse. It
changes the whole process, so the command that wants it calls it, once.
"""

import ctypes

# mallopt parameters of the GNU C library.
M_TRIM_THRESHOLD = -1
M_MMAP_THRESHOLD = -3
# The largest mapping threshold the library accepts on 64-bit systems.
MMAP_THRESHOLD = 32 << 20
TRIM_THRESHOLD = 64 << 20


def keep_freed_memory() -> None:
    """Raises the thresholds where the C library has mallopt; elsewhere does nothing."""
    try:
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):
        return
    mallopt.argtypes = (ctypes.c_int, ctypes.c_int)
    mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD)
    mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD)
