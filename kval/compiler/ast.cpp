#include "compiler/ast.h"

#include <algorithm>

namespace kval::mc {

// Destroying a left-leaning tree recursively would need one stack frame per
// operator of a chain. Instead the descendants are moved into this node's own
// operand list and released one at a time, each with its list already empty.
Expr::~Expr() {
    while (!args.empty()) {
        ExprPtr last = std::move(args.back());
        args.pop_back();
        if (!last) continue;
        for (ExprPtr &a : last->args) args.push_back(std::move(a));
        last->args.clear();
    }
}

std::vector<Expr *> binary_chain(Expr &e) {
    std::vector<Expr *> links;
    for (Expr *at = &e; at->kind == ExprKind::Binary; at = at->args[0].get()) links.push_back(at);
    std::reverse(links.begin(), links.end());
    return links;
}

}  // namespace kval::mc
