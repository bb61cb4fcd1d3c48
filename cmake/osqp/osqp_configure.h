#ifndef OSQP_CONFIGURE_H
#define OSQP_CONFIGURE_H

/* Build options of the OSQP solver as veltrane compiles it: the built-in algebra with the QDLDL
   direct solver, 64-bit integers and doubles. Printing, profiling, interrupt (SIGINT) handling,
   derivatives and code generation stay off, so the solver prints nothing and never installs a
   signal handler of its own. */
#define OSQP_ALGEBRA_BUILTIN
#define OSQP_USE_LONG
#define OSQP_VERSION "1.0.5"

#endif
