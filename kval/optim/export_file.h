// Writing the problem to a file in LP or MPS format through HiGHS's own
// writers, with the model's names (rewritten where the format needs it,
// export_names.h).
#pragma once

#include "optim/column_names.h"
#include "optim/highs_model.h"
#include "optim/names.h"
#include "optim/problem.h"

#include <string>
#include <string_view>

namespace kval::optim {

ExportResult export_problem(const ProblemView &problem, const ColumnNames &column_names, const NameList &row_names,
                            std::string_view options, const std::string &path) noexcept;

}  // namespace kval::optim
