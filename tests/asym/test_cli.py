import re

from asym import __version__


def test_version_and_help(run_asym):
    version = run_asym("--version")
    assert version.returncode == 0
    assert version.stdout.strip() == f"asym {__version__}"
    assert re.fullmatch(r"\d+\.\d+\.\d+", __version__)
    help_text = run_asym("--help")
    assert help_text.returncode == 0 and "SUBCOMMAND" in help_text.stdout
