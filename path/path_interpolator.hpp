#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "path/detail/path_core.hpp"

namespace ostra {

class Expression;

// Width or offset profile of a path section: a function of the section fraction u in [0, 1]
// giving a value (database units) and its derivative with respect to u.
class PathInterpolator {
public:
    enum Kind : int32_t { CONSTANT = 0, LINEAR = 1, SMOOTH = 2, PARAMETRIC = 3, SLICE = 4 };

    int32_t kind;
    // Least number of evaluation points a section sampling must use for this profile.
    uint32_t min_evals;

    virtual ~PathInterpolator() = default;
    // Deep copy: slices and parametric profiles never share their base or Expression.
    virtual std::shared_ptr<PathInterpolator> copy() const = 0;
    virtual void scale(double factor) = 0;
    // Adds distance; with clamp a non-zero value never crosses zero (it stops at 0).
    virtual void shift(double distance, bool clamp) = 0;
    // True when the profile is constant; value then receives it.
    virtual bool is_constant(double& value) const = 0;
    virtual void evaluate(double u, double& value, double& derivative,
                          ErrorHandler& error) const = 0;
    virtual std::string to_string() const = 0;

protected:
    PathInterpolator(int32_t kind_, uint32_t min_evals_) : kind(kind_), min_evals(min_evals_) {}
};

class ConstantPathInterpolator : public PathInterpolator {
public:
    double value;

    explicit ConstantPathInterpolator(int64_t value_)
        : PathInterpolator(CONSTANT, 1), value(double(value_)) {}
    // Keeps a non-integral value (as left by scaling); used by copies.
    explicit ConstantPathInterpolator(double value_)
        : PathInterpolator(CONSTANT, 1), value(value_) {}

    std::shared_ptr<PathInterpolator> copy() const override;
    void scale(double factor) override { value *= factor; }
    void shift(double distance, bool clamp) override;
    bool is_constant(double& out) const override {
        out = value;
        return true;
    }
    void evaluate(double u, double& out, double& derivative, ErrorHandler& error) const override;
    std::string to_string() const override;
};

// Linear (kind 1) and smooth (kind 2, cubic ease with zero end slopes) profiles from a to b.
class TwoValuePathInterpolator : public PathInterpolator {
public:
    double a;
    double b;

    std::shared_ptr<PathInterpolator> copy() const override;
    void scale(double factor) override {
        a *= factor;
        b *= factor;
    }
    void shift(double distance, bool clamp) override;
    bool is_constant(double& value) const override;

protected:
    TwoValuePathInterpolator(int32_t kind_, uint32_t min_evals_, double a_, double b_)
        : PathInterpolator(kind_, min_evals_), a(a_), b(b_) {}
};

class LinearPathInterpolator : public TwoValuePathInterpolator {
public:
    LinearPathInterpolator(double a_, double b_) : TwoValuePathInterpolator(LINEAR, 2, a_, b_) {}
    void evaluate(double u, double& value, double& derivative,
                  ErrorHandler& error) const override;
    std::string to_string() const override;
};

class SmoothPathInterpolator : public TwoValuePathInterpolator {
public:
    SmoothPathInterpolator(double a_, double b_) : TwoValuePathInterpolator(SMOOTH, 5, a_, b_) {}
    void evaluate(double u, double& value, double& derivative,
                  ErrorHandler& error) const override;
    std::string to_string() const override;
};

// Profile given by an Expression of one parameter (micrometres) whose last two entries are the
// value and its derivative; scaling and offset apply in database units.
class ParametricPathInterpolator : public PathInterpolator {
public:
    std::unique_ptr<Expression> expression;
    double scaling;
    double offset;
    bool valid;

    ParametricPathInterpolator(const Expression& expression_, double scaling_, double offset_);
    ~ParametricPathInterpolator() override;

    std::shared_ptr<PathInterpolator> copy() const override;
    void scale(double factor) override {
        scaling *= factor;
        offset *= factor;
    }
    void shift(double distance, bool) override { offset += distance; }
    bool is_constant(double&) const override { return false; }
    void evaluate(double u, double& value, double& derivative,
                  ErrorHandler& error) const override;
    std::string to_string() const override;
    // Equal expressions, scalings and offsets.
    bool equals(const ParametricPathInterpolator& other) const;

private:
    const double* value_ptr = nullptr;
    const double* derivative_ptr = nullptr;
};

// Another profile restricted to [a, b] of its parameter.
class SlicePathInterpolator : public PathInterpolator {
public:
    std::shared_ptr<PathInterpolator> base;
    double a;
    double b;

    SlicePathInterpolator(std::shared_ptr<PathInterpolator> base_, double a_, double b_);

    std::shared_ptr<PathInterpolator> copy() const override;
    void scale(double factor) override { base->scale(factor); }
    void shift(double distance, bool clamp) override { base->shift(distance, clamp); }
    bool is_constant(double& value) const override { return base->is_constant(value); }
    void evaluate(double u, double& value, double& derivative,
                  ErrorHandler& error) const override;
    std::string to_string() const override;
};

// Deepest nesting of slice profiles that the record and JSON readers accept.
inline constexpr uint32_t max_slice_depth = 64;

// A new slice over a copy of base (the slice never shares its base). Null when base is null.
std::shared_ptr<PathInterpolator> make_slice_path_interpolator(
    const std::shared_ptr<PathInterpolator>& base, double a, double b);

std::shared_ptr<PathInterpolator> make_parametric_path_interpolator(const Expression& expression,
                                                                    double scaling = 1.0,
                                                                    double offset = 0.0);

// Parameter equality of two profiles (values within 1e-16, equal expressions, equal bases).
bool interpolators_equal(const PathInterpolator& a, const PathInterpolator& b);

}  // namespace ostra
