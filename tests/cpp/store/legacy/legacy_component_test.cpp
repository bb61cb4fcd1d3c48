/*
 * Tests the legacy binary reader by building files byte by byte with the Bytes and LegacyFile
 * builders, opening them as a Vtz6Stream and reading records with read_legacy_object or the
 * stream's component loaders. file.add appends a record and returns its location, and records name
 * others by these locations, so each record is built after what it points to unless a test works
 * out a location ahead. The fixture keeps the stream as a member so that its caches, such as the
 * connection table, stay open to inspection after load returns; repeated reads of one location
 * give the same object.
 */
#include <gtest/gtest.h>

#include <complex>

#include "circuit/model.hpp"
#include "circuit/s_matrix.hpp"
#include "circuit/time_domain_model.hpp"
#include "component/component.hpp"
#include "core/parametric_data.hpp"
#include "core/structure.hpp"
#include "geometry/label.hpp"
#include "geometry/rectangle.hpp"
#include "legacy_file.hpp"
#include "store/legacy/legacy_object.hpp"
#include "technology/port.hpp"
#include "technology/technology.hpp"
#include "technology/terminal.hpp"

namespace {

using namespace legacy_test;
using ostra::Component;
using ostra::ErrorHandler;
using ostra::Layer;
using ostra::LegacyTypeCode;
using ostra::Reference;

// Minimal technology record named tech with version string 1 for the given format version; the
// bytes after the three zero varints change at version 3.
Bytes technology_record(uint16_t version) {
    Bytes b;
    b.u8(3).string("tech").string("1").varint(0).varint(0).varint(0);
    if (version >= 3) b.varint(0).u8(0);
    else b.varint(0);  // version 1 and 2: one medium location, here never reached
    return b.no_parametric_data().base(version);
}

// Rectangle record starting at x; the bytes differ only in x, and each added copy is a separate
// record at its own location.
Bytes rectangle(int64_t x) {
    return Bytes().u8(8).u8(0).u8(0).point(x, 0).point(100, 100).base(6);
}

// The parts of a component record, written in file order by bytes().
struct ComponentRecord {
    std::string name = "cell";
    uint64_t technology = 0;
    std::vector<std::pair<std::string, uint64_t>> ports, port3ds, terminals, models;
    // Bytes written between the three named lists and the models; one test replaces the default
    // single zero with a three-byte value that the reader must step over whole.
    Bytes skipped = Bytes().varint(0);
    std::string optical_model, electrical_model;
    // Each layer entry lists record locations; a layer may appear twice or with no locations.
    std::vector<std::pair<Layer, std::vector<uint64_t>>> structures, labels;
    std::vector<uint64_t> references;
    Bytes parametric = Bytes().no_parametric_data();

    // Writes the fields in file order, ending with the parametric data and the common trailer from
    // base; the electrical model name exists only from version 3, so version 2 records omit it.
    Bytes bytes(uint16_t version) const {
        Bytes b;
        b.u8(13).string(name).varint(technology);
        for (const auto* list : {&ports, &port3ds, &terminals}) {
            b.varint(list->size());
            for (auto& [n, at] : *list) b.string(n).varint(at);
        }
        b.raw(skipped).varint(models.size());
        for (auto& [n, at] : models) b.string(n).varint(at);
        b.string(optical_model);
        if (version >= 3) b.string(electrical_model);
        for (const auto* list : {&structures, &labels}) {
            b.varint(list->size());
            for (auto& [layer, locations] : *list) {
                b.varint(layer.layer).varint(layer.datatype).varint(locations.size());
                for (uint64_t at : locations) b.varint(at);
            }
        }
        b.varint(references.size());
        for (uint64_t at : references) b.varint(at);
        return b.raw(parametric).base(version);
    }
};

class LegacyComponentTest : public ::testing::Test {
  protected:
    StubPrototypes prototypes;
    ErrorHandler error;
    // Kept after load so a test can query the stream's caches and load more objects from the same
    // file.
    std::unique_ptr<ostra::Vtz6Stream> stream;

