// The colour results of `vantish run` and `vantish live`, one line each: CSV
// under a header, or JSON lines.
#pragma once

#include "host/session/ColourResult.h"
#include "host/session/ReferenceSimilarity.h"

#include <ostream>

namespace vantish {

class ResultPrinter {
public:
    // Writes the CSV header at once (none for JSON lines).
    ResultPrinter(std::ostream& out, bool json);
    void print(const host::ColourResult& result);

private:
    std::ostream& out_;
    bool json_;
};

} // namespace vantish
