/*
 * Identifies a layout file's format from its leading bytes and hands the whole stream to the
 * matching reader. detect_layout_format only peeks, so the GDSII or OASIS reader still starts at
 * the first byte. read_layout_file counts a load as successful only when the reader succeeded and
 * the handler holds no error.
 */
#include "layout/layout_format.hpp"

#include "layout/gdsii_reader.hpp"
#include "layout/oasis_reader.hpp"

#include <algorithm>
#include <cstring>

namespace ostra::layout {

namespace {

constexpr char oasis_magic[] = "%SEMI-OASIS\r\n";
constexpr uint64_t signature_size = 13;

}  // namespace

bool detect_layout_format(InputStream& stream, LayoutFormat& format, ErrorHandler& error) {
    // Peeks until 13 bytes are buffered or the stream delivers nothing more, so a short file is
    // still judged on what it has.
    while (stream.lookahead_size() < signature_size) {
        uint64_t delivered = 0;
        if (!stream.peek_more(signature_size - stream.lookahead_size(), delivered, error))
            return false;
        if (delivered == 0) break;
    }
    const uint8_t* bytes = stream.lookahead_data();
    uint64_t n = std::min(stream.lookahead_size(), signature_size);
    auto refuse = [&](const char* message) {
        report_layout_error(error, stream.position(), "layout format", message);
        return false;
    };
    if (n == 0) return refuse("unrecognized content signature");
    // gzip data is recognised by its two leading bytes and refused rather than misread.
    if (n >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B)
        return refuse("gzip input is not supported yet");
    if (n >= 4 && bytes[0] == 0x00 && bytes[1] == 0x06 && bytes[2] == 0x00 && bytes[3] == 0x02) {
        format = LayoutFormat::gdsii;
        return true;
    }
    // Compares only the n bytes present: a 7-byte file holding the magic's first 7 characters
    // matches here and is refused as truncated rather than unrecognised.
    if (std::memcmp(bytes, oasis_magic, n) == 0) {
        if (n < signature_size) return refuse("truncated OASIS magic");
        format = LayoutFormat::oasis;
        return true;
    }
    return refuse("unrecognized content signature");
}

bool read_layout_file(const std::string& path, detail::EventSink& sink,
                      std::shared_ptr<Properties>& library_properties, ErrorHandler& error) {
    FileInputStream stream(path, error);
    if (!stream.is_open()) return false;
    LayoutFormat format = LayoutFormat::unknown;
    if (!detect_layout_format(stream, format, error)) return false;
    bool ok = false;
    if (format == LayoutFormat::gdsii) {
        ok = read_gdsii(stream, path, library_properties, sink, error);
    } else {
        OasReader reader(stream, path, &library_properties, &sink, &error);
        ok = reader.parse_start();
    }
    return ok && error.level < 2;
}

}  // namespace ostra::layout
