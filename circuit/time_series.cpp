/*
 * Holds complex samples for a sorted, duplicate-free key list, stored column by column so that one
 * sample of every key sits together. Both constructors sort the keys before filling values, and
 * key_index relies on that order for its binary search. concatenate and the equality test in turn
 * rely on key_index and on matching key lists. The private length_ covers series without keys,
 * where values is empty and cannot give a length.
 */
#include "circuit/time_series.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

namespace ostra {

namespace {

// Prints a purely imaginary sample as "<imag>j" and any other as "<re>+<im>j" or "<re>-<|im|>j",
// e.g. 1-2i gives "1-2j".
void write_sample(std::ostream& out, std::complex<double> v) {
    if (v.real() == 0.0) {
        out << v.imag() << "j";
        return;
    }
    out << v.real() << (v.imag() >= 0.0 ? "+" : "-")
        << std::fabs(v.imag()) << "j";
}

}  // namespace

TimeSeries::TimeSeries(std::vector<std::string> new_keys, size_t length, int64_t index,
                       double step)
    : BaseType(TypeTag::TimeSeries),
      keys(std::move(new_keys)),
      time_step(step),
      time_index(index),
      length_(length) {
    // Sorting and deduplicating keeps key_index valid; values is sized after deduplication, so 3
    // keys with one repeat and length 4 give 8 zeros.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    values.assign(keys.size() * length, Complex());
}

TimeSeries::TimeSeries(const std::unordered_map<std::string, std::vector<Complex>>& samples,
                       int64_t index, double step)
    : BaseType(TypeTag::TimeSeries), time_step(step), time_index(index) {
    size_t length = 0;
    for (const auto& [key, row] : samples) {
        keys.push_back(key);
        length = std::max(length, row.size());
    }
    if (length == 0) length = 1;
    length_ = length;
    std::sort(keys.begin(), keys.end());
    values.assign(keys.size() * length, Complex());
    // Each row lands at k + n · keys.size(): with {"b": [1, 2], "a": [3]} the keys become a and b,
    // the length 2, and values [3, 1, 0, 2].
    for (const auto& [key, row] : samples) {
        const size_t k = key_index(key);
        for (size_t n = 0; n < row.size(); ++n) values[k + n * keys.size()] = row[n];
    }
}

TimeSeries::TimeSeries(const TimeSeries& other)
    : BaseType(other),
      values(other.values),
      keys(other.keys),
      time_step(other.time_step),
      time_index(other.time_index),
      length_(other.length_) {}

TimeSeries::~TimeSeries() = default;

size_t TimeSeries::key_index(const std::string& key) const {
    // Binary search over the sorted keys; a miss returns keys.size(), which callers compare
    // against to test whether the key is present.
    auto found = std::lower_bound(keys.begin(), keys.end(), key);
    if (found == keys.end() || *found != key) return keys.size();
    return static_cast<size_t>(found - keys.begin());
}

std::shared_ptr<TimeSeries> TimeSeries::concatenate(const TimeSeries& a, const TimeSeries& b,
                                                    ErrorHandler& error) {
    // Written as a negated equality so that a NaN time step is refused as well.
    if (!(a.time_step == b.time_step)) {
        error.set_error("Operation can only be performed between TimeSeries with equal "
                        "'time_step'.");
        return nullptr;
    }
    const size_t la = a.length();
    const size_t lb = b.length();
    const int64_t end = a.time_index + static_cast<int64_t>(la);
    if (b.time_index != end) {
        error.warn("'time_index' of second operand (" + std::to_string(b.time_index) +
                          ") does not match the end index of the first (" + std::to_string(end) +
                          ").");
    }
    std::set<std::string> names(a.keys.begin(), a.keys.end());
    names.insert(b.keys.begin(), b.keys.end());
    // The result starts at a's index, and a key absent from one operand stays zero over that
    // operand's span. With a of length 2 at index 5 and b of length 3, the result has length 5 and
    // b's samples start at column 2.
    auto result = std::make_shared<TimeSeries>(std::vector<std::string>(names.begin(), names.end()),
                                               la + lb, a.time_index, a.time_step);
    const size_t r = result->keys.size();
    for (size_t k = 0; k < r; ++k) {
        const size_t ka = a.key_index(result->keys[k]);
        if (ka < a.keys.size())
            for (size_t n = 0; n < la; ++n) result->values[k + n * r] = a.at(ka, n);
        const size_t kb = b.key_index(result->keys[k]);
        if (kb < b.keys.size())
            for (size_t n = 0; n < lb; ++n) result->values[k + (la + n) * r] = b.at(kb, n);
    }
    return result;
}

std::string TimeSeries::to_string(bool repr) const {
    std::ostringstream out;
    const size_t length = this->length();
    if (!repr) {
        out << "Time series with " << keys.size() << " values of length " << length;
        return out.str();
    }
    out << "TimeSeries(values={";
    for (size_t k = 0; k < keys.size(); ++k) {
        if (k) out << ", ";
        out << '"' << keys[k] << "\": [";
        for (size_t n = 0; n < length; ++n) {
            if (n) out << ", ";
            write_sample(out, at(k, n));
        }
        out << "]";
    }
    out << "}, time_step=" << time_step << ", time_index=" << time_index << ")";
    return out.str();
}

bool time_series_equal(const TimeSeries& a, const TimeSeries& b) {
    if (&a == &b) return true;
    if (a.time_index != b.time_index || a.keys.size() != b.keys.size() ||
        a.length() != b.length())
        return false;
    if (!(std::fabs(a.time_step - b.time_step) <= 1e-16)) return false;
    if (a.keys != b.keys) return false;
    // Compared as squared magnitude against 1e-32, which is the same as |difference| ≤ 1e-16
    // without a square root; the negated test makes NaN samples unequal.
    const double limit = 1e-16 * 1e-16;
    for (size_t i = 0; i < a.values.size(); ++i)
        if (!(std::norm(a.values[i] - b.values[i]) <= limit)) return false;
    return true;
}

}  // namespace ostra
