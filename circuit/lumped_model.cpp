/*
 * Computes a scattering matrix from a lumped model's MNA stamps. LumpedModel::s_matrix checks its
 * inputs, asks mna_matrix for the stamps, has mna_to_s convert them under the port map, and then
 * sets the component's port objects into the result by name. mna_to_s checks the stamps and ports,
 * closes each port with its reference impedance, and drives one port at a time with a unit
 * incident wave. It solves the terminal system at every frequency and reads the reflected waves
 * off the port voltages.
 */
#include "circuit/lumped_model.hpp"

#include <Eigen/Dense>
#include <cmath>

#include "circuit/detail/singular_systems.hpp"
#include "circuit/s_matrix.hpp"
#include "component/component.hpp"

namespace ostra {

LumpedModel::~LumpedModel() { port_map.clear(); }

std::shared_ptr<SMatrix> LumpedModel::s_matrix(const std::shared_ptr<Component>& component,
                                               const std::vector<double>& frequencies,
                                               bool show_progress, struct _object* kwargs,
                                               ErrorHandler& error) {
    if (!component) {
        error.set_error("LumpedModel::s_matrix called with null component.");
        return nullptr;
    }
    if (port_map.empty()) {
        error.set_error("LumpedModel port_map is empty. Must specify terminal-to-port mapping.");
        return nullptr;
    }
    // The handler is checked before the pointer, so an error that mna_matrix set is reported as it
    // stands.
    std::shared_ptr<MNAMatrix> mna = mna_matrix(component, frequencies, show_progress, kwargs, error);
    if (error.failed()) return nullptr;
    if (!mna) {
        error.set_error("LumpedModel::mna_matrix returned a null MNA matrix.");
        return nullptr;
    }
    std::shared_ptr<SMatrix> result = mna_to_s(mna, port_map, error);
    if (error.failed() || !result) return nullptr;
    // Ports named in the map but absent from the component keep the null that mna_to_s placed in
    // the result.
    for (const auto& [name, entry] : port_map) {
        auto port = component->ports.find(name);
        auto slot = result->ports.find(name);
        if (port != component->ports.end() && slot != result->ports.end()) {
            slot->second = port->second;
        }
    }
    return result;
}

namespace {

std::string terminal_list(const std::vector<std::string>& names) {
    if (names.empty()) return "(none)";
    std::string list;
    for (const std::string& name : names) {
        if (!list.empty()) list += ", ";
        list += "'" + name + "'";
    }
    return list;
}

}  // namespace

std::shared_ptr<SMatrix> mna_to_s(const std::shared_ptr<MNAMatrix>& mna, const PortMap& port_map,
                                  ErrorHandler& error) {
    using Values = std::vector<std::complex<double>>;
    if (!mna) {
        error.set_error("MNA matrix is null.");
        return nullptr;
    }
    if (port_map.empty()) {
        error.set_error("Port map is empty. Must specify terminal-to-port mapping.");
        return nullptr;
    }
    // Row and column i of every system below stand for names[i], in this sorted order.
    const std::vector<std::string> names = mna->sorted_terminal_names();
    if (names.empty()) {
        error.set_error("MNA matrix has no terminals.");
        return nullptr;
    }
    const size_t n = names.size();
    const size_t f_count = mna->frequencies.size();
    // Each stamp needs one value per frequency because the assembly loop reads (*links[k])[f]
    // without a bounds check.
    for (const auto& [key, values] : mna->elements) {
        if (!mna->terminals.count(key.first) || !mna->terminals.count(key.second)) {
            error.set_error("MNA matrix has a stamp on an unregistered terminal ('" + key.first +
                            "', '" + key.second + "').");
            return nullptr;
        }
        if (values.size() != f_count) {
            error.set_error("MNA matrix MNA element ('" + key.first + "', '" + key.second +
                            "') has " + std::to_string(values.size()) + " values for " +
                            std::to_string(f_count) + " frequencies.");
            return nullptr;
        }
    }
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < n; ++i) index.emplace(names[i], i);

    std::vector<std::string> port_names;
    std::vector<const PortMapEntry*> entries;
    for (const auto& [name, entry] : port_map) {
        port_names.push_back(name);
        entries.push_back(&entry);
    }
    const size_t p = port_names.size();
    for (size_t k = 0; k < p; ++k) {
        const PortMapEntry& e = *entries[k];
        if (!index.count(e.signal_terminal)) {
            error.set_error("Port '" + port_names[k] + "' references signal terminal '" +
                            e.signal_terminal +
                            "' which does not exist in the MNA matrix. Available terminals: " +
                            terminal_list(names));
            return nullptr;
        }
        // A ground reference has no row in the system, so such a port is driven and terminated at
        // its signal terminal alone, on its diagonal only.
        if (e.reference_terminal != ground_terminal && !index.count(e.reference_terminal)) {
            error.set_error("Port '" + port_names[k] + "' references reference terminal '" +
                            e.reference_terminal +
                            "' which does not exist in the MNA matrix. Available terminals: " +
                            terminal_list(names));
            return nullptr;
        }
    }
    for (size_t k = 0; k < p; ++k) {
        // The wave scale sqrt(Re z) and the divisions by it below need a positive real part.
        if (entries[k]->impedance.real() <= 0) {
            error.set_error("Reference impedance for port '" + port_names[k] +
                            "' must have a positive real part.");
            return nullptr;
        }
    }

