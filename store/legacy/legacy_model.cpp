// Records of legacy files: models, scattering matrices, pole-residue matrices and time-domain
// models.

#include <istream>
#include <map>

#include "circuit/model.hpp"
#include "circuit/pole_residue_matrix.hpp"
#include "circuit/s_matrix.hpp"
#include "circuit/time_domain_model.hpp"
#include "core/codec/fixed_width.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "store/legacy/legacy_coding.hpp"
#include "store/legacy/legacy_object.hpp"
#include "store/legacy/legacy_prototypes.hpp"
#include "store/legacy/legacy_records.hpp"
#include "store/legacy/vtz6_stream.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"

namespace ostra {

namespace {

using Complex = std::complex<double>;

// The real part comes first, then the imaginary part, making 16 bytes per value.
Complex read_complex(std::istream& in) {
    const double re = read_double(in);
    const double im = read_double(in);
    return {re, im};
}

// n values, each a complex number (16 bytes).
std::vector<Complex> read_complex_values(Vtz6Stream& stream, uint64_t n) {
    std::vector<Complex> values;
    // The result can be shorter than n after a failure. The resolver rejects such records through
    // its stream check.
    for (uint64_t i = 0; i < n && !stream.io->fail(); ++i) values.push_back(read_complex(*stream.io));
    return values;
}

// The port entries of a matrix: name, presence byte, then a port location when present; a name
// already present keeps its first entry. False when a present port yields no object.
template <class T>
bool read_port_entries(Vtz6Stream& stream, LegacyTypeCode code,
                       std::map<std::string, std::shared_ptr<T>>& ports, ErrorHandler& error) {
    // Two bytes is the least an entry can take: a name length byte and the presence byte.
    const uint64_t count = read_legacy_count(stream, 2);
    for (uint64_t i = 0; i < count && !stream.io->fail(); ++i) {
        std::string name = read_legacy_string(stream);
        std::shared_ptr<T> port;
        // A zero presence byte keeps the name in the map with a null port.
        if (read_u8(*stream.io) != 0) {
            port = read_legacy_object<T>(stream, code, 0, error);
            if (!port) return false;
        }
        ports.emplace(std::move(name), std::move(port));
    }
    // A failed stream gives false without a message. The resolver then records "File input error."
    return !stream.io->fail();
}

}  // namespace

std::shared_ptr<Model> read_legacy_model(Vtz6Stream& stream, ErrorHandler& error) {
    // Only a zero leading byte is accepted. Otherwise the result is null with no message.
    if (read_u8(*stream.io) != 0 || stream.io->fail()) return nullptr;
    // The prototype comes from the global config. Without it, no model record can be decoded at
    // all.
    if (!config.model_prototype) {
        error.set_error("Model reader not available.");
        return nullptr;
    }
    // The prototype reads the class name and the model's own bytes; it reports its failures
    // itself (to Python), so nothing is recorded here.
    std::shared_ptr<Model> model = config.model_prototype->read_legacy(*stream.io);
    if (!model) return nullptr;
    // Parametric data follows the prototype's bytes. A failure there drops the model already
    // built.
    if (!read_legacy_parametric_data(stream, model->parametric_data, error)) return nullptr;
    read_legacy_base(*model, stream);
    return model;
}

std::shared_ptr<SMatrix> read_legacy_s_matrix(Vtz6Stream& stream, ErrorHandler& error) {
    auto matrix = std::make_shared<SMatrix>();
    // Eight bytes per frequency, one double each.
    const uint64_t f = read_legacy_count(stream, 8);
    for (uint64_t i = 0; i < f && !stream.io->fail(); ++i)
        matrix->frequencies.push_back(read_double(*stream.io));
    // Each element holds its two names (at least a byte each) and F complex values.
    const uint64_t e = read_legacy_count(stream, 2 + 16 * f);
    for (uint64_t i = 0; i < e && !stream.io->fail(); ++i) {
        std::string first = read_legacy_string(stream);
        std::string second = read_legacy_string(stream);
        // Assigning through operator[] means a repeated name pair replaces the values stored for
        // it earlier, unlike the port maps.
        matrix->elements[{std::move(first), std::move(second)}] = read_complex_values(stream, f);
    }
    if (!read_port_entries<Port>(stream, LegacyTypeCode::Port, matrix->ports, error) ||
        !read_port_entries<Port3D>(stream, LegacyTypeCode::Port3D, matrix->ports_3d, error))
        return nullptr;
    read_legacy_base(*matrix, stream);
    return matrix;
}

std::shared_ptr<PoleResidueMatrix> read_legacy_pole_residue_matrix(Vtz6Stream& stream,
                                                                   ErrorHandler& error) {
    auto matrix = std::make_shared<PoleResidueMatrix>();
    const uint64_t p = read_legacy_count(stream, 16);
    matrix->poles = read_complex_values(stream, p);
    // Each residue entry holds p + 1 complex values. For example, p = 2 means 3 values, or 48
    // bytes, so an entry takes at least 2 + 48 = 50 bytes.
    const uint64_t r = read_legacy_count(stream, 2 + 16 * (p + 1));
    for (uint64_t i = 0; i < r && !stream.io->fail(); ++i) {
        std::string first = read_legacy_string(stream);
        std::string second = read_legacy_string(stream);
        matrix->residues[{std::move(first), std::move(second)}] =
            read_complex_values(stream, p + 1);
    }
    // Delays exist only from version 6. Older records leave the delay map empty.
    if (stream.version >= 6) {
        // Ten bytes is two name length bytes plus the 8-byte delay.
        const uint64_t d = read_legacy_count(stream, 10);
        for (uint64_t i = 0; i < d && !stream.io->fail(); ++i) {
            std::string first = read_legacy_string(stream);
            std::string second = read_legacy_string(stream);
            const double delay = read_double(*stream.io);
            // emplace keeps the first delay of a repeated name pair.
            matrix->delays.emplace(std::make_pair(std::move(first), std::move(second)), delay);
        }
    }
    if (!read_port_entries<Port>(stream, LegacyTypeCode::Port, matrix->ports, error) ||
        !read_port_entries<Port3D>(stream, LegacyTypeCode::Port3D, matrix->ports3d, error))
        return nullptr;
    // The frequency scaling sits after both port lists and before the base fields.
    matrix->frequency_scaling = read_double(*stream.io);
    read_legacy_base(*matrix, stream);
    return matrix;
}

std::shared_ptr<TimeDomainModel> read_legacy_time_domain_model(Vtz6Stream& stream,
                                                               ErrorHandler& error) {
    // The record starts with the location of its matrix, resolved through the index, so several
    // models can share one matrix object.
    auto matrix = read_legacy_object<PoleResidueMatrix>(stream, LegacyTypeCode::PoleResidueMatrix,
                                                        0, error);
    if (!matrix) return nullptr;
    const double time_step = read_double(*stream.io);
    // The stream is checked before construction so the constructor never sees a value from a short
    // read.
    if (stream.io->fail()) return nullptr;
    auto model = std::make_shared<TimeDomainModel>(std::move(matrix), time_step, error);
    // failed() is also true for an error recorded before this call, so any earlier error gives
    // null here too.
    if (error.failed()) return nullptr;
    read_legacy_base(*model, stream);
    return model;
}

}  // namespace ostra
