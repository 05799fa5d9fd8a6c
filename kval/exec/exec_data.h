// The data of one model instance: its entities (one cell per entity of the
// program) and the heap holding their values. A run starts from fresh data
// and leaves its data behind, so that the caller can read the entities
// after the run; resetting the model drops it.
#pragma once

#include "exec/exec_heap.h"
#include "optim/problem.h"
#include "program/program.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kval {
struct LoadedProgram;
}

namespace kval::exec {

class ModelData {
public:
    explicit ModelData(std::shared_ptr<const LoadedProgram> prog);
    ModelData(const ModelData &) = delete;
    ModelData &operator=(const ModelData &) = delete;

    const Program &program() const { return program_; }
    Heap &heap() { return heap_; }
    Cell *globals() { return globals_.data(); }
    size_t global_count() const { return globals_.size(); }

    // A constant of the pool of the base type (parameter defaults, array
    // defaults): reals, strings, or integers for integers and booleans.
    Cell constant_cell(int32_t base, uint32_t constant) const;
    // The type code of an entity as the C interface reports it (constants
    // 0x1000 and parameters 0xD000 with their base type).
    int32_t type_code(uint32_t global) const;
    // A fresh, empty value of a container type (sets, ranges, lists,
    // arrays over the current index sets).
    Cell new_container(uint32_t type);
    // A new empty set of a set type (with its parts when compound).
    SetObj *new_set(uint32_t type);
    // A copy of a value of the type: containers are copied in depth,
    // other values are shared (strings and texts never change in place).
    Cell copy_value(uint32_t type, Cell v);
    // The index sets an array type is taken over now.
    std::vector<SetObj *> index_sets(uint32_t array_type);
    void mark_roots(Heap &h) const;
    // True when `s` is the address of one of the program's string
    // constants (which cells hold without copying them to the heap).
    bool is_program_string(const char *s) const;

    // The optimisation problem the model has stated (made at its first
    // variable or constraint), and the solver's settings of this run.
    optim::Problem &problem();
    const optim::Problem *stated_problem() const { return problem_.get(); }
    // At the end of a run: the solver instance its solves kept goes (the
    // problem and its last results stay).
    void release_solver() noexcept {
        if (problem_) problem_->release_solver();
    }
    optim::Settings &solver_settings() { return solver_settings_; }
    // A new column; its number, counted from 0.
    int32_t add_column(std::string_view name, optim::VarKind kind, double lower, double upper);
    // What the cell of a decision variable or constraint (its column or
    // row plus one, 0 when there is none) gives through the C interface:
    // the address of the variable's solution value or the constraint's
    // activity (of 0 before a solve).
    Cell exported(int32_t base, Cell c) const;
    // The array of reals the entity interface gives for `ENTITY.ATTR` of an
    // array of variables or constraints (exec_attributes.cpp), made anew at
    // each question: it stays valid until the same name is asked for again
    // or the data goes.
    ArrayObj *attribute_array(const std::string &name, uint32_t global, uint32_t which);

private:
    std::shared_ptr<const LoadedProgram> prog_;
    const Program &program_;
    Heap heap_;
    std::vector<Cell> globals_;
    // The constants' addresses, sorted; made at the first question.
    mutable std::vector<const char *> program_strings_;
    mutable bool program_strings_made_ = false;
    std::unique_ptr<optim::Problem> problem_;
    optim::Settings solver_settings_;
    // Owned here, outside the heap: no run collects them.
    std::mutex attribute_mu_;
    std::unordered_map<std::string, std::unique_ptr<ArrayObj>> attribute_arrays_;
};

}  // namespace kval::exec
