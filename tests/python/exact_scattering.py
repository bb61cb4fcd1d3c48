"""Scattering matrices in exact rational arithmetic: the oracle of the conversions and of the
Touchstone reader at reference impedances far apart, where doubles cannot stand in for it."""

from decimal import Decimal, localcontext
from fractions import Fraction

import numpy as np


def exact(value):
    """A number as an exact pair (real, imaginary) of fractions."""
    value = complex(value)
    return Fraction(value.real), Fraction(value.imag)


def exact_matrix(values):
    return [[exact(v) for v in row] for row in values]


def _multiply(a, b):
    return a[0] * b[0] - a[1] * b[1], a[0] * b[1] + a[1] * b[0]


def _divide(a, b):
    norm = b[0] * b[0] + b[1] * b[1]
    return (a[0] * b[0] + a[1] * b[1]) / norm, (a[1] * b[0] - a[0] * b[1]) / norm


def right_divide(n, d):
    """N D^-1 of square matrices of exact pairs, by Gauss-Jordan elimination on D^T X = N^T."""
    size = len(d)
    rows = [[d[j][i] for j in range(size)] + [n[j][i] for j in range(size)] for i in range(size)]
    for col in range(size):
        pivot = next(r for r in range(col, size) if rows[r][col] != (0, 0))
        rows[col], rows[pivot] = rows[pivot], rows[col]
        head = rows[col][col]
        rows[col] = [_divide(v, head) for v in rows[col]]
        for r in range(size):
            factor = rows[r][col]
            if r != col and factor != (0, 0):
                rows[r] = [
                    (v[0] - p[0], v[1] - p[1])
                    for v, p in zip(rows[r], (_multiply(factor, w) for w in rows[col]))
                ]
    return [[rows[j][size + i] for j in range(size)] for i in range(size)]


def similar(m, weights):
    """The complex array of m_ij sqrt(w_i / w_j) for exact pairs m and positive fractions w, each
    entry rounded once to doubles."""
    size = len(m)
    out = np.zeros((size, size), complex)
    with localcontext() as context:
        context.prec = 40
        context.Emin, context.Emax = -10**6, 10**6

        def decimal(q):
            return Decimal(q.numerator) / Decimal(q.denominator)

        for i in range(size):
            for j in range(size):
                scale = decimal(weights[i] / weights[j]).sqrt()
                out[i, j] = complex(float(decimal(m[i][j][0]) * scale),
                                    float(decimal(m[i][j][1]) * scale))
    return out


def renormalised(s, impedances, targets):
    """S at real reference impedances `impedances` renormalised to real `targets` (per port).
    The waves at z are a = (V + z I) / (2 sqrt z), b = (V - z I) / (2 sqrt z), so with rho = t / z
    the waves at t give S' = C (A - rho B)(A + rho B)^-1 C^-1 for A = I + S, B = I - S and
    C = diag(sqrt(z / t))."""
    size = len(s)
    z = [Fraction(v) for v in impedances]
    t = [Fraction(v) for v in targets]
    m = exact_matrix(s)
    n_rows, d_rows = [], []
    for k in range(size):
        rho = t[k] / z[k]
        a = [(Fraction(k == j) + m[k][j][0], m[k][j][1]) for j in range(size)]
        b = [(Fraction(k == j) - m[k][j][0], -m[k][j][1]) for j in range(size)]
        n_rows.append([(x[0] - rho * y[0], x[1] - rho * y[1]) for x, y in zip(a, b)])
        d_rows.append([(x[0] + rho * y[0], x[1] + rho * y[1]) for x, y in zip(a, b)])
    return similar(right_divide(n_rows, d_rows), [zk / tk for zk, tk in zip(z, t)])


def terminal_scattering(m, impedances, admittance=False):
    """S of a Z matrix, or of a Y matrix when `admittance`, at real reference impedances per
    terminal: F^-1 (Z - Zr)(Z + Zr)^-1 F or F^-1 (I - Zr Y)(I + Zr Y)^-1 F, F = diag(sqrt(zr))."""
    size = len(m)
    zr = [Fraction(v) for v in impedances]
    m = exact_matrix(m)
    n_rows, d_rows = [], []
    for k in range(size):
        for rows, sign in ((n_rows, -1), (d_rows, 1)):
            if admittance:  # I -+ Zr Y
                rows.append([(Fraction(k == j) + sign * zr[k] * v[0], sign * zr[k] * v[1])
                             for j, v in enumerate(m[k])])
            else:  # Z -+ Zr
                rows.append([(v[0] + sign * zr[k] * (k == j), v[1]) for j, v in enumerate(m[k])])
    return similar(right_divide(n_rows, d_rows), [1 / v for v in zr])
