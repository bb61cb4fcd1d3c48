#pragma once

// `FathomBaseModel`: the core medium (`ostra::Medium`, type tag 6) that wraps one object of the
// simulation package. It keeps a strong reference to the object in the base's owner slot and
// describes it by bytes made once, on first need, by the package helper `_fathom_to_bytes`:
// equality, hash, the JSON form and the store form all rest on those bytes. Bytes that begin with
// 00 00 hold JSON text after the prefix (written into JSON documents as that JSON value); any
// other bytes are written as a base64 string. Every operation calls into Python and needs the
// interpreter lock; failures leave a Python exception pending.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <string>

#include "core/medium.hpp"

namespace veltrane {

class FathomBaseModel : public ostra::Medium {
  public:
    // Takes a new reference to `object` (null only for the prototype) and copies the bytes.
    FathomBaseModel(PyObject* object, std::string bytes);
    FathomBaseModel(const FathomBaseModel&) = delete;
    ~FathomBaseModel() override;

    // The wrapped object, borrowed or as a new reference; null with RuntimeError
    // "Missing base model." when there is none.
    PyObject* object(bool new_reference) const;

    // Makes `bytes` through `_fathom_to_bytes` when empty; false with a Python error on failure.
    bool ensure_bytes();
    const std::string& serialized() const { return bytes_; }

    std::string to_string(bool repr) const override;
    std::shared_ptr<ostra::Medium> copy(bool deep) override;
    // With a host memo in the request, the wrapped object goes through `copy.deepcopy` with that
    // memo; otherwise as `copy(true)`.
    std::shared_ptr<ostra::Medium> deep_copy(ostra::DeepCopyMemo& memo) override;
    // Byte equality. A medium that cannot serialise is equal only to itself (with the Python
    // error left pending).
    bool equals(const std::shared_ptr<ostra::Medium>& other) override;
    uint64_t hash() override;
    bool value_to_json(nlohmann::json& out) override;
    std::shared_ptr<ostra::Medium> value_from_json(const nlohmann::json& value) override;
    bool to_bytes(std::string& out) override;
    std::shared_ptr<ostra::Medium> from_bytes(const std::string& bytes) override;
    std::shared_ptr<ostra::Medium> from_cbor(const std::string& bytes) override;

  private:
    std::string bytes_;
};

// A new medium around `object`, without bytes yet.
std::shared_ptr<FathomBaseModel> make_fathom_medium(PyObject* object);

// The medium as a FathomBaseModel; empty for an empty medium or one of another class.
std::shared_ptr<FathomBaseModel> as_fathom_base_model(const std::shared_ptr<ostra::Medium>& medium);

// The simulation-package object of a medium (borrowed or new reference); null with RuntimeError
// "Missing base model." for an empty medium, one of another class or one without object.
PyObject* fathom_object(const std::shared_ptr<ostra::Medium>& medium, bool new_reference);

// A media argument: an instance of the package's base-model class (optical medium only) or a dict
// with the keys "optical" and/or "electrical". The None rule of the converters applies.
ostra::Media parse_media(PyObject* object, const char* name, bool required);

// The simulation-package object of the medium of `classification` (new reference): "optical",
// or "electrical" falling back to the optical medium. ValueError for another classification;
// RuntimeError "Medium for classification '%s' is not available." when that medium is absent or
// has no such object.
PyObject* media_member_to_python(const ostra::Media& media, const char* classification);

// The optical object alone when only it is set, else a dict of the set media (new reference).
PyObject* media_to_python(const ostra::Media& media);

}  // namespace veltrane
