// The loads of a current-format stream by kind of object.

#include "component/component.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/vtz_stream.hpp"
#include "technology/technology.hpp"

namespace ostra {

// Loads every record carrying the technology tag through load_objects, together with the kind's
// name "Technology".
std::vector<std::shared_ptr<Technology>> VtzStream::load_technologies(bool only_explicit,
                                                                      ErrorHandler& error) {
    return load_objects<Technology>(static_cast<uint8_t>(TypeTag::Technology), "Technology",
                                    only_explicit, error);
}

// Loads all technologies, explicit or not, and keeps those whose name and version both match.
// Several records can match, and an empty vector means none did.
std::vector<std::shared_ptr<Technology>> VtzStream::load_technology(const std::string& name,
                                                                    const std::string& version,
                                                                    ErrorHandler& error) {
    std::vector<std::shared_ptr<Technology>> found;
    for (auto& technology : load_technologies(false, error))
        if (technology->name == name && technology->version == version)
            found.push_back(std::move(technology));
    return found;
}

// Each name costs a full read of its technology, unlike the legacy stream, which answers from its
// tables. Duplicate pairs collapse into one entry of the set.
std::set<std::pair<std::string, std::string>> VtzStream::technology_names(bool only_explicit,
                                                                          ErrorHandler& error) {
    std::set<std::pair<std::string, std::string>> names;
    for (const auto& technology : load_technologies(only_explicit, error))
        names.emplace(technology->name, technology->version);
    return names;
}

std::vector<std::shared_ptr<Component>> VtzStream::load_components(bool only_explicit,
                                                                    ErrorHandler& error) {
    return load_objects<Component>(static_cast<uint8_t>(TypeTag::Component), "Component",
                                   only_explicit, error);
}

// Uses the same filter as load_technology, but by name alone. Every call reloads all components.
std::vector<std::shared_ptr<Component>> VtzStream::load_component(const std::string& name,
                                                                   ErrorHandler& error) {
    std::vector<std::shared_ptr<Component>> found;
    for (auto& component : load_components(false, error))
        if (component->name == name) found.push_back(std::move(component));
    return found;
}

// As with technology names, the components are read in full; the set orders the names and removes
// duplicates.
std::set<std::string> VtzStream::component_names(bool only_explicit, ErrorHandler& error) {
    std::set<std::string> names;
    for (const auto& component : load_components(only_explicit, error)) names.insert(component->name);
    return names;
}

}  // namespace ostra
