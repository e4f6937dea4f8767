// Light spectra from files: CGATS, two-column CSV, other grids
// resampled, and files that give no spectrum named with the reason.
#include "common/TestSupport.h"
#include "host/inputs/SpectrumFile.h"
#include "spectra/CieData.h"
#include "spectra/CieIlluminants.h"
#include "spectra/Colorimetry.h"
#include "spectra/Planck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

namespace fs = std::filesystem;

fs::path write(const vt::TempDir& dir, const std::string& name, const std::string& text)
{
    std::ofstream(dir.path() / name) << text;
    return dir.path() / name;
}

std::string errorOf(const fs::path& file)
{
    try {
        host::loadSpectrumFile(file);
    } catch (const host::SpectrumFileError& e) {
        return e.what();
    }
    return "no error";
}

double chromaticityDistance(const spectra::Spectrum& a, const spectra::Spectrum& b)
{
    return spectra::deltaUvPrime(spectra::uvPrime(spectra::chromaticity(spectra::tristimulus(a))),
                                 spectra::uvPrime(spectra::chromaticity(spectra::tristimulus(b))));
}

TEST(SpectrumFile, ReadsCgatsAndCsvOnAnyGrid)
{
    // A shipped CGATS file, 340–770 nm at 5 nm.
    const spectra::Source b = host::loadSpectrumFile(spectra::colordPath("illuminant/CIE-B.sp"));
    EXPECT_EQ(b.name, "CIE-B");
    EXPECT_NEAR(spectra::tristimulus(b.spectrum).Y, spectra::kReferenceLux, 1e-9);
    EXPECT_LT(chromaticityDistance(b.spectrum, spectra::cieB()), 1e-9);

    // A 2856 K radiator tabulated every 10 nm from 380 to 1000 nm, with a
    // header, comments and blank lines; beyond 1000 nm the grid stays dark.
    vt::TempDir dir;
    std::string csv = "# incandescent\nnm,power\n\n";
    for (int nm = 380; nm <= 1000; nm += 10)
        csv += std::to_string(nm) + "," + std::to_string(spectra::planckRelative(nm, 2856)) + "\n";
    const spectra::Source a = host::loadSpectrumFile(write(dir, "lamp.csv", csv));
    EXPECT_LT(chromaticityDistance(a.spectrum, spectra::planck(2856)), 2e-4);
    EXPECT_EQ(a.spectrum[size_t(spectra::sampleAtOrBelow(1050))], 0.0);
    EXPECT_GT(a.spectrum[size_t(spectra::sampleAtOrBelow(900))], 0.0);

    // Semicolons or white space separate the columns as well.
    EXPECT_NO_THROW(host::loadSpectrumFile(write(dir, "flat.csv", "390 1\n710;1\n")));
}

TEST(SpectrumFile, FilesWithoutASpectrumNameFileLineAndReason)
{
    struct Case {
        const char* name;
        const char* text;  // nullptr: no such file
        std::string error; // what follows the file's path
        bool exact = true;
    };
    const Case cases[] = {
        {"missing.csv", nullptr, ": no such file"},
        {"empty.csv", "", ": empty file, no spectrum"},
        {"comments.csv", "# nothing\n\n", ": no spectrum: the file has no (nm, value) rows"},
        {"word.csv", "nm,value\n400,1\n500,bright\n700,1\n", ":3: 'bright' is not a number"},
        {"three.csv", "400,1,2\n", ":1: expected two values (nm, value), found 3"},
        {"down.csv", "700,1\n400,1\n", ":2: wavelengths must ascend", false},
        // Another grid is fine, but it has to cover the visible range.
        {"infrared.csv", "500,1\n600,1\n1000,1\n",
         ": the spectrum covers 500–1000 nm; it must cover the visible range 400–700 nm"},
        {"dark.csv", "380,0\n780,0\n", ": the spectrum has no light in the visible range"},
        {"light.sp", "this is not CGATS\n", "", false},
    };
    vt::TempDir dir;
    for (const Case& c : cases) {
        const fs::path file = c.text ? write(dir, c.name, c.text) : dir.path() / c.name;
        const std::string error = errorOf(file), expected = file.string() + c.error;
        EXPECT_TRUE(c.exact ? error == expected : error.find(expected) != std::string::npos) << error;
    }
}

} // namespace
