#pragma once

#include <vector>

namespace bench_support {

// The middle value of the samples (the upper of the two middle ones for an even count); 0 when there are none.
double median(std::vector<double> samples);

}  // namespace bench_support
