"""Component classes of the stand-in."""
