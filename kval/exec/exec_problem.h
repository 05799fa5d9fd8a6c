// The interpreter's work on a model's optimisation problem: variables
// (columns) and constraints (rows) with the model's names, linear
// expressions, attributes, solver settings and the solve. Failures are
// thrown as RunError, as in the interpreter loop.
//
// A variable's cell holds its column plus one, a constraint's cell its row
// plus one; 0 means there is none (a zero cell, an entry never used).
#pragma once

#include "exec/exec_objects.h"
#include "program/paramtext.h"
#include "program/program.h"

#include <string>

namespace kval::exec {

class Run;
class ModelData;

// DVNEW: a new column for a scalar decision entity.
void new_variable(ModelData &data, uint32_t global, int32_t kind, double lower, double upper);
// DVARRAY: the kind and bounds of the array's variables, and a column for
// every entry of a dense array.
void new_variable_array(ModelData &data, ArrayObj &a, int32_t kind, double lower, double upper);
// DVARGET: the variable of an existing entry (its cell), made when the
// entry has none yet.
Cell entry_variable(ModelData &data, ArrayObj &a, Cell &entry, const int32_t *positions);
// The index value at `position` of an array's index set as a name writes
// it: strings bare, numbers as written (empty outside the set).
std::string index_text(const SetObj &set, int32_t position);
// The name of an entry's row or column: `name(v1,v2)`.
std::string entry_name(const ArrayObj &a, const int32_t *positions);
// The same name into `out`, whose storage is reused.
void write_entry_name(std::string &out, const ArrayObj &a, const int32_t *positions);

// LINADD: acc += scale * src (src may be null: the expression 0).
void add_linear(LinObj &acc, const LinObj *src, double scale);
// LINMUL, LINDIV: a new expression; one side of a product, and a divisor,
// must hold no variable.
Cell linear_product(Heap &heap, Cell a, Cell b);
Cell linear_quotient(Heap &heap, Cell a, Cell b);
// The message of a product of two expressions with variables where no
// quadratic term is allowed.
inline constexpr const char *kNonLinearProduct = kNonLinearProductText;
// QUADMUL (exec_quadratic.cpp): a new expression, the product of a and b,
// which may hold quadratic terms; a product with a quadratic one must have
// a constant other side.
Cell quadratic_product(Heap &heap, Cell a, Cell b);
// Appends scale times the quadratic terms of src to acc.
void add_quadratic(LinObj &acc, const LinObj &src, double scale);
// Why a solve with a quadratic objective was refused, as its ERROR says.
std::string refusal_text(optim::SolveRefusal refusal, bool maximise);
// LINVAL: the expression at the solution of the last solve.
double linear_value(ModelData &data, Cell lin);

// CONSETG, CONSETA: states the row `name` as lower <= lin <= upper into
// the constraint's cell (a row stated again under its name is replaced).
void state_row(ModelData &data, const std::string &name, Cell &cell, double lower, double upper, Cell lin);

double variable_attribute(ModelData &data, Cell var, uint32_t which);
void set_variable_bound(ModelData &data, Cell var, uint32_t which, double value);
double constraint_attribute(ModelData &data, Cell row, uint32_t which);

// SOLVE: the solver's log goes to the run's output stream; a stop or
// terminate request ends the solve with what it found.
void solve_problem(Run &run, Cell objective, bool maximise);
// PROBATTR (also for the entity interface's `problem.NAME`) and PROBSET.
Cell problem_attribute(ModelData &data, uint32_t which);
void set_solver_setting(ModelData &data, uint32_t which, Cell value);
// A run parameter named `solver.NAME`: false when NAME is no setting or
// the value does not fit it (`why` says which).
bool apply_solver_parameter(optim::Settings &settings, const ParamValue &v, std::string &why);

}  // namespace kval::exec
