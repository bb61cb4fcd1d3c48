// The module function `pole_residue_fit`.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "circuit/pole_residue_matrix.hpp"
#include "circuit/pole_residue_numerics.hpp"
#include "circuit/s_matrix.hpp"
#include "core/interrupt.hpp"
#include "python/converters.hpp"
#include "python/interrupt_guard.hpp"
#include "python/pole_residue_matrix_object.hpp"
#include "python/py_ref.hpp"
#include "python/smatrix_object.hpp"
#include "python/status.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// Marks that no model has been kept yet. best_error starts here, so the first successful fit in
// the pole-count search always beats it.
constexpr double largest = std::numeric_limits<double>::max();
// These two margins and the iteration count are passed unchanged to enforce_passivity after a fit
// whenever passive is set. The Python enforce_passivity method passes the same two margins, and 20
// is also its default iteration count.
constexpr double constant_margin = 1e-6;
constexpr double sample_margin = 1e-4;
constexpr uint64_t enforcement_iterations = 20;

using Delays = std::map<std::pair<std::string, std::string>, double>;

// Used for both type rejections in parse_fit_delays: a string other than "auto", and an object
// that does not convert to a float.
const char delays_type_message[] =
    "Argument 'delays' must be a mapping of port tuples to values, a single number, or 'auto'.";

// Fills delays from one of three forms. "auto" asks the core to estimate them from the data, and a
// dict is read by parse_delay_dict. Anything else must convert to a finite, non-negative float,
// which is then given to every element key of the S matrix.
bool parse_fit_delays(PyObject* object, const ostra::SMatrix& s_matrix, Delays& delays) {
    if (PyUnicode_Check(object)) {
        // Any string other than exactly "auto" is a TypeError rather than a ValueError, with the
        // same message as a wrong type.
        if (PyUnicode_CompareWithASCIIString(object, "auto") != 0) {
            PyErr_SetString(PyExc_TypeError, delays_type_message);
            return false;
        }
        return call_core([&] { s_matrix.estimate_lossless_delays(delays); });
    }
    if (PyDict_Check(object)) return parse_delay_dict(object, delays);
    // PyFloat_AsDouble also accepts ints and objects with __float__. Its own error is replaced by
    // the TypeError below, so the message lists every accepted form.
    const double delay = PyFloat_AsDouble(object);
    if (delay == -1.0 && PyErr_Occurred()) {
        PyErr_SetString(PyExc_TypeError, delays_type_message);
        return false;
    }
    if (!std::isfinite(delay)) {
        PyErr_SetString(PyExc_ValueError, "Delays must be finite.");
        return false;
    }
    if (delay < 0) {
        PyErr_SetString(PyExc_ValueError, "Delays cannot be negative.");
        return false;
    }
    // Example: delays=2e-12 with elements (P0, P0) and (P0, P1) maps both keys to 2e-12. delays=0
    // leaves the map empty rather than storing zeros.
    if (delay > 0)
        for (const auto& [key, values] : s_matrix.elements) delays[key] = delay;
    return true;
}

// Starting poles from the user's: reflected onto the stable half plane when `stable`, completed
// with conjugates when `real`, walked from the last to the first.
std::vector<ostra::Complex> starting_poles_from(std::vector<ostra::Complex> given, bool real,
                                                bool stable, bool& reflected,
                                                bool& conjugate_added) {
    // Applies the same reflection that p receives below, so a partner is matched on its reflected
    // value. With stable, 1+2i and 1-2i become -1+2i and -1-2i and still pair up.
    auto treated = [stable](ostra::Complex p) {
        return stable ? ostra::Complex(-std::fabs(p.real()), p.imag()) : p;
    };
    std::vector<ostra::Complex> result;
    // i-- > 0 tests before decrementing, so the unsigned index never wraps, even when given is
    // empty. Example with real: [a+bi, a-bi, c] with c real pushes c, then a-bi, whose partner at
    // index 0 is skipped by --i, then conj(a-bi). The result is [c, a-bi, a+bi].
    for (size_t i = given.size(); i-- > 0;) {
        ostra::Complex p = given[i];
        if (stable && p.real() > 0) {
            p = ostra::Complex(-p.real(), p.imag());
            reflected = true;
        }
        result.push_back(p);
        // Without real, or for a pole on the real axis, no partner is sought or added.
        if (!real || p.imag() == 0) continue;
        bool found = false;
        // Only indices below i, the poles not yet walked, are searched, and a match needs exact
        // equality of both parts. The partner is swapped into slot i-1 and --i steps over it,
        // because its conjugate is pushed here instead.
        for (size_t j = 0; j < i; ++j) {
            const ostra::Complex candidate = treated(given[j]);
            if (candidate.real() == p.real() && candidate.imag() == -p.imag()) {
                std::swap(given[j], given[i - 1]);
                --i;
                found = true;
                break;
            }
        }
        // The conjugate is pushed whether or not a partner was found; found only decides the
        // warning. given is a by-value copy, so the swaps never reach the caller.
        if (!found) conjugate_added = true;
        result.push_back(std::conj(p));
    }
    return result;
}