    std::shared_ptr<Component> load(const LegacyFile& file, uint64_t location) {
        stream = open(file.bytes(), error);
        EXPECT_FALSE(error.failed()) << error.message;
        return ostra::read_legacy_object<Component>(*stream, LegacyTypeCode::Component, location,
                                                    error);
    }
};

TEST_F(LegacyComponentTest, ComponentWithItsContents) {
    LegacyFile file(6);
    // Records are added before whatever names them: the technology, the record the port refers to,
    // the port, two rectangles, a terminal over r1, a label and a model.
    uint64_t technology = file.add(technology_record(6));
    file.technology(technology, true, "tech", "1");
    uint64_t spec = file.add(Bytes().u8(7).u8(0).string("").signed_varint(50).point(0, 0)
                                 .varint(1).u8(0).f64(0).varint(0).base(6));
    uint64_t port = file.add(Bytes().u8(10).u8(0).point(0, 0).f64(0).varint(spec).base(6));
    uint64_t r1 = file.add(rectangle(0));
    uint64_t r2 = file.add(rectangle(1000));
    uint64_t terminal = file.add(Bytes().u8(18).u8(77).varint(5).varint(6).varint(r1).base(6));
    uint64_t label = file.add(Bytes().u8(12).u8(0).string("L").point(0, 0).base(6));
    uint64_t model = file.add(Bytes().u8(1).u8(0).string("Known").string("payload")
                                  .u8(5).string("fn").u8(0).u8(0).base(6));
    ComponentRecord record;
    record.technology = technology;
    record.ports = {{"P0", port}};
    record.terminals = {{"T", terminal}};
    // A three-byte skipped value checks that the reader moves past all of it before reaching the
    // models.
    record.skipped = Bytes().u8(0x80).u8(0x80).u8(0x01);
    // Both model names point to one location.
    record.models = {{"m1", model}, {"m2", model}};
    record.optical_model = "missing";
    record.electrical_model = "m2";
    // Layer 1 appears twice and layer 2 has no locations; r1 is used three times here and also by
    // the terminal.
    record.structures = {{Layer{1, 0}, {r1, r2}}, {Layer{2, 0}, {}}, {Layer{1, 0}, {r2, r1, r1}}};
    record.labels = {{Layer{3, 0}, {label}}};
    record.parametric = Bytes().u8(5).string("make_cell").u8(0).u8(0);
    uint64_t at = file.add(record.bytes(6));
    file.component(at, true, "cell");

    auto component = load(file, at);
    ASSERT_NE(component, nullptr) << error.message;
    EXPECT_EQ(component->name, "cell");
    EXPECT_EQ(component->technology->name, "tech");
    ASSERT_EQ(component->ports.count("P0"), 1u);
    auto& terminal_object = *component->terminals.at("T");
    EXPECT_EQ(terminal_object.routing_layer, (Layer{5, 6}));
    EXPECT_EQ(component->models.size(), 2u);
    // One location read twice gives one shared model object.
    EXPECT_EQ(component->models.at("m1"), component->models.at("m2"));
    EXPECT_EQ(std::dynamic_pointer_cast<StubModel>(component->models.at("m1"))->bytes, "payload");
    EXPECT_EQ(component->models.at("m1")->parametric_data->function_name(), "fn");
    // The optical model name is kept as written even though no model of that name exists.
    EXPECT_EQ(component->active_optical_model_name, "missing");
    EXPECT_EQ(component->active_electrical_model_name, "m2");
    // The empty layer 2 is dropped, and both layer 1 lists merge into one list of five: r1, r2,
    // r2, r1, r1.
    ASSERT_EQ(component->structures.size(), 1u);
    ASSERT_EQ(component->structures.at(Layer{1, 0}).size(), 5u);
    // Entries 1 and 2 both come from r2's location and so are the same object.
    EXPECT_EQ(component->structures.at(Layer{1, 0})[1],
              component->structures.at(Layer{1, 0})[2]);
    // Entry 0 is r1, the same object the terminal holds.
    EXPECT_EQ(component->structures.at(Layer{1, 0})[0], terminal_object.structure);
    EXPECT_EQ(component->labels.at(Layer{3, 0}).size(), 1u);
    EXPECT_EQ(component->parametric_data->function_name(), "make_cell");
    EXPECT_TRUE(component->virtual_nets.empty());
}

TEST_F(LegacyComponentTest, VersionTwoHasNoElectricalModelName) {
    LegacyFile file(2);
    // The version 2 technology record ends with one location, here pointing at a record added
    // first.
    uint64_t optical = file.add(Bytes().u8(2).string("m"));
    Bytes technology;
    technology.u8(3).string("tech").string("1").varint(0).varint(0).varint(0).varint(optical);
    uint64_t technology_at = file.add(technology.no_parametric_data().base(2));
    file.technology(technology_at, true, "tech", "1");
    ComponentRecord record;
    record.technology = technology_at;
    record.optical_model = "opt";
    record.structures = {{Layer{4, 0}, {file.add(rectangle(0))}}};
    uint64_t at = file.add(record.bytes(2));
    file.component(at, true, "cell");
    auto component = load(file, at);
    ASSERT_NE(component, nullptr) << error.message;
    EXPECT_EQ(component->active_optical_model_name, "opt");
    // With no electrical name in a version 2 record, the name reads as empty.
    EXPECT_EQ(component->active_electrical_model_name, "");
    EXPECT_EQ(component->structures.at(Layer{4, 0}).size(), 1u);
}

TEST_F(LegacyComponentTest, ReferencesCarryTheVirtualConnections) {
    LegacyFile file(6);
    uint64_t technology = file.add(technology_record(6));
    file.technology(technology, true, "tech", "1");
    ComponentRecord child;
    child.name = "child";
    child.technology = technology;
    uint64_t child_at = file.add(child.bytes(6));
    file.component(child_at, false, "child");
    // R2: flags 8 with a 3 by 2 repetition, no connections.
    Bytes r2;
    // The repetition fields follow the origin: 3 columns, 2 rows and spacing 1000 by 2000, as the
    // checks below confirm.
    r2.u8(14).u8(8).varint(child_at).point(100, 200).varint(3).varint(2).point(1000, 2000);
    r2.u8(0).no_update_kwargs().base(6);
    uint64_t r2_at = file.add(r2);
    // R1: reflected and rotated, one connection to R2 and one to itself.
    Bytes r1;
    r1.u8(14).u8(3).varint(child_at).point(0, 0).f64(90.0);
    // The connection names R2 by location, so R1 is added after it; ports P1 and P0 each carry
    // repetition index 0.
    r1.u8(1).varint(r2_at).string("P1").varint(0).string("P0").varint(0);
    // The self-connection carries repetition indices 1 and 2 after its port names, which the
    // checks read back.
    r1.u8(2).string("A").varint(1).string("B").varint(2);
    r1.u8(0).no_update_kwargs().base(6);
    uint64_t r1_at = file.add(r1);
    ComponentRecord parent;
    parent.name = "parent";
    parent.technology = technology;
    // R1 comes first in the parent, so it becomes references[0] and R2 becomes references[1].
    parent.references = {r1_at, r2_at};
    uint64_t parent_at = file.add(parent.bytes(6));
    file.component(parent_at, true, "parent");

    auto component = load(file, parent_at);
    ASSERT_NE(component, nullptr) << error.message;
    ASSERT_EQ(component->references.size(), 2u);
    const auto& a = component->references[0];
    const auto& b = component->references[1];
    // Both references point to one child component object, because the child's location is read
    // once.
    EXPECT_EQ(a->component, b->component);
    EXPECT_TRUE(a->x_reflection);
    EXPECT_EQ(a->rotation, 90.0);
    // Scaling is not in the record and reads as 1.
    EXPECT_EQ(a->scaling, 1.0);
    EXPECT_EQ(b->origin, ostra::Vector2i(100, 200));
    EXPECT_EQ(b->repetition.columns, 3u);
    EXPECT_EQ(b->repetition.rows, 2u);
    EXPECT_EQ(b->repetition.spacing, ostra::Vector2i(1000, 2000));
    // Even with no update arguments written, update_kwargs is not null.
    EXPECT_NE(b->update_kwargs, nullptr);
    ASSERT_EQ(component->virtual_connections.size(), 2u);
    const auto& first = component->virtual_connections[0];
    EXPECT_EQ(first.reference0, a);
    EXPECT_EQ(first.reference1, b);
    EXPECT_EQ(first.port_name0, "P1");
    EXPECT_EQ(first.port_name1, "P0");
    const auto& second = component->virtual_connections[1];
    EXPECT_EQ(second.reference0, a);
    EXPECT_EQ(second.reference1, a);
    EXPECT_EQ(second.repetition_index0, 1u);
    EXPECT_EQ(second.repetition_index1, 2u);
    // The stream also keeps both connections, keyed by the reference R1.
    EXPECT_EQ(stream->reference_connections.at(a.get())->size(), 2u);

    // The child loaded by name is the referenced one.
    auto children = stream->load_component("child", error);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0], a->component);
}

