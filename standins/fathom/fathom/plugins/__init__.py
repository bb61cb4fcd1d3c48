"""Plug-ins of the stand-in."""