// Settings shared by every fit and enforcement in one pole_residue_fit call, built once after all
// arguments are checked.
struct FitOptions {
    bool real, feedthrough, stable, passive;
    uint64_t max_iterations, max_stale_iterations;
    // The tolerance handed to the core fit. It is zero when passive, as set where the options are
    // built.
    double tolerance;
};

// One fit into `model`; its RMS error after enforcement when `passive`. False with a Python
// exception set.
bool fit_once(const FitOptions& options, const ostra::SMatrix& s_matrix,
              const std::vector<ostra::Complex>& poles, const Delays& delays,
              ostra::PoleResidueMatrix& model, double& rms) {
    // A failure can come out of call_core itself or be recorded in error. status_to_python_error
    // turns a recorded error into a Python exception and returns true in that case.
    ostra::ErrorHandler error;
    if (!call_core([&] {
            rms = ostra::fit_pole_residue(options.real, options.feedthrough, options.stable,
                                          s_matrix, poles, options.max_iterations,
                                          options.max_stale_iterations, delays, model, error,
                                          options.tolerance);
        }))
        return false;
    return !status_to_python_error(error);
}

// Enforces passivity on model in place, then recomputes rms against the data. Enforcement changes
// the model, so the error from the fit no longer describes it.
bool enforce(const FitOptions& options, const ostra::SMatrix& s_matrix,
             ostra::PoleResidueMatrix& model, double& rms) {
    return call_core([&] {
        model.enforce_passivity(options.real, options.feedthrough, s_matrix.frequencies,
                                enforcement_iterations, constant_margin, sample_margin);
        rms = model.get_rms_error(s_matrix);
    });
}

// False with a ValueError when a frequency or an element value is not finite: the fit would
// otherwise return a model of nothing with a plausible error.
bool check_finite_data(const ostra::SMatrix& s_matrix) {
    for (double f : s_matrix.frequencies) {
        if (!std::isfinite(f)) {
            PyErr_SetString(PyExc_ValueError, "The frequencies of 's_matrix' must be finite.");
            return false;
        }
    }
    for (const auto& [key, values] : s_matrix.elements) {
        for (const ostra::Complex& v : values) {
            if (!std::isfinite(v.real()) || !std::isfinite(v.imag())) {
                PyErr_Format(PyExc_ValueError,
                             "The values of 's_matrix' must be finite (element ('%s', '%s')).",
                             key.first.c_str(), key.second.c_str());
                return false;
            }
        }
    }
    return true;
}

// True means carry on. Under silence no warning is issued. Otherwise the result is false only when
// PyErr_WarnEx fails, for example when a warning filter turns the RuntimeWarning into an
// exception, which is then left set.
bool warn(bool silence, const char* message) {
    return silence || PyErr_WarnEx(PyExc_RuntimeWarning, message, 1) == 0;
}

}  // namespace