TEST_F(LegacyComponentTest, ReferenceToAComponentOutsideTheTable) {
    LegacyFile file(6);
    uint64_t technology = file.add(technology_record(6));
    file.technology(technology, true, "tech", "1");
    ComponentRecord child;
    child.technology = technology;
    // The child is added but never entered in the file's component table, so following the
    // reference fails with the table message.
    uint64_t child_at = file.add(child.bytes(6));
    Bytes reference;
    reference.u8(14).u8(0).varint(child_at).point(0, 0).u8(0).no_update_kwargs().base(6);
    ComponentRecord parent;
    parent.technology = technology;
    parent.references = {file.add(reference)};
    uint64_t parent_at = file.add(parent.bytes(6));
    file.component(parent_at, true, "parent");
    EXPECT_EQ(load(file, parent_at), nullptr);
    EXPECT_EQ(error.message, "Object not found in file table: invalid or corrupted file.");
}

TEST_F(LegacyComponentTest, ComponentPlacingItselfIsRefused) {
    LegacyFile file(6);
    uint64_t technology = file.add(technology_record(6));
    file.technology(technology, true, "tech", "1");
    // The component record follows its reference, which names it with a four-byte location.
    uint64_t reference_at = file.next_location();
    auto reference = [&](uint64_t cell) {
        return Bytes().u8(14).u8(0).wide_varint(cell, 4).point(0, 0).u8(0).no_update_kwargs()
            .base(6);
    };
    // wide_varint writes four bytes whatever the value, so the reference has the same length with
    // 0 as with the final location, and the cell starts right after it.
    uint64_t cell_at = reference_at + reference(0).data.size();
    // These asserts confirm the predicted locations before loading.
    ASSERT_EQ(file.add(reference(cell_at)), reference_at);
    ComponentRecord cell;
    cell.technology = technology;
    cell.references = {reference_at};
    ASSERT_EQ(file.add(cell.bytes(6)), cell_at);
    file.component(cell_at, true, "cell");
    // The reader must detect that the cell places itself and refuse it with a message.
    EXPECT_EQ(load(file, cell_at), nullptr);
    EXPECT_EQ(error.message, "Self-referencing object: invalid or corrupted file.");
}

