/* The solver calls polish() only when the polishing setting is on. veltrane keeps the default
   (off), and the solver's code-generation sources it is built from carry no polishing step, so
   this one reports polishing as not performed. */
#include "polish.h"

OSQPInt polish(OSQPSolver* solver) {
    (void)solver;
    return -1;
}
