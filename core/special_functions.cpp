/*
 * Numerical approximations with no shared state. The Fresnel integrals use a truncated power
 * series for small arguments and an asymptotic form with auxiliary functions otherwise. The
 * inverse standard normal CDF uses rational approximations over a central range and two tail
 * ranges of the probability. Every polynomial is evaluated in nested (Horner) form, either through
 * the horner helper on fixed coefficient tables or written out inline.
 */
#include "core/special_functions.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace ostra {

namespace {

// c[0] + t (c[1] + t (c[2] + ...)), evaluated from the innermost term outwards.
template <std::size_t N>
double horner(const std::array<double, N>& c, double t) {
    // Starts from the highest-order coefficient. The loop condition i-- > 0 visits N-2 down to 0,
    // so with N = 3 it computes c[2], then c[1] + t c[2], then c[0] + t (c[1] + t c[2]).
    double r = c[N - 1];
    for (std::size_t i = N - 1; i-- > 0;) r = c[i] + t * r;
    return r;
}

// The first twelve terms of the power series of the two integrals in t = x^4.
constexpr std::array<double, 12> cos_series = {1.0,
                                               -0.24674011,
                                               0.02818550088,
                                               -0.001604883136,
                                               5.407413381e-5,
                                               -1.200097256e-6,
                                               1.884349912e-8,
                                               -2.202276925e-10,
                                               1.989685792e-12,
                                               -1.430918973e-14,
                                               8.384729705e-17,
                                               -4.079981449e-19};
// fresnel_integrals multiplies this series by x^3 and cos_series by x. Both results are therefore
// odd in x, as the integrals are.
constexpr std::array<double, 12> sin_series = {
    0.5235987756,    -0.09228058536,   0.007244784204,  -0.0003121169424,
    8.444272884e-6,  -1.56471445e-7,   2.108212193e-9,  -2.157430681e-11,
    1.733410209e-13, -1.122324479e-15, 5.980053239e-18, -2.667871363e-20};
// The auxiliary functions f and g of the asymptotic form, in d = 1 / x^2.
constexpr std::array<double, 12> f_series = {0.318309844, 9.34626e-08, -0.09676631,  0.000606222,
                                             0.325539361, 0.325206461, -7.450551455, 32.20380908,
                                             -78.8035274, 118.5343352, -102.4339798, 39.06207702};
constexpr std::array<double, 11> g_series = {0.101321519,  -4.07292e-05, -0.152068115, -0.046292605,
                                             1.622793598,  -5.199186089, 7.477942354,  -0.695291507,
                                             -15.10996796, 22.28401942,  -10.89968491};

}  // namespace

void fresnel_integrals(double x, double& sf, double& cf, double& s, double& c) {
    // a = pi x^2 / 2, the phase whose sine and cosine are returned and also used by the asymptotic
    // branch below.
    const double a = (1.5707963267948966 * x) * x;
    s = std::sin(a);
    c = std::cos(a);
    // For |x| up to 1.6 the series branch is used; larger arguments take the asymptotic branch.
    if (std::fabs(x) <= 1.6) {
        // Example: x = 1 gives t = 1, so cf is the sum of all twelve cos_series coefficients and
        // sf the sum of all sin_series coefficients.
        const double t = ((x * x) * x) * x;
        cf = x * horner(cos_series, t);
        sf = x * x * x * horner(sin_series, t);
        return;
    }
    // For large |x|, h = ±0.5 is the limit of both integrals as x tends to ±infinity. The terms in
    // f and g oscillate around it through s and c and shrink with u = 1/x. Both f and g carry the
    // factor u, so their sign follows x.
    const double u = 1 / x;
    const double d = u * u;
    const double h = std::copysign(0.5, x);
    const double f = u * horner(f_series, d);
    const double g = u * d * horner(g_series, d);
    // cf = h + f sin(a) - g cos(a) and sf = h - f cos(a) - g sin(a), reusing s and c from above.
    cf = h + f * s - g * c;
    sf = h - f * c - g * s;
}