TEST_F(LegacyComponentTest, AbsentModelDropsTheComponentWithoutMessage) {
    LegacyFile file(6);
    uint64_t technology = file.add(technology_record(6));
    file.technology(technology, true, "tech", "1");
    ComponentRecord record;
    record.technology = technology;
    // The model record here leads to an absent model, so the component is dropped with no message
    // and error level 0.
    record.models = {{"m", file.add(Bytes().u8(1).u8(1))}};
    uint64_t at = file.add(record.bytes(6));
    file.component(at, true, "cell");
    EXPECT_EQ(load(file, at), nullptr);
    EXPECT_EQ(error.level, 0);
}

// The prototype reports its own failures (to Python); the record gives nothing.
TEST_F(LegacyComponentTest, UnregisteredModelClassGivesNothing) {
    LegacyFile file(6);
    uint64_t at = file.add(Bytes().u8(1).u8(0).string("Unknown").string("x").u8(0).u8(0).u8(0)
                               .base(6));
    stream = open(file.bytes(), error);
    // Reading the model record of an unregistered class gives null and leaves the error level at
    // 0.
    EXPECT_EQ(ostra::read_legacy_object(*stream, 1, at, error), nullptr);
    EXPECT_EQ(error.level, 0);
}

TEST_F(LegacyComponentTest, DamagedRecordIsReadOnceAndReportedEachTime) {
    LegacyFile file(6);
    uint64_t technology = file.add(technology_record(6));
    file.technology(technology, true, "tech", "1");
    // A child whose model class is not registered, and one whose label location holds a
    // rectangle.
    ComponentRecord absent;
    absent.technology = technology;
    absent.models = {{"m", file.add(Bytes().u8(1).u8(0).string("Unknown").string("")
                                        .no_parametric_data().base(6))}};
    uint64_t absent_at = file.add(absent.bytes(6));
    ComponentRecord damaged;
    damaged.technology = technology;
    damaged.labels = {{Layer{1, 0}, {file.add(rectangle(0))}}};
    uint64_t damaged_at = file.add(damaged.bytes(6));
    // Each child is entered in the table and referenced by three parents, so loading reaches it
    // three times.
    for (uint64_t child : {absent_at, damaged_at}) {
        file.component(child, false, "child");
        for (int i = 0; i < 3; ++i) {
            Bytes reference;
            reference.u8(14).u8(0).varint(child).point(0, 0).u8(0).no_update_kwargs().base(6);
            ComponentRecord parent;
            parent.technology = technology;
            parent.references = {file.add(reference)};
            file.component(file.add(parent.bytes(6)), true, "parent");
        }
    }
    stream = open(file.bytes(), error);
    // The model read counter is static, so it is reset before counting.
    StubModel::reads = 0;
    ErrorHandler first;
    EXPECT_TRUE(stream->load_components(true, first).empty());
    // Three parents reach the absent child, yet its model record is read only once.
    EXPECT_EQ(StubModel::reads, 1);
    EXPECT_EQ(first.message, "Unexpected object type: invalid or corrupted file.");
    ErrorHandler again;
    // The damaged record reports again on every later read, while the absent one stays silent and
    // is not read again.
    EXPECT_EQ(ostra::read_legacy_object(*stream, 13, damaged_at, again), nullptr);
    EXPECT_EQ(again.message, "Unexpected object type: invalid or corrupted file.");
    ErrorHandler silent;
    EXPECT_EQ(ostra::read_legacy_object(*stream, 13, absent_at, silent), nullptr);
    EXPECT_EQ(silent.level, 0);
    EXPECT_EQ(StubModel::reads, 1);
}

