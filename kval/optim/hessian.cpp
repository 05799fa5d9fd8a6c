#include "optim/hessian.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kval::optim {

namespace {

struct Entry {
    int32_t column;
    int32_t row;  // >= column
    double value;
};

// The sum of x[k] * y[k] for k < n, in four running sums so that the
// compiler can keep them in vector registers.
double dot(const double *x, const double *y, size_t n) noexcept {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        s0 += x[k] * y[k];
        s1 += x[k + 1] * y[k + 1];
        s2 += x[k + 2] * y[k + 2];
        s3 += x[k + 3] * y[k + 3];
    }
    for (; k < n; ++k) s0 += x[k] * y[k];
    return (s0 + s1) + (s2 + s3);
}

}  // namespace

HessianBuild build_hessian(std::span<const QuadTerm> terms, int32_t columns, Hessian &out) {
    out.clear();
    std::vector<Entry> entries;
    entries.reserve(terms.size());
    for (const QuadTerm &t : terms) {
        if (t.first < 0 || t.first >= columns || t.second < 0 || t.second >= columns) return HessianBuild::BadColumn;
        if (!std::isfinite(t.coefficient)) return HessianBuild::NotFinite;
        int32_t row = std::max(t.first, t.second), column = std::min(t.first, t.second);
        entries.push_back({column, row, row == column ? 2 * t.coefficient : t.coefficient});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.column != b.column ? a.column < b.column : a.row < b.row; });
    // Merge equal positions in place, then drop what merged to 0.
    size_t kept = 0;
    for (size_t i = 0; i < entries.size();) {
        Entry e = entries[i];
        for (++i; i < entries.size() && entries[i].column == e.column && entries[i].row == e.row; ++i)
            e.value += entries[i].value;
        if (!std::isfinite(e.value)) return HessianBuild::NotFinite;
        if (e.value != 0.0) entries[kept++] = e;
    }
    entries.resize(kept);
    if (entries.empty()) return HessianBuild::Ok;
    if (entries.size() > size_t(std::numeric_limits<int32_t>::max())) return HessianBuild::TooLarge;
    out.dimension = columns;
    out.start.assign(size_t(columns) + 1, 0);
    out.index.reserve(entries.size());
    out.value.reserve(entries.size());
    for (const Entry &e : entries) {
        ++out.start[size_t(e.column) + 1];
        out.index.push_back(e.row);
        out.value.push_back(e.value);
    }
    for (size_t c = 0; c < size_t(columns); ++c) out.start[c + 1] += out.start[c];
    return HessianBuild::Ok;
}

Convexity check_convexity(const Hessian &h, Sense sense) {
    if (h.empty()) return Convexity::Convex;
    // The columns that appear in Q, numbered 0..n-1.
    std::vector<int32_t> local(size_t(h.dimension), -1);
    int32_t n = 0;
    for (int32_t c = 0; c < h.dimension; ++c)
        for (int32_t k = h.start[size_t(c)]; k < h.start[size_t(c) + 1]; ++k) {
            if (local[size_t(c)] < 0) local[size_t(c)] = n++;
            if (local[size_t(h.index[size_t(k)])] < 0) local[size_t(h.index[size_t(k)])] = n++;
        }
    if (n > kMaxCheckedQuadraticColumns) return Convexity::TooLarge;
    // The dense lower triangle, packed by rows: (i, j), j <= i, at i(i+1)/2 + j.
    auto at = [](size_t i, size_t j) { return i * (i + 1) / 2 + j; };
    std::vector<double> a(size_t(n) * size_t(n + 1) / 2, 0.0);
    double sign = sense == Sense::Maximise ? -1.0 : 1.0, largest = 0;
    for (int32_t c = 0; c < h.dimension; ++c)
        for (int32_t k = h.start[size_t(c)]; k < h.start[size_t(c) + 1]; ++k) {
            size_t i = size_t(local[size_t(h.index[size_t(k)])]), j = size_t(local[size_t(c)]);
            if (i < j) std::swap(i, j);
            a[at(i, j)] = sign * h.value[size_t(k)];
            largest = std::max(largest, std::fabs(h.value[size_t(k)]));
        }
    // LDL^T without pivoting, row by row (each row of the packed triangle
    // is contiguous): row i holds l_ij for j < i and the pivot d_i at i.
    // A semidefinite matrix never has a negative pivot, and has a zero one
    // only where the rest of its column is zero; rounding is allowed for by
    // the tolerance. u holds l_ij * d_j of the row being factorised.
    const double tolerance = 1e-9 * largest * std::max(1.0, std::sqrt(double(n)));
    const size_t size = size_t(n);
    std::vector<double> u(size, 0.0);
    for (size_t i = 0; i < size; ++i) {
        double *row = &a[at(i, 0)];
        for (size_t j = 0; j <= i; ++j) {
            double s = row[j] - dot(u.data(), &a[at(j, 0)], j);
            if (j == i) {
                if (s < -tolerance) return Convexity::NotConvex;
                row[i] = s <= tolerance ? 0.0 : s;
                break;
            }
            double d = a[at(j, j)];
            if (d == 0.0) {
                if (std::fabs(s) > tolerance) return Convexity::NotConvex;
                u[j] = row[j] = 0.0;
            } else {
                u[j] = s;
                row[j] = s / d;
            }
        }
    }
    return Convexity::Convex;
}

}  // namespace kval::optim