// Probabilities outside the open interval (0, 1) return an infinity before any logarithm is taken.
// p = 0.5 gives q = 0 and so the result 0.
double inverse_normal_cdf(double p) {
    if (p <= 0) return -std::numeric_limits<double>::infinity();
    if (p >= 1) return std::numeric_limits<double>::infinity();
    const double q = p - 0.5;
    // The central range |q| <= 0.425 covers p from 0.075 to 0.925. There r = 0.425^2 - q^2 lies in
    // [0, 0.180625], and q * num / den is odd in q.
    if (std::fabs(q) <= 0.425) {
        const double r = 0.180625 - q * q;
        const double num = ((((((2.5090809287301226727e+3 * r + 3.3430575583588128105e+4) * r +
                                6.7265770927008700853e+4) *
                                   r +
                               4.5921953931549871457e+4) *
                                  r +
                              1.3731693765509461125e+4) *
                                 r +
                             1.9715909503065514427e+3) *
                                r +
                            1.3314166789178437745e+2) *
                               r +
                           3.3871328727963666080e0;
        const double den = ((((((5.2264952788528545610e+3 * r + 2.8729085735721942674e+4) * r +
                                3.9307895800092710610e+4) *
                                   r +
                               2.1213794301586595867e+4) *
                                  r +
                              5.3941960214247511077e+3) *
                                 r +
                             6.8718700749205790830e+2) *
                                r +
                            4.2313330701600911252e+1) *
                               r +
                           1.0;
        return q * num / den;
    }
    // Tails: r = sqrt(-ln(t)), where t is the smaller of p and 1 - p and is below 0.075 here. So r
    // is at least about 1.61, which the shift by 1.6 below brings near 0.
    double r = std::sqrt(-std::log(q < 0 ? p : 1 - p));
    double z;
    // r <= 5 means a tail probability of at least e^-25, about 1.4e-11. Smaller probabilities use
    // the second approximation, shifted by 5.
    if (r <= 5) {
        r -= 1.6;
        const double num = ((((((7.74545014278341407640e-4 * r + 2.27238449892691845833e-2) * r +
                                2.41780725177450611770e-1) *
                                   r +
                               1.27045825245236838258e0) *
                                  r +
                              3.64784832476320460504e0) *
                                 r +
                             5.76949722146069140550e0) *
                                r +
                            4.63033784615654529590e0) *
                               r +
                           1.42343711074968357734e0;
        const double den = ((((((1.05075007164441684324e-9 * r + 5.47593808499534494600e-4) * r +
                                1.51986665636164571966e-2) *
                                   r +
                               1.48103976427480074590e-1) *
                                  r +
                              6.89767334985100004550e-1) *
                                 r +
                             1.67638483018380384940e0) *
                                r +
                            2.05319162663775882187e0) *
                               r +
                           1.0;
        z = num / den;
    } else {
        r -= 5;
        const double num = ((((((2.01033439929228813265e-7 * r + 2.71155556874348757815e-5) * r +
                                1.24266094738807843860e-3) *
                                   r +
                               2.65321895265761230930e-2) *
                                  r +
                              2.96560571828504891230e-1) *
                                 r +
                             1.78482653991729133580e0) *
                                r +
                            5.46378491116411436990e0) *
                               r +
                           6.65790464350110377720e0;
        const double den = ((((((2.04426310338993978564e-15 * r + 1.42151175831644588870e-7) * r +
                                1.84631831751005468180e-5) *
                                   r +
                               7.86869131145613259100e-4) *
                                  r +
                              1.48753612908506148525e-2) *
                                 r +
                             1.36929880922735805310e-1) *
                                r +
                            5.99832206555887937690e-1) *
                               r +
                           1.0;
        z = num / den;
    }
    // The tail formulas give the magnitude of z; the sign comes from q. Example: p = 0.025 gives q
    // = -0.475 and r = sqrt(3.689) ≈ 1.921, so z ≈ 1.96 and the result is about -1.96.
    return q < 0 ? -z : z;
}

}  // namespace ostra