TEST_F(LegacyComponentTest, NetworkMatricesAndTimeDomainModelsAreRead) {
    LegacyFile file(6);
    // S matrix: 2 frequencies, one element of 2 complex values, no ports.
    uint64_t s_at = file.add(Bytes()
                                 .u8(15)
                                 .varint(2).f64(1e9).f64(2e9)
                                 .varint(1).string("a@0").string("b@0")
                                 .f64(1).f64(2).f64(3).f64(4)
                                 .varint(0).varint(0)
                                 .base(6));
    // Pole-residue matrix: one pole, one element of 2 values, one delay, no ports.
    uint64_t p_at = file.add(Bytes()
                                 .u8(16)
                                 .varint(1).f64(-1).f64(0)
                                 .varint(1).string("A").string("A")
                                 .f64(1).f64(0).f64(0.5).f64(0)
                                 .varint(1).string("A").string("A").f64(2.0)
                                 .varint(0).varint(0)
                                 .f64(6.283185307179586)
                                 .base(6));
    // The time-domain record names the pole-residue record by location, with time step 1.0.
    uint64_t t_at = file.add(Bytes().u8(19).varint(p_at).f64(1.0).base(6));
    ErrorHandler local;
    auto s = open(file.bytes(), local);
    auto matrix = std::dynamic_pointer_cast<ostra::SMatrix>(ostra::read_legacy_object(*s, 15, s_at, local));
    ASSERT_TRUE(matrix) << local.message;
    EXPECT_EQ(matrix->frequencies, (std::vector<double>{1e9, 2e9}));
    auto values = matrix->elements.at({"a@0", "b@0"});
    EXPECT_EQ(values, (std::vector<std::complex<double>>{{1, 2}, {3, 4}}));
    auto model = std::dynamic_pointer_cast<ostra::TimeDomainModel>(
        ostra::read_legacy_object(*s, 19, t_at, local));
    ASSERT_TRUE(model) << local.message;
    EXPECT_EQ(model->time_step, 1.0);
    EXPECT_EQ(model->elements.at(0).delay, 2u);
    EXPECT_EQ(model->pole_residue_matrix->residues.at({"A", "A"}).size(), 2u);
    // The time-domain model's matrix location must hold a pole-residue matrix.
    LegacyFile wrong(6);
    uint64_t other = wrong.add(Bytes().u8(15).varint(0).varint(0).varint(0).varint(0).base(6));
    uint64_t bad = wrong.add(Bytes().u8(19).varint(other).f64(1.0).base(6));
    ErrorHandler mismatch;
    auto w = open(wrong.bytes(), mismatch);
    // Read first as its own kind, the object at other is cached as an S matrix, and the
    // time-domain record pointing at it is refused.
    ASSERT_TRUE(ostra::read_legacy_object(*w, 15, other, mismatch));
    EXPECT_EQ(ostra::read_legacy_object(*w, 19, bad, mismatch), nullptr);
    EXPECT_EQ(mismatch.message, "Unexpected object type: invalid or corrupted file.");
}

TEST_F(LegacyComponentTest, ObjectReadAsOneKindIsNotHandedOutAsAnother) {
    LegacyFile file(6);
    uint64_t at = file.add(rectangle(0));
    stream = open(file.bytes(), error);
    ASSERT_NE(ostra::read_legacy_object(*stream, 8, at, error), nullptr);
    // Once read as a rectangle, the same location requested under tag 12 is refused instead of
    // being handed out.
    EXPECT_EQ(ostra::read_legacy_object(*stream, 12, at, error), nullptr);
    EXPECT_EQ(error.message, "Unexpected object type: invalid or corrupted file.");
}

TEST_F(LegacyComponentTest, MissingPrototypesAreReported) {
    // Clearing the global parametric data prototype leaves the technology's parametric data
    // unreadable, which is reported by name.
    ostra::config.parametric_data_prototype.reset();
    LegacyFile file(6);
    uint64_t technology = file.add(technology_record(6));
    file.technology(technology, true, "tech", "1");
    stream = open(file.bytes(), error);
    EXPECT_EQ(ostra::read_legacy_object(*stream, 3, technology, error), nullptr);
    EXPECT_EQ(error.message, "Parametric data reader not available.");
}

}  // namespace
