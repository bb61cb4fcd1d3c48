#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.hpp"
#include "core/codec/record_codec.hpp"
#include "core/error_handler.hpp"

namespace ostra {

// Sampled complex signals on one time grid (type tag 30): one row per key (keys sorted and
// unique), one column per sample. Sample n of the series is at time (time_index + n) · time_step
// (seconds).
class TimeSeries : public BaseType {
  public:
    using Complex = std::complex<double>;

    // Column by column: the value of key k at sample n is values[k + n · keys.size()].
    std::vector<Complex> values;
    std::vector<std::string> keys;
    double time_step = 0.0;
    int64_t time_index = 0;

    // All-zero samples of the given keys.
    TimeSeries(std::vector<std::string> keys, size_t length, int64_t time_index, double time_step);
    // One row per key of `samples`; the length is that of the longest vector (1 when all are
    // empty), shorter rows end in zeros.
    TimeSeries(const std::unordered_map<std::string, std::vector<Complex>>& samples,
               int64_t time_index, double time_step);
    TimeSeries(const TimeSeries& other);
    ~TimeSeries() override;

    size_t length() const { return keys.empty() ? length_ : values.size() / keys.size(); }
    // Position of the key, or keys.size() when absent.
    size_t key_index(const std::string& key) const;
    Complex at(size_t key, size_t sample) const { return values[key + sample * keys.size()]; }

    // `first` followed by `second` in time over the union of their keys; null with the error for
    // unequal time steps, a warning when the second does not start where the first ends.
    static std::shared_ptr<TimeSeries> concatenate(const TimeSeries& first,
                                                   const TimeSeries& second, ErrorHandler& error);

    std::string to_string(bool repr) const override;

  private:
    // The length of a series without keys.
    size_t length_ = 0;
};

// Same start index, sizes and keys; time steps and samples within 1e-16.
bool time_series_equal(const TimeSeries& a, const TimeSeries& b);

class Store;
class VtzStream;

// JSON form: "type" 30, "shape" [R, L, 2], "values" (2RL numbers, real then imaginary part, in
// storage order), "keys", "time_step", "time_index", "properties". The reader refuses data whose
// sizes disagree with the shape and keys that are not sorted and unique.
void time_series_to_json(nlohmann::json& out, Store& store,
                         const std::shared_ptr<TimeSeries>& series, ErrorHandler& error);
std::shared_ptr<TimeSeries> time_series_from_json(Store& store, const nlohmann::json& value,
                                                  ErrorHandler& error);
// Object-store record (version 0): R, L, the samples, the keys, the time step and the start
// index (stored as a double). The reader refuses sizes beyond the bytes left and unsorted keys.
void write_time_series_record(VtzStream& stream, std::ostream& out,
                              const std::shared_ptr<TimeSeries>& series, ErrorHandler& error);
std::shared_ptr<TimeSeries> read_time_series_record(VtzStream& stream, ErrorHandler& error);

template <class T>
struct JsonCodec;

template <>
struct JsonCodec<TimeSeries> {
    static void write(nlohmann::json& out, Store& store, const std::shared_ptr<TimeSeries>& series,
                      ErrorHandler& error) {
        time_series_to_json(out, store, series, error);
    }
    static std::shared_ptr<TimeSeries> read(Store& store, const nlohmann::json& value,
                                            ErrorHandler& error) {
        return time_series_from_json(store, value, error);
    }
};

template <>
struct RecordCodec<TimeSeries> {
    static void write(VtzStream& stream, std::ostream& out,
                      const std::shared_ptr<TimeSeries>& series, ErrorHandler& error) {
        write_time_series_record(stream, out, series, error);
    }
    static std::shared_ptr<TimeSeries> read(VtzStream& stream, ErrorHandler& error) {
        return read_time_series_record(stream, error);
    }
};

}  // namespace ostra
