// The cumulative distribution of Δu′v′ as an SVG element: for the plug-in and
// the global-matrix baseline, the share of readings (0–100 %) whose error is
// at most Δu′v′, on a logarithmic Δu′v′ axis spanning whole decades.
#pragma once

#include "host/evaluation/Evaluation.h"

#include <string>
#include <vector>

namespace host {

// The decades [10^low, 10^high] the axis spans: from the smallest error above
// zero (at least 10⁻⁶) to the largest, at least one decade; errors of 0 sit on
// the left edge.
std::pair<int, int> errorDecades(const std::vector<LightResult>& results);

std::string errorDistributionSvg(const std::vector<LightResult>& results, int widthPx, const std::string& title);

} // namespace host
