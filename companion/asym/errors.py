"""The one way a subcommand fails: a one-line message and an exit status."""


class AsymError(Exception):
    """Ends the command with `message` on standard error and exit `status`."""

    def __init__(self, message, status=2):
        super().__init__(message)
        self.status = status
