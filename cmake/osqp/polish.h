#ifndef POLISH_H
#define POLISH_H

#include "osqp.h"

/* Solution polishing is never switched on by veltrane; see polish.c. */
OSQPInt polish(OSQPSolver* solver);

#endif
