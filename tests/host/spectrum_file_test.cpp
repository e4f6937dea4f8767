// Light spectra from files: CGATS, two-column CSV, other grids
// resampled, and files that give no spectrum named with the reason.
#include "common/TestSupport.h"
#include "host/inputs/LightCoverage.h"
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
        // CGATS fields that are themselves inconsistent are refused by name.
        {"unordered.sp",
         "CGATS.17\nNUMBER_OF_FIELDS 3\nNUMBER_OF_SETS 1\nBEGIN_DATA_FORMAT\nSPEC_380 SPEC_780 SPEC_580\n"
         "END_DATA_FORMAT\nBEGIN_DATA\n1 1 1\nEND_DATA\n",
         ": field SPEC_580 does not follow SPEC_780: the wavelengths must ascend"},
        {"gap.sp",
         "CGATS.17\nNUMBER_OF_FIELDS 3\nNUMBER_OF_SETS 1\nBEGIN_DATA_FORMAT\nSPEC_380 SPEC_580 SPEC_780\n"
         "END_DATA_FORMAT\nBEGIN_DATA\n1 1\nEND_DATA\n",
         ": set 1 has no value for field SPEC_780"},
        {"sets.sp",
         "CGATS.17\nNUMBER_OF_FIELDS 3\nNUMBER_OF_SETS 2\nBEGIN_DATA_FORMAT\nSPEC_380 SPEC_580 SPEC_780\n"
         "END_DATA_FORMAT\nBEGIN_DATA\n1 1 1\nEND_DATA\n",
         ": cannot read CGATS file (Line 10, Count mismatch. NUMBER_OF_SETS was 2, found 1)", false},
    };
    vt::TempDir dir;
    for (const Case& c : cases) {
        const fs::path file = c.text ? write(dir, c.name, c.text) : dir.path() / c.name;
        const std::string error = errorOf(file), expected = file.string() + c.error;
        EXPECT_TRUE(c.exact ? error == expected : error.find(expected) != std::string::npos) << error;
    }
}

// A header that disagrees with its fields (40 fields 340–730 nm, said to be
// 80 bands to 750 nm) is read by the fields, with a warning naming both; the
// same values as a two-column table give the same spectrum.
TEST(SpectrumFile, CgatsIsReadByItsFields)
{
    vt::TempDir dir;
    std::string fields, values, csv;
    for (int nm = 340; nm <= 730; nm += 10) {
        const std::string value = std::to_string(spectra::planckRelative(nm, 4000));
        fields += " SPEC_" + std::to_string(nm);
        values += " " + value;
        csv += std::to_string(nm) + "," + value + "\n";
    }
    const std::string cgats = "CGATS.17\nSPECTRAL_START_NM 340\nSPECTRAL_END_NM 750\nSPECTRAL_BANDS 80\n"
                              "NUMBER_OF_FIELDS 40\nNUMBER_OF_SETS 1\nBEGIN_DATA_FORMAT\n" +
                              fields + "\nEND_DATA_FORMAT\nBEGIN_DATA\n" + values + "\nEND_DATA\n";
    std::vector<std::string> warnings;
    const spectra::Source read = host::loadSpectrumFile(write(dir, "lamp.sp", cgats), &warnings);
    EXPECT_EQ(read.spectrum, host::loadSpectrumFile(write(dir, "lamp.csv", csv)).spectrum);
    EXPECT_EQ(read.lastNm, 730);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("SPECTRAL_END_NM 750, SPECTRAL_BANDS 80 but the data has 40 fields SPEC_340 … SPEC_730"),
              std::string::npos)
        << warnings[0];
}

// The share of a channel's response beyond a spectrum that ends at 780 nm:
// none for a visible channel, all of it for one that starts at 800 nm, and
// for a flat channel the daylight beyond 780 nm over all daylight.
TEST(SpectrumFile, ResponseBeyondTheSpectrumIsMeasured)
{
    const spectra::Spectrum d65 = spectra::cieD65();
    host::UnitSpectra unit;
    const auto band = [](double from, double to) {
        return spectra::sampled([=](double nm) { return nm >= from && nm <= to ? 1.0 : 0.0; });
    };
    unit.channels = {band(400, 700), band(800, 1000), band(300, 1100)};
    vt::TempDir dir;
    std::string csv;
    for (int i = 0; spectra::wavelengthNm(i) <= 780; ++i)
        csv += std::to_string(spectra::wavelengthNm(i)) + "," + std::to_string(d65[size_t(i)]) + "\n";
    const spectra::Source light = host::loadSpectrumFile(write(dir, "d65-780.csv", csv));
    const std::vector<double> shares = host::responseOutsideSpectrum(unit, light);
    double beyond = 0, all = 0;
    for (int i = 0; i < spectra::kSamples; ++i)
        (spectra::wavelengthNm(i) > 780 ? beyond : all) += d65[size_t(i)];
    ASSERT_EQ(shares.size(), 3u);
    EXPECT_EQ(shares[0], 0.0);
    EXPECT_DOUBLE_EQ(shares[1], 1.0);
    EXPECT_NEAR(shares[2], beyond / (beyond + all), 1e-6);
    EXPECT_NE(host::coverageWarning(light, shares).value_or("").find("300–780 nm"), std::string::npos);

    const spectra::Source whole{"d65", "model", d65};
    EXPECT_FALSE(host::coverageWarning(whole, host::responseOutsideSpectrum(unit, whole)));
}

} // namespace
