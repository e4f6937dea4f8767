// Reference databases and per-chip caches for the tests, written with plain
// SQL (independently of the plug-in's writer) into temporary folders that the
// device paths are mapped onto. No gtest: a failed statement throws.
#pragma once

#include "common/TestSupport.h"

#include <filesystem>
#include <locale.h>
#include <string>
#include <vector>

namespace ldbtest {

// Runs one or more SQL statements on `file` (created when missing); throws
// std::runtime_error with sqlite's message when one fails.
void runSql(const std::filesystem::path& file, const std::string& sql);
// The first column of every row of `query`, as text.
std::vector<std::string> queryColumn(const std::filesystem::path& file, const std::string& query);

struct Spectrum {
    int id;
    float x, y, z;
    std::vector<float> samples;
};

// A reference file: Info (version, sources, columns, samples) and Spectra
// (ID, X, Y, Z, L0 .. L<S-1>) with one row per entry of `spectra`.
void writeReference(const std::filesystem::path& file, const std::string& version, int sources,
                    const std::vector<Spectrum>& spectra);
// `sources` rows with IDs 0 .. sources-1, each XYZ (1, 1, 1) and one sample.
void writeFlatReference(const std::filesystem::path& file, const std::string& version, int sources);

// Whether the first `count` values of `loaded` equal `written` to the six
// decimals a cache file keeps (all of them when count is 0).
bool printedEqual(const std::vector<float>& loaded, const std::vector<float>& written, size_t count = 0);

// A system folder holding Vantish.plugin and a state folder, mapped for one test.
class LightDbFolders {
public:
    LightDbFolders();
    std::filesystem::path bigDB(const char* name = "bzlight.sqlite") const
    {
        return system_.path() / "Vantish.plugin" / name;
    }
    std::filesystem::path cacheFile(int orientation) const;

    vt::DeviceRoots roots_;
    vt::TempDir system_;
};

// A locale whose decimal separator is ',' (generated into a temporary folder
// when none is installed), or 0 when none can be had.
locale_t commaDecimalLocale();

// Switches the calling thread's locale for one scope.
class ThreadLocale {
public:
    explicit ThreadLocale(locale_t locale) : previous_(uselocale(locale)) {}
    ~ThreadLocale() { uselocale(previous_); }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    locale_t previous_;
};

} // namespace ldbtest
