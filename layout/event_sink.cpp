/*
 * Keeps warning texts once each, in first-added order: a set answers whether a text was seen and a
 * list keeps the order, and report_warnings later joins that list into one handler warning.
 */
#include "layout/event_sink.hpp"

namespace ostra::layout::detail {

void EventSink::add_warning(std::string&& text) {
    // The set gets a copy of the text and the list gets the moved original, so each distinct text
    // is stored twice.
    if (warning_set.contains(text)) return;
    warning_set.insert(text);
    warning_list.push_back(std::move(text));
}

void EventSink::report_warnings(ErrorHandler& error) const {
    // A level of 2 or more stops the report, so collected warnings are never written over an
    // error.
    if (warning_list.empty() || error.level >= 2) return;
    std::string joined;
    for (size_t i = 0; i < warning_list.size(); ++i) {
        if (i > 0) joined += "; ";
        joined += warning_list[i];
    }
    error.report(1, std::move(joined));
}

}  // namespace ostra::layout::detail