// Checks every argument first, then runs either one fit from the user's poles or a search over
// pole counts. Returns the tuple (model, rms error).
PyObject* pole_residue_fit_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"s_matrix",           "initial_poles", "min_poles",
                                     "max_poles",          "loss_factor",   "rms_error_tolerance",
                                     "max_iterations",     "max_stale_iterations",
                                     "real",               "passive",       "feedthrough",
                                     "delays",             "stable",        "silence_warnings",
                                     nullptr};
    PyObject* s_matrix_object = nullptr;
    PyObject* initial_poles_object = nullptr;
    // These defaults match the signature in pole_residue_fit_doc. The p format converts any object
    // to a boolean by its truth value.
    long min_poles = 0, max_poles = 30, max_iterations = 100, max_stale_iterations = 3;
    double loss_factor = 1e-3, rms_error_tolerance = 1e-4;
    int real = 0, passive = 1, feedthrough = 0, stable = 1, silence = 0;
    PyObject* delays_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OllddllpppOpp:pole_residue_fit",
                                     const_cast<char**>(keywords), &s_matrix_object,
                                     &initial_poles_object, &min_poles, &max_poles, &loss_factor,
                                     &rms_error_tolerance, &max_iterations,
                                     &max_stale_iterations, &real, &passive, &feedthrough,
                                     &delays_object, &stable, &silence))
        return nullptr;
    // PyObject_TypeCheck also accepts subclasses of the SMatrix type.
    if (!PyObject_TypeCheck(s_matrix_object, &smatrix_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 's_matrix' must be an SMatrix instance.");
        return nullptr;
    }
    std::shared_ptr<ostra::SMatrix> s_matrix = smatrix_from_python(s_matrix_object);
    if (!s_matrix || !check_finite_data(*s_matrix)) return nullptr;
    std::vector<ostra::Complex> given;
    if (initial_poles_object) {
        // parse_complex_sequence reports failure only through the Python error indicator, hence
        // the PyErr_Occurred check.
        given = parse_complex_sequence(initial_poles_object, "initial_poles", true);
        if (PyErr_Occurred()) return nullptr;
        for (const ostra::Complex& p : given) {
            if (!std::isfinite(p.real()) || !std::isfinite(p.imag())) {
                PyErr_SetString(PyExc_ValueError, "Argument 'initial_poles' must be finite.");
                return nullptr;
            }
        }
    }
    // Checked before the casts to uint64_t below, where a negative long would wrap to a huge
    // count.
    if (min_poles < 0 || max_poles < 0 || max_iterations < 0 || max_stale_iterations < 0) {
        PyErr_SetString(PyExc_ValueError,
                        "Arguments 'min_poles', 'max_poles', 'max_iterations', and "
                        "'max_stale_iterations' cannot be negative.");
        return nullptr;
    }
    // A tolerance that is not finite would skip the fit or let the search pass unnoticed.
    if (!std::isfinite(rms_error_tolerance)) {
        PyErr_SetString(PyExc_ValueError, "Argument 'rms_error_tolerance' must be finite.");
        return nullptr;
    }
    if (!std::isfinite(loss_factor)) {
        PyErr_SetString(PyExc_ValueError, "Argument 'loss_factor' must be finite.");
        return nullptr;
    }
    // Without the argument, delays stays empty and no element is delayed.
    Delays delays;
    if (delays_object && !parse_fit_delays(delays_object, *s_matrix, delays)) return nullptr;

    // When passive, the core fit gets a zero tolerance. The user's tolerance then applies only in
    // the pole-count loop and the final warning, to errors measured after enforcement.
    const FitOptions options{real != 0,
                             feedthrough != 0,
                             stable != 0,
                             passive != 0,
                             static_cast<uint64_t>(max_iterations),
                             static_cast<uint64_t>(max_stale_iterations),
                             passive ? 0.0 : rms_error_tolerance};
    // Shared so the result can be passed to pole_residue_matrix_to_python at the end. The
    // given-poles branch fits straight into it, and the search moves each kept trial into it.
    auto best = std::make_shared<ostra::PoleResidueMatrix>();
    double best_error = largest;
    // Fits until done; false with a Python exception set. Ctrl-C stops it between and within
    // the fits.
    auto fit = [&]() -> bool {
        // With initial poles, min_poles and max_poles are ignored. There is one fit, then
        // enforcement when passive, whatever the resulting error.
        if (!given.empty()) {
            bool reflected = false, conjugate_added = false;
            const std::vector<ostra::Complex> poles =
                starting_poles_from(given, options.real, options.stable, reflected,
                                    conjugate_added);
            if (reflected &&
                !warn(silence,
                      "Initial poles with positive real part are anti-causal in the 's = -i h f' "
                      "convention (see 'PoleResidueMatrix') and were reflected onto the stable "
                      "half-plane. If they come from the 'exp(+i omega t)' convention, negate the "
                      "poles and conjugate the S matrix data."))
                return false;
            if (conjugate_added &&
                !warn(silence,
                      "If 'real=True', 'initial_poles' must come in conjugate pairs. Adding "
                      "conjugates of provided ones."))
                return false;
            if (!fit_once(options, *s_matrix, poles, delays, *best, best_error)) return false;
            if (options.passive && !enforce(options, *s_matrix, *best, best_error)) return false;
        } else {
            // Checked only in the search branch, so with initial poles an inverted range is not an
            // error.
            if (min_poles > max_poles) {
                PyErr_SetString(PyExc_TypeError, "'min_poles' cannot be greater than 'max_poles'.");
                return false;
            }
            const size_t q = s_matrix->frequencies.size();
            if (q < 2) {
                PyErr_SetString(PyExc_ValueError, "At least 2 frequencies are required.");
                return false;
            }
            // Example: max_poles=30 with a limit of 12 issues a warning and lowers max_poles to
            // 12. A min_poles above 12 is pulled down to 12 as well, so at least one count is
            // still tried.
            const uint64_t limit = ostra::max_pole_count(options.real, options.feedthrough, q);
            if (static_cast<uint64_t>(max_poles) > limit) {
                if (!silence &&
                    PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                                     "'max_poles' can be at most %zu due to the number of "
                                     "frequencies (%zu).",
                                     static_cast<size_t>(limit), q) < 0)
                    return false;
                max_poles = static_cast<long>(limit);
                if (min_poles > max_poles) min_poles = max_poles;
            }
            // Tries pole counts min_poles, min_poles+1 and so on; the loop ends through the break
            // at its bottom. Checking interrupt_pending at the top of each count lets Ctrl-C stop
            // the search between fits.
            for (long n = min_poles; rms_error_tolerance < largest; ++n) {
                if (ostra::interrupt_pending()) return false;
                // initial_poles fills this vector of n poles in place. With real, n % 2 is passed
                // as its fifth argument; otherwise 0 is passed.
                std::vector<ostra::Complex> poles(static_cast<size_t>(n));
                if (!call_core([&] {
                        ostra::initial_poles(loss_factor, options.real, s_matrix->frequencies,
                                             options.real,
                                             options.real ? static_cast<uint64_t>(n % 2) : 0,
                                             poles);
                    }))
                    return false;
                ostra::PoleResidueMatrix trial;
                double error = 0;
                if (!fit_once(options, *s_matrix, poles, delays, trial, error)) return false;
                // A trial is kept only if it beats the best error so far. When passive, its error
                // is first recomputed after enforcement. Once a model has been kept, a later trial
                // must also pass is_passive. The first kept model skips that check, so a result
                // exists even when enforcement never reaches passivity.
                bool keep = error < best_error;
                if (keep && options.passive) {
                    if (!enforce(options, *s_matrix, trial, error)) return false;
                    bool passive_now = true;
                    if (best_error < largest &&
                        !call_core([&] { passive_now = trial.is_passive(); }))
                        return false;
                    keep = passive_now && error < best_error;
                }
                if (keep) {
                    *best = std::move(trial);
                    best_error = error;
                }
                // Stops at max_poles, or once the best error is within tolerance. The !(best_error
                // > tolerance) form also stops on a NaN error. Example: with tolerance 1e-4 and a
                // best error of 3e-5 at n=8, the loop ends at n=8.
                if (n >= max_poles || !(best_error > rms_error_tolerance)) break;
            }
        }
        return true;
    };
    // finish() comes first in the test below, so it runs even when fit failed. If it returns true,
    // nullptr is returned, just as for a failed fit.
    InterruptGuard interrupt;
    const bool fitted = fit();
    if (interrupt.finish() || !fitted) return nullptr;

    // The fitted model names the fitted matrix's ports, so that its evaluations write and
    // convert like the data they were fitted to.
    best->ports = s_matrix->ports;
    best->ports3d = s_matrix->ports_3d;

    // This check only feeds a warning, so it is skipped under silence.
    if (options.passive && !silence) {
        bool passive_now = true;
        if (!call_core([&] { passive_now = best->is_passive(); })) return nullptr;
        if (!passive_now && !warn(false, "Passivity enforcement failed: result is not passive."))
            return nullptr;
    }
    // The error becomes a Python float first because the %S warning format needs an object. The
    // same object then goes into the returned tuple.
    PyRef error_value(PyFloat_FromDouble(best_error));
    if (!error_value) return nullptr;
    if (best_error > rms_error_tolerance && !silence &&
        PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "Desired RMS error tolerance not reached: %S.",
                         error_value.get()) < 0)
        return nullptr;
    PyRef model(pole_residue_matrix_to_python(best));
    if (!model) return nullptr;
    // PyTuple_Pack takes its own references, so the PyRefs release theirs on return.
    return PyTuple_Pack(2, model.get(), error_value.get());
}

