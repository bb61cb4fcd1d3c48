#pragma once

// `PyParametricData`: the binding's rebuild data of a parametric object (component, technology,
// model, time stepper): the function's registered name, the keyword arguments it was called with
// and the random variables some of them follow. Each part is an owned Python reference or null
// (absent).

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <string>

#include "core/parametric_data.hpp"

namespace veltrane {

class PyParametricData : public ostra::ParametricData {
  public:
    // Takes new references to the three parts (each may be null).
    PyParametricData(PyObject* function, PyObject* kwargs, PyObject* random_variables);
    PyParametricData(const PyParametricData&) = delete;
    PyParametricData& operator=(const PyParametricData&) = delete;
    ~PyParametricData() override;

    // Empty text when the function is absent or not a str.
    std::string function_name() const override;
    std::shared_ptr<ostra::ParametricData> copy(bool deep, ostra::DeepCopyMemo& memo) override;
    bool equals(const std::shared_ptr<ostra::ParametricData>& other,
                ostra::ErrorHandler& error) override;
    bool write(std::ostream& out, ostra::VtzStream& stream, ostra::ErrorHandler& error) override;
    std::shared_ptr<ostra::ParametricData> read(ostra::VtzStream& stream,
                                                ostra::ErrorHandler& error) override;
    bool to_json(nlohmann::json& out, ostra::Store& store, ostra::ErrorHandler& error) override;
    std::shared_ptr<ostra::ParametricData> from_json(const nlohmann::json& value,
                                                     ostra::Store& store,
                                                     ostra::ErrorHandler& error) override;
    std::shared_ptr<ostra::ParametricData> read_legacy(ostra::Vtz6Stream& stream,
                                                       ostra::ErrorHandler& error) override;

    // Borrowed parts; null when absent.
    PyObject* function() const { return function_; }
    PyObject* kwargs() const { return kwargs_; }
    PyObject* random_variables() const { return random_variables_; }

    // Replace one part (a new reference is taken; null makes it absent).
    void set_function(PyObject* function);
    void set_kwargs(PyObject* kwargs);
    void set_random_variables(PyObject* random_variables);

  private:
    PyObject* function_ = nullptr;
    PyObject* kwargs_ = nullptr;
    PyObject* random_variables_ = nullptr;
};

// New parametric data of the three parts (new references are taken; each may be null).
std::shared_ptr<PyParametricData> make_py_parametric_data(PyObject* function, PyObject* kwargs,
                                                          PyObject* random_variables);

}  // namespace veltrane
