// Object-store record of Interpolator (version 2; versions 0 and 1 are read).

#include <cstdint>
#include <istream>
#include <ostream>

#include "core/codec/fixed_width.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/codec/record_header.hpp"
#include "core/codec/record_input.hpp"
#include "core/codec/vtz_stream.hpp"
#include "core/error_handler.hpp"
#include "core/interpolator.hpp"

namespace ostra {

// The layout is: header, S, D, the x doubles, the series count, then for each series a flag byte
// and its samples, then the names and four setting bytes. read_record reads the fields back in
// this same order.
void Interpolator::write_record(VtzStream& stream, std::ostream& out,
                                const std::shared_ptr<Interpolator>& interpolator,
                                ErrorHandler& error) {
    const Interpolator& p = *interpolator;
    write_record_header(stream, out, interpolator, 2, error);
    write_varint(out, p.sample_count());
    write_varint(out, p.dimension());
    // Column-major storage writes the D coordinates of sample 0 first, then those of sample 1, and
    // so on.
    for (Eigen::Index i = 0; i < p.x.size(); ++i) write_double(out, p.x.data()[i]);
    write_varint(out, p.y.size());
    for (const InterpolatorSeries& series : p.y) {
        write_u8(out, series.is_real ? 1 : 0);
        // Every series holds S values; a shorter one is padded so that the record stays readable.
        for (std::size_t i = 0; i < p.sample_count(); ++i) {
            // Values past index S-1 are not written, so a longer series is cut to S.
            const std::complex<double> v = i < series.values.size() ? series.values[i] : 0.0;
            write_double(out, v.real());
            // A real series writes 8 bytes per sample and a complex one writes 16.
            if (!series.is_real) write_double(out, v.imag());
        }
    }
    write_varint(out, p.parameter_names.size());
    for (const std::string& name : p.parameter_names) write_length_prefixed_string(out, name);
    write_u8(out, static_cast<uint8_t>(p.method));
    write_u8(out, static_cast<uint8_t>(p.coords));
    write_u8(out, static_cast<uint8_t>(p.extrapolation));
    write_u8(out, p.scalar_value ? 1 : 0);
}

std::shared_ptr<Interpolator> Interpolator::read_record(VtzStream& stream, ErrorHandler& error) {
    auto p = make_interpolator();
    if (!read_record_header(stream, TypeTag::Interpolator, 2, p->properties, error)) return nullptr;
    // The version comes from the stream's per-type table, indexed by the type tag.
    const uint8_t version = stream.type_versions[static_cast<uint8_t>(TypeTag::Interpolator)];
    const uint64_t s = read_varint(stream);
    // Version 0 records carry no D, and they are read as one parameter.
    const uint64_t d = version >= 1 ? read_varint(stream) : 1;
    // Every coordinate takes 8 bytes: refuse sizes the input cannot hold before allocating.
    const uint64_t left = stream.bytes_left();
    // This tests s*d*8 <= left without overflowing. With left=800 and s=10, any d above 10 is
    // refused. On refusal the stream is marked failed and the partly built object is returned, not
    // null.
    if (stream.io->fail() || (s > 0 && d > left / 8 / s)) {
        stream.io->setstate(std::ios::failbit);
        return p;
    }
    p->x.resize(static_cast<Eigen::Index>(d), static_cast<Eigen::Index>(s));
    for (Eigen::Index i = 0; i < p->x.size(); ++i) p->x.data()[i] = read_double(stream);
    // A series takes at least its flag byte and 8 bytes per sample.
    const uint64_t series_size = s > left / 8 ? UINT64_MAX : 1 + 8 * s;
    const uint64_t n = read_count(stream, series_size);
    p->y.reserve(n);
    for (uint64_t k = 0; k < n && !stream.io->fail(); ++k) {
        InterpolatorSeries series;
        series.is_real = read_u8(stream) != 0;
        // Once the flag is known, the exact width is checked against the bytes still left.
        if (stream.bytes_left() / (series.is_real ? 8 : 16) < s) {
            stream.io->setstate(std::ios::failbit);
            return p;
        }
        series.values.reserve(s);
        for (uint64_t i = 0; i < s; ++i) {
            const double re = read_double(stream);
            // A real series stores its samples with a zero imaginary part.
            const double im = series.is_real ? 0.0 : read_double(stream);
            series.values.emplace_back(re, im);
        }
        p->y.push_back(std::move(series));
    }
    if (version >= 1) {
        const uint64_t names = read_count(stream, 1);
        // A count that is neither zero nor D gives null with the message, unlike the size failures
        // above, which return the object.
        if (names != 0 && names != d) {
            error.set_error("parameter_names size must match the number of dimensions in x.");
            return nullptr;
        }
        for (uint64_t i = 0; i < names && !stream.io->fail(); ++i)
            p->parameter_names.push_back(read_length_prefixed_string(stream));
    }
    p->method = static_cast<InterpolationMethod>(read_u8(stream));
    p->coords = static_cast<InterpolationCoords>(read_u8(stream));
    // Records older than version 2 hold no extrapolation byte and get Extrapolate.
    p->extrapolation = version >= 2 ? static_cast<InterpolationExtrapolation>(read_u8(stream))
                                    : InterpolationExtrapolation::Extrapolate;
    p->scalar_value = read_u8(stream) != 0;
    return p;
}

}  // namespace ostra
