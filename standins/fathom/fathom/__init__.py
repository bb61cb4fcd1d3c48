"""Stand-in for the simulation package: record classes only, no simulation."""
