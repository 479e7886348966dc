#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace bench {

struct Summary {
    size_t count = 0;
    double median = 0, p95 = 0, min = 0, max = 0;
};

// Median of the middle two for an even count; the 95th percentile by nearest rank.
inline Summary summarize(std::vector<double> values) {
    Summary s;
    s.count = values.size();
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.p95 = values[size_t(std::ceil(0.95 * double(n))) - 1];
    s.min = values.front();
    s.max = values.back();
    return s;
}

}  // namespace bench
