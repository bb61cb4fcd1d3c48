#pragma once

#include <complex>
#include <cstddef>

namespace ostra {

// Arithmetic of one port-pair elimination of a network connection, a block of frequencies at a
// time. Values are held split into real and imaginary parts so that each operation runs across
// frequencies in vector registers; every result is bit for bit what the complex operations of
// the join give one frequency at a time.
namespace network_join {

constexpr size_t block_size = 64;

// Values of one element at `block_size` consecutive frequencies.
struct Block {
    alignas(64) double re[block_size];
    alignas(64) double im[block_size];
};

// Values f0 to f0 + count - 1 of an element stored `stride` bytes apart from `data`; the rest of
// the block is zero.
void load(const char* data, ptrdiff_t stride, size_t f0, size_t count, Block& out);

// D = 1 / ((1 - S(l,k)) (1 - S(k,l)) - S(k,k) S(l,l)) with the standard complex product and
// quotient. Returns false when a value of D among the first `count` is not finite.
bool denominator(const Block& kk, const Block& ll, const Block& kl, const Block& lk, size_t count,
                 Block& d);

// The weights of open port i: A = S(k,k) S(i,l) + S(i,k) (1 - S(k,l)) and
// B = S(l,l) S(i,k) + S(i,l) (1 - S(l,k)), with plain products.
void port_weights(const Block& kk, const Block& ll, const Block& kl, const Block& lk,
                  const Block& il, const Block& ik, Block& a, Block& b);

// S'(i,j) = S(i,j) + D (S(l,j) A + S(k,j) B) with plain products; the first `count` values are
// written, interleaved, to `out`.
void updated_element(const Block& ij, const Block& d, const Block& lj, const Block& a,
                     const Block& kj, const Block& b, size_t count, std::complex<double>* out);

}  // namespace network_join

}  // namespace ostra
