#pragma once

// `PyLumpedModel`: the core lumped model whose stamp comes from a Python `LumpedModel`
// instance's `start_mna`; the port-map conversions the lumped-model bindings share.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <string>
#include <vector>

#include "circuit/lumped_model.hpp"

namespace veltrane {

extern PyTypeObject lumped_model_type;         // lumped_model_object.cpp
extern PyTypeObject lumped_model_runner_type;  // lumped_model_object.cpp

// Owns its Python object as `PyModel` does; the `LumpedModel` type's garbage-collector support
// (inherited from `Model`) breaks the pair once nothing else holds the core model.
class PyLumpedModel : public ostra::LumpedModel {
  public:
    explicit PyLumpedModel(PyObject* object);
    ~PyLumpedModel() override;

    std::string to_string(bool) const override { return "Abstract lumped model"; }
    // The class name less a trailing "LumpedModel" (when longer than that).
    std::string display_name() const override;
    std::shared_ptr<ostra::Model> copy(bool deep, ostra::DeepCopyMemo& memo) override;
    std::shared_ptr<ostra::TimeStepper> default_time_stepper() override;
    bool equals(const std::shared_ptr<ostra::Model>& other, ostra::ErrorHandler& error) override;
    bool write_payload(std::ostream& out, ostra::VtzStream& stream,
                       ostra::ErrorHandler& error) override;
    std::shared_ptr<ostra::Model> read_payload(ostra::VtzStream& stream,
                                               ostra::ErrorHandler& error) override;
    bool write_json_fields(nlohmann::json& out, ostra::Store& store,
                           ostra::ErrorHandler& error) override;
    std::shared_ptr<ostra::Model> read_json_fields(const nlohmann::json& value, ostra::Store& store,
                                                   ostra::ErrorHandler& error) override;
    // Calls `start_mna` and waits for its stamp; null with the reason in `error`, or throws
    // PythonExceptionPending when a Python exception is the reason.
    std::shared_ptr<ostra::MNAMatrix> mna_matrix(const std::shared_ptr<ostra::Component>& component,
                                                 const std::vector<double>& frequencies,
                                                 bool show_progress, PyObject* kwargs,
                                                 ostra::ErrorHandler& error) override;

  private:
    // mna_matrix's work: null with a Python error (or the reason in `error`) on failure.
    std::shared_ptr<ostra::MNAMatrix> start_mna_and_wait(
        const std::shared_ptr<ostra::Component>& component, const std::vector<double>& frequencies,
        bool show_progress, PyObject* kwargs, ostra::ErrorHandler& error);
};

// A port map from its Python form (dict of (signal, impedance) or (signal, reference,
// impedance) tuples; None or absent is empty). False with a Python error.
bool parse_port_map(PyObject* value, ostra::PortMap& result);

// The Python form of a port map: None when empty, else a new dict in port-name order.
PyObject* port_map_to_python(const ostra::PortMap& map);

// Calls `model.start_mna(component, frequencies, **kwargs)` with the component's Python object
// and a new float64 array; the result (new reference) or null.
PyObject* call_start_mna(PyObject* model, const std::shared_ptr<ostra::Component>& component,
                         const std::vector<double>& frequencies, PyObject* kwargs);

// The stamp of a `start_mna` result: the result itself when it is an `MNAMatrix`, else its
// `mna_matrix` attribute when that is one, else None (new reference; null on other errors).
PyObject* result_mna_matrix(PyObject* result);

// The Python instance behind a core lumped model (new reference).
PyObject* lumped_model_to_python(const std::shared_ptr<ostra::LumpedModel>& model);

// The model as a PyLumpedModel; empty for any other kind.
std::shared_ptr<PyLumpedModel> as_py_lumped_model(const std::shared_ptr<ostra::Model>& model);

}  // namespace veltrane
