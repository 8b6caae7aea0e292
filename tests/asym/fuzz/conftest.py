"""Hypothesis profiles of the fuzz tests: `short` (the default, part of the
ordinary test run: a few examples per reader, the same ones every run) and
`long` (tools/fuzz.sh: many random examples, ASYM_FUZZ_EXAMPLES per run).
Neither keeps a database in the tree."""

import os
import sys

from hypothesis import HealthCheck, settings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

UNHEALTHY = [HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much,
             HealthCheck.function_scoped_fixture]
settings.register_profile("short", max_examples=6, deadline=None, database=None,
                          derandomize=True, suppress_health_check=UNHEALTHY)
settings.register_profile("long", max_examples=int(os.environ.get("ASYM_FUZZ_EXAMPLES", "200")),
                          deadline=None, database=None, suppress_health_check=UNHEALTHY)
settings.load_profile(os.environ.get("ASYM_FUZZ_PROFILE", "short"))
