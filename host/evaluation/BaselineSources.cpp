/*
 * Gives each reference file's fixed list of baseline sources. The program's built-in text is
 * parsed once into a map keyed by file name, and `baselineSources` finds the file belonging to a
 * reference set and returns its list from that map.
 */
#include "host/evaluation/BaselineSources.h"

#include "host/evaluation/BaselineSourcesText.h"

#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace host {

namespace {

// Lines of the form "file <name> <version>" start a list, and each later non-blank line that is
// not a comment names a catalogue source for it. A repeated file line starts that list over.
std::map<std::string, BaselineSourceList> parse(const char* text)
{
    std::map<std::string, BaselineSourceList> lists;
    std::istringstream in(text);
    std::string line;
    BaselineSourceList* current = nullptr;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // rfind at position 0 is a prefix test.
        if (line.rfind("file ", 0) == 0) {
            std::istringstream words(line.substr(5));
            std::string name;
            float version = 0.f;
            words >> name >> version;
            current = &lists[name];
            *current = {name, version, {}};
            continue;
        }
        const spectra::Source* s = spectra::findSource(line);
        // A source line before any file line, or a name the catalogue lacks, throws instead of
        // being skipped.
        if (!current || !s)
            throw std::runtime_error("the baselines' fixed source list names " + line +
                                     (current ? ", which the catalogue no longer has" : " before any file"));
        current->sources.push_back(s);
    }
    return lists;
}

} // namespace

const BaselineSourceList& baselineSources(spectra::ReferenceSet set)
{
    static std::once_flag once;
    static std::map<std::string, BaselineSourceList> lists;
    // `call_once` parses at most once across threads. If `parse` throws, the flag stays unset and
    // the next call tries again.
    std::call_once(once, [] { lists = parse(kBaselineSourcesText); });
    // The first reference file with a matching set decides the list.
    for (const spectra::ReferenceFile& f : spectra::kReferenceFiles)
        if (f.set == set) {
            const auto it = lists.find(f.fileName);
            if (it == lists.end())
                throw std::runtime_error(std::string("the baselines have no fixed source list for ") + f.fileName);
            return it->second;
        }
    throw std::runtime_error("the unit's reference set has no file");
}

} // namespace host
