// `_write_file`: the package's Python writers (the Verilog-A interface) replace their files the
// way every native writer does, through core/atomic_file.hpp.

#include <cerrno>
#include <cstring>
#include <string>

#include "core/atomic_file.hpp"
#include "core/codec/file_streams.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "python/types.hpp"

namespace veltrane {

// _write_file(path, data): replaces the file at `path` by the bytes `data`; None, or an OSError
// with the system's error number and reason (the subclass Python picks for that number).
PyObject* write_file_function(PyObject*, PyObject* args) {
    PyObject* path_bytes = nullptr;
    Py_buffer data;
    if (!PyArg_ParseTuple(args, "O&y*:_write_file", PyUnicode_FSConverter, &path_bytes, &data))
        return nullptr;
    PyRef path_owner(path_bytes);
    const std::string path(PyBytes_AS_STRING(path_bytes),
                           static_cast<size_t>(PyBytes_GET_SIZE(path_bytes)));
    int code = 0;
    std::string reason;
    // The bytes stay put while the interpreter lock is released: the buffer holds them.
    const bool ran = call_core_unlocked(config_snapshot(), [&] {
        ostra::AtomicFile file(path);
        if (file.is_open() && !ostra::write_all(file.descriptor(), data.buf,
                                                static_cast<size_t>(data.len))) {
            code = errno;
            reason = std::strerror(code);
        } else if (!file.commit()) {
            code = file.failure_code();
            reason = file.failure();
        }
    });
    PyBuffer_Release(&data);
    if (!ran) return nullptr;
    if (reason.empty()) Py_RETURN_NONE;
    // OSError(code, reason, path) is created as PermissionError, FileNotFoundError, ...
    PyRef error(PyObject_CallFunction(PyExc_OSError, "isO", code, reason.c_str(),
                                      PyTuple_GET_ITEM(args, 0)));
    if (error) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
    return nullptr;
}

const char write_file_doc[] =
    "_write_file(path, data, /)\n--\n\n"
    "Internal use: replaces the file at path by the bytes data, as every writer of the package "
    "does.";

}  // namespace veltrane
