"""Package configuration."""


class _Logging:
    """Logging configuration; only its level is kept."""

    def __init__(self):
        self.level = "WARNING"

    def __repr__(self):
        return f"Logging(level={self.level!r})"


logging = _Logging()
