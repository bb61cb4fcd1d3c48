// The loads of a current-format stream by kind of object.

#include "store/object_reader.hpp"
#include "store/vtz_stream.hpp"
#include "technology/technology.hpp"

namespace ostra {

std::vector<std::shared_ptr<Technology>> VtzStream::load_technologies(bool only_explicit,
                                                                      ErrorHandler& error) {
    return load_objects<Technology>(static_cast<uint8_t>(TypeTag::Technology), "Technology",
                                    only_explicit, error);
}

std::vector<std::shared_ptr<Technology>> VtzStream::load_technology(const std::string& name,
                                                                    const std::string& version,
                                                                    ErrorHandler& error) {
    std::vector<std::shared_ptr<Technology>> found;
    for (auto& technology : load_technologies(false, error))
        if (technology->name == name && technology->version == version)
            found.push_back(std::move(technology));
    return found;
}

std::set<std::pair<std::string, std::string>> VtzStream::technology_names(bool only_explicit,
                                                                          ErrorHandler& error) {
    std::set<std::pair<std::string, std::string>> names;
    for (const auto& technology : load_technologies(only_explicit, error))
        names.emplace(technology->name, technology->version);
    return names;
}

}  // namespace ostra
