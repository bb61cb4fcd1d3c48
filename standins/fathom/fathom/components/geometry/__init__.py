"""Geometry classes of the stand-in."""