// The signature line followed by "--" lets Python read the function's text signature from this
// docstring.
extern const char pole_residue_fit_doc[] =
    "pole_residue_fit(s_matrix, initial_poles=(), min_poles=0, max_poles=30, loss_factor=1e-3, "
    "rms_error_tolerance=1e-4, max_iterations=100, max_stale_iterations=3, real=False, "
    "passive=True, feedthrough=False, delays=0, stable=True, silence_warnings=False)\n--\n\n"
    "Fit S matrix elements with rational functions sharing a set of poles.\n\n"
    "Args:\n"
    "    s_matrix: S matrix to be fitted.\n"
    "    initial_poles: Sequence of complex poles used as initial guess, in the s = -i h f\n"
    "      convention.\n"
    "    min_poles: Minimal number of poles to try (no effect with initial poles).\n"
    "    max_poles: Maximal number of poles to try (no effect with initial poles).\n"
    "    loss_factor: Ratio between real and imaginary parts of complex initial pole guesses.\n"
    "    rms_error_tolerance: RMS error level to break the fitting loop.\n"
    "    max_iterations: Maximal number of fitting iterations.\n"
    "    max_stale_iterations: Maximal number of iterations without error progress.\n"
    "    real: Whether the poles come in conjugate pairs (real-valued, non-baseband system).\n"
    "    passive: Whether to attempt to enforce passivity.\n"
    "    feedthrough: Whether to include a constant (feedthrough) term.\n"
    "    delays: 'auto', a mapping from (input, output) to delays in seconds, or one number for\n"
    "      all elements.\n"
    "    stable: Keep poles in the stable half-plane (initial poles with positive real part are\n"
    "      reflected, with a warning).\n"
    "    silence_warnings: Suppress every warning of this function.\n\n"
    "Returns:\n"
    "    tuple[PoleResidueMatrix, float]: The resulting model and its RMS error.\n\n"
    "Without initial poles the initial guess is evenly spaced over the provided frequencies,\n"
    "logarithmically over their magnitudes when 'real' is true and linearly otherwise.\n"
    "The fit uses the physics time convention exp(-i 2 pi f t) shared by Veltrane and Fathom:\n"
    "models are evaluated at s = -i h f, so causal responses have poles with negative real part,\n"
    "and data sampled in the engineering exp(+i omega t) convention must be conjugated (and\n"
    "known poles negated) before fitting. With 'stable' false the signs of the real parts of\n"
    "initial poles are respected (an option for troubleshooting).\n\n"
    "Note:\n"
    "    Explicit delays can reduce the number of poles needed, while delays that are too large\n"
    "    make a good stable fit difficult. The fitted model names the ports of the S matrix.";

}  // namespace veltrane
