#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base_type.hpp"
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

}  // namespace ostra
