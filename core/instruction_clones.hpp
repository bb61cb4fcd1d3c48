#pragma once

// Marks a function whose loops the compiler vectorises: on x86-64 with GCC it is also built for
// AVX2 and for AVX-512 and the widest one the processor supports is chosen when the library is
// loaded, while the baseline build still runs on any x86-64 processor. Files holding such
// functions are built without floating-point contraction, so every version rounds each product
// and sum by itself and all give the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define OSTRA_INSTRUCTION_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define OSTRA_INSTRUCTION_CLONES
#endif
