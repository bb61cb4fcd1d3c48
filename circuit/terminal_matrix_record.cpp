// Object-store records and JSON forms of the Y, Z and MNA matrices.

#include <ostream>

#include <nlohmann/json.hpp>

#include "circuit/detail/matrix_record.hpp"
#include "circuit/terminal_matrix.hpp"
#include "core/codec/json_store.hpp"
#include "core/codec/records.hpp"
#include "core/properties.hpp"
#include "technology/detail/json_helpers.hpp"
#include "technology/terminal.hpp"

namespace ostra {

// The terminal objects are written before the header so that their store locations are known. The
// header, the frequency and element values and then the name/location pairs follow, which is the
// order read_record reads them back in.
template <typename KindTag>
void TerminalMatrix<KindTag>::write_record(VtzStream& stream, std::ostream& out,
                                           const std::shared_ptr<TerminalMatrix>& matrix,
                                           ErrorHandler& error) {
    const std::vector<int64_t> locations =
        detail::write_map_objects(stream, matrix->terminals, error);
    write_record_header(stream, out, matrix, 0, error);
    detail::write_matrix_values(out, matrix->frequencies, matrix->elements);
    detail::write_map_locations(out, matrix->terminals, locations);
}

// Each stage stops at a failed header or value read. The stream's fail state is checked once after
// the terminal entries, so input that ends partway through them gives null rather than a partial
// matrix.
template <typename KindTag>
std::shared_ptr<TerminalMatrix<KindTag>> TerminalMatrix<KindTag>::read_record(
    VtzStream& stream, ErrorHandler& error) {
    auto matrix = std::make_shared<TerminalMatrix>();
    if (!read_record_header(stream, KindTag::tag, 0, matrix->properties, error)) return nullptr;
    if (!detail::read_matrix_values(stream, matrix->frequencies, matrix->elements)) return nullptr;
    detail::read_map_objects<Terminal>(stream, matrix->terminals, "Terminal", error);
    if (stream.io->fail()) return nullptr;
    return matrix;
}

// The type field holds the kind's tag as an integer. Terminals go out as an array built by
// map_objects_to_json, and properties are JSON null when the matrix has none.
template <typename KindTag>
void TerminalMatrix<KindTag>::to_json(nlohmann::json& out, Store& store,
                                      const std::shared_ptr<TerminalMatrix>& matrix,
                                      ErrorHandler& error) {
    out = nlohmann::json::object();
    out["type"] = static_cast<int>(KindTag::tag);
    out["type_version"] = "0.0";
    detail::matrix_values_to_json(out, matrix->frequencies, matrix->elements);
    nlohmann::json terminals = nlohmann::json::array();
    detail::map_objects_to_json<Terminal>(terminals, store, matrix->terminals, error);
    out["terminals"] = std::move(terminals);
    nlohmann::json properties = nullptr;
    if (matrix->properties) Properties::to_json(properties, store, matrix->properties);
    out["properties"] = std::move(properties);
}

// The type is checked before anything else is read. Each terminal entry is read as a [name,
// terminal] pair. A null terminal keeps the name with a null pointer, and a repeated name keeps
// its last entry.
template <typename KindTag>
std::shared_ptr<TerminalMatrix<KindTag>> TerminalMatrix<KindTag>::from_json(
    Store& store, const nlohmann::json& value, ErrorHandler& error) {
    if (!detail::check_json_type(value, KindTag::tag, error)) return nullptr;
    auto matrix = std::make_shared<TerminalMatrix>();
    detail::matrix_values_from_json(value, matrix->frequencies, matrix->elements);
    for (const auto& entry : value.at("terminals")) {
        std::string name = entry.at(0).get<std::string>();
        const nlohmann::json& terminal = entry.at(1);
        matrix->terminals[name] =
            terminal.is_null() ? nullptr : Terminal::from_json(store, terminal, error);
    }
    detail::read_json_properties(store, value, *matrix, error);
    return matrix;
}

#define OSTRA_TERMINAL_MATRIX_RECORDS(Kind)                                                     \
    template void TerminalMatrix<Kind>::write_record(                                           \
        VtzStream&, std::ostream&, const std::shared_ptr<TerminalMatrix>&, ErrorHandler&);      \
    template std::shared_ptr<TerminalMatrix<Kind>> TerminalMatrix<Kind>::read_record(           \
        VtzStream&, ErrorHandler&);                                                             \
    template void TerminalMatrix<Kind>::to_json(nlohmann::json&, Store&,                        \
                                                const std::shared_ptr<TerminalMatrix>&,         \
                                                ErrorHandler&);                                 \
    template std::shared_ptr<TerminalMatrix<Kind>> TerminalMatrix<Kind>::from_json(             \
        Store&, const nlohmann::json&, ErrorHandler&);

OSTRA_TERMINAL_MATRIX_RECORDS(YMatrixTag)
OSTRA_TERMINAL_MATRIX_RECORDS(ZMatrixTag)
OSTRA_TERMINAL_MATRIX_RECORDS(MNAMatrixTag)

#undef OSTRA_TERMINAL_MATRIX_RECORDS

}  // namespace ostra