    auto result = std::make_shared<SMatrix>();
    result->frequencies = mna->frequencies;
    for (const std::string& name : port_names) result->ports.emplace(name, nullptr);
    // outputs[k * p + j]: wave leaving port k for a wave entering port j.
    std::vector<Values*> outputs(p * p);
    for (size_t j = 0; j < p; ++j) {
        for (size_t k = 0; k < p; ++k) {
            // The key is (entering port, leaving port). With ports A and B, element ('A@0', 'B@0')
            // gets the wave out of B for a unit wave into A, and every list starts zeroed.
            Values& values = result->elements[{port_names[j] + "@0", port_names[k] + "@0"}];
            values.assign(f_count, 0.0);
            outputs[k * p + j] = &values;
        }
    }
    // With no frequencies, the result keeps its ports and zero-length element lists.
    if (f_count == 0) return result;

    // These are stamp pointers per terminal pair, null where none exists, so each frequency is
    // assembled without map lookups.
    std::vector<const Values*> links(n * n, nullptr);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            auto it = mna->elements.find({names[i], names[j]});
            if (it != mna->elements.end()) links[i * n + j] = &it->second;
        }
    }
    std::vector<size_t> signal(p), reference(p);
    std::vector<bool> grounded(p);
    std::vector<double> root(p);
    std::vector<std::complex<double>> admittance(p);
    Eigen::MatrixXcd excitation = Eigen::MatrixXcd::Zero(n, p);
    for (size_t k = 0; k < p; ++k) {
        const PortMapEntry& e = *entries[k];
        signal[k] = index[e.signal_terminal];
        grounded[k] = e.reference_terminal == ground_terminal;
        if (!grounded[k]) reference[k] = index[e.reference_terminal];
        root[k] = std::sqrt(e.impedance.real());
        admittance[k] = 1.0 / e.impedance;
        // Column k is a Norton source for a unit incident wave at port k: a source voltage 2
        // sqrt(Re z) behind z gives the current 2 sqrt(Re z) / z into the signal terminal and out
        // of the reference.
        excitation(signal[k], k) = 2 * root[k] / e.impedance;
        if (!grounded[k]) excitation(reference[k], k) = -2 * root[k] / e.impedance;
    }
    // The reference impedances stand as admittances between each port's terminals.
    Eigen::MatrixXcd terminations = Eigen::MatrixXcd::Zero(n, n);
    for (size_t k = 0; k < p; ++k) {
        terminations(signal[k], signal[k]) += admittance[k];
        if (!grounded[k]) {
            terminations(reference[k], reference[k]) += admittance[k];
            terminations(signal[k], reference[k]) -= admittance[k];
            terminations(reference[k], signal[k]) -= admittance[k];
        }
    }
    // These are passed to the equilibration with |stamp| as the magnitudes of the terms the system
    // is summed from. They are computed once, since the terminations do not change with frequency.
    const Eigen::MatrixXd termination_magnitudes = terminations.cwiseAbs();
    for (size_t f = 0; f < f_count; ++f) {
        Eigen::MatrixXcd stamp = Eigen::MatrixXcd::Zero(n, n);
        for (size_t k = 0; k < n * n; ++k) {
            if (links[k]) stamp(k / n, k % n) = (*links[k])[f];
        }
        // The rank-revealing solve copes with a floating subcircuit, whose system is singular
        // but consistent; it also returns an x for a contradictory stamp, which only the residual
        // exposes. Both the rank decisions and the residual are judged on the equilibrated
        // system, so that they do not depend on the units and scaling of the network.
        Eigen::MatrixXcd x;
        // A non-finite stamp or termination skips the solve and is reported as singular.
        bool solved = stamp.allFinite() && terminations.allFinite();
        if (solved) {
            const detail::Equilibration scaling(stamp.cwiseAbs() + termination_magnitudes);
            const Eigen::MatrixXcd a = scaling.system(Eigen::MatrixXcd(stamp + terminations));
            const Eigen::MatrixXcd b = scaling.right_hand_side(excitation);
            const Eigen::MatrixXcd y = a.fullPivLu().solve(b);
            solved = !detail::fails_to_solve(a, y, b);
            if (solved) x = scaling.solution(y);
        }
        if (!solved) {
            error.set_error("Singular augmented MNA matrix at frequency index " +
                            std::to_string(f) +
                            ". Check stamp consistency and port reference definitions.");
            return nullptr;
        }
        for (size_t k = 0; k < p; ++k) {
            for (size_t j = 0; j < p; ++j) {
                // Column j of x holds the terminal voltages while port j is driven, and their
                // difference across port k is that port's voltage V.
                std::complex<double> v = x(signal[k], j);
                if (!grounded[k]) v -= x(reference[k], j);
                // With a = (V + z I) / (2 sqrt Re z) and b = (V - z I) / (2 sqrt Re z), a + b = V
                // / sqrt Re z. So b is V over root minus the incident wave, which is 1 only at the
                // driven port. For example, a matched driven port sees V = sqrt Re z, giving b =
                // 0.
                v = std::complex<double>(v.real() / root[k], v.imag() / root[k]);
                if (k == j) v -= 1.0;
                (*outputs[k * p + j])[f] = v;
            }
        }
    }
    return result;
}

}  // namespace ostra
