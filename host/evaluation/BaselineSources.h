// The reference sources both global-matrix baselines are fitted over: the
// sources of each reference file as it stood when the baselines were fixed
// (data/baseline-sources.txt, built into the program), whatever the files
// hold now, so that the baselines stay one yardstick while the reference
// files change.
#pragma once

#include "spectra/Catalogue.h"

#include <string>
#include <vector>

namespace host {

struct BaselineSourceList {
    std::string file;    // the reference file's name
    float version = 0.f; // its version when its list was fixed
    std::vector<const spectra::Source*> sources;
};

// The fixed list for the reference file of `set`. Throws std::runtime_error
// when the list names a source the catalogue no longer has, or has no list
// for the file.
const BaselineSourceList& baselineSources(spectra::ReferenceSet set);

} // namespace host
