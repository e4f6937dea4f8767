/*
 * Turns a spectrum file into a catalogue source. loadSpectrumFile first checks the path, then
 * picks a reader by the lowercased extension: readCsv for .csv and readCgats for everything else.
 * Both readers give a Table of wavelengths and values. It then checks that the values are finite,
 * that the spectrum covers the visible range and that it carries light there, resamples it onto
 * the grid and scales it to the reference illuminance. loadSpectrumFiles expands folders into
 * their spectrum files and loads each one, turning every SpectrumFileError into a line of `errors`
 * so that one bad file does not stop the rest.
 */
#include "host/inputs/SpectrumFile.h"

#include "spectra/Colorimetry.h"
#include "spectra/SpectralTable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace host {

namespace {

// Parallel columns: nm[i] goes with values[i], and readCsv pushes to both together so their
// lengths stay equal.
struct Table {
    std::vector<double> nm;
    std::vector<double> values;
};

// Strips spaces, tabs and carriage returns from both ends, so files with CRLF line endings read
// like LF ones; an all-blank line gives an empty string.
std::string trim(const std::string& s)
{
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return "";
    return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

// Accepts a cell only when the whole of it is one finite number: '12abc' stops early and is
// refused, as are inf and nan, so a header word reads as no number rather than as zero.
std::optional<double> parseNumber(const std::string& text)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Every error leaves through these two, so each message starts with the file; failAt adds the
// 1-based line, as in 'file:12: message'.
[[noreturn]] void fail(const fs::path& file, const std::string& message)
{
    throw SpectrumFileError(file.string() + ": " + message);
}

[[noreturn]] void failAt(const fs::path& file, size_t line, const std::string& message)
{
    throw SpectrumFileError(file.string() + ":" + std::to_string(line) + ": " + message);
}

// Cells split on commas (or semicolons); a line without either splits on white space.
std::vector<std::string> cells(const std::string& line)
{
    std::vector<std::string> out;
    std::string cell;
    // A comma anywhere makes commas the separator, even when semicolons also appear; only a line
    // with semicolons and no comma splits on them. Cells are trimmed, so '400 , 0.5' gives '400'
    // and '0.5'.
    const bool delimited = line.find_first_of(",;") != std::string::npos;
    std::istringstream in(line);
    if (delimited) {
        while (std::getline(in, cell, line.find(',') != std::string::npos ? ',' : ';'))
            out.push_back(trim(cell));
    } else {
        // Without separators, any run of spaces or tabs splits cells, so a tab or several spaces
        // between 400 and 0.5 both give two cells.
        while (in >> cell)
            out.push_back(cell);
    }
    return out;
}

// Every line is counted, blank lines and comments too, so the line in an error message is the line
// in the file.
Table readCsv(const fs::path& file)
{
    std::ifstream in(file);
    Table table;
    std::string text;
    size_t line = 0;
    bool headerAllowed = true;
    while (std::getline(in, text)) {
        ++line;
        const std::string trimmed = trim(text);
        if (trimmed.empty() || trimmed[0] == '#')
            continue;
        const auto row = cells(trimmed);
        // Every row that is read must have exactly two cells: '400,0.5,1' fails with 'found 3'.
        if (row.size() != 2)
            failAt(file, line, "expected two values (nm, value), found " + std::to_string(row.size()));
        const auto nm = parseNumber(row[0]);
        const auto value = parseNumber(row[1]);
        // Only the first row that is read may be a header, and only when neither cell is a number.
        // 'nm,value' is skipped, but 'nm,0.5' fails as no wavelength, and a text row after any
        // data fails too.
        if (headerAllowed && !nm && !value) {
            headerAllowed = false; // a header naming the columns
            continue;
        }
        headerAllowed = false;
        if (!nm)
            failAt(file, line, "'" + row[0] + "' is not a wavelength");
        if (!value)
            failAt(file, line, "'" + row[1] + "' is not a number");
        // Wavelengths must rise strictly, so a repeated wavelength fails just as a smaller one
        // does, and the table never holds two values for one wavelength.
        if (!table.nm.empty() && *nm <= table.nm.back())
            failAt(file, line,
                   "wavelengths must ascend (" + row[0] + " nm after " + std::to_string(table.nm.back()) + " nm)");
        table.nm.push_back(*nm);
        table.values.push_back(*value);
    }
    // A file of only comments, blank lines or a header gives no rows and fails here, before any
    // caller reads front().
    if (table.nm.empty())
        fail(file, "no spectrum: the file has no (nm, value) rows");
    return table;
}

// Any exception from the table loader is rethrown as SpectrumFileError so that loadSpectrumFiles
// catches it. When the message says the file could not be read as CGATS, a hint naming the two
// accepted formats is added.
Table readCgats(const fs::path& file, std::vector<std::string>* warnings)
{
    spectra::SpectralTable cgats;
    try {
        cgats = spectra::loadSpectralTable(file.string());
    } catch (const std::exception& e) {
        // A file lcms2 cannot parse may be no CGATS file at all.
        const std::string what = e.what();
        throw SpectrumFileError(
            what.find(": cannot read CGATS file") == std::string::npos
                ? what
                : what + "; expected a spectral CGATS file, or a two-column nm,value table named *.csv");
    }
    // The loader's warnings are appended after any already in the list, and only when a list was
    // given.
    if (warnings)
        warnings->insert(warnings->end(), cgats.warnings.begin(), cgats.warnings.end());
    // The first data set is taken as the spectrum; later sets are not used.
    return {cgats.wavelengthsNm, cgats.sets.front()};
}

} // namespace

// Cheap checks run before any parsing, so a missing path, a folder, an empty file and an
// unreadable one each get their own message instead of a parse error.
spectra::Source loadSpectrumFile(const fs::path& file, std::vector<std::string>* warnings)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        fail(file, fs::exists(file, ec) ? "not a file" : "no such file");
    if (fs::file_size(file, ec) == 0)
        fail(file, "empty file, no spectrum");
    std::ifstream probe(file);
    if (!probe)
        fail(file, "cannot be read");

    // Lowercased, so 'Sun.CSV' takes the CSV reader; any other extension, '.sp' or none, goes to
    // the CGATS reader.
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const Table table = extension == ".csv" ? readCsv(file) : readCgats(file, warnings);

    // Checked here for both readers, because CGATS values never pass through parseNumber's
    // finiteness test.
    for (double v : table.values)
        if (!std::isfinite(v))
            fail(file, "holds a value that is not a finite number");
    std::ostringstream range;
    range << table.nm.front() << "–" << table.nm.back() << " nm";
    // Coverage needs at least two points, the first at or below 400 nm and the last at or above
    // 700 nm. 380–780 passes, 410–700 fails, and a single row fails whatever its wavelength.
    if (table.nm.size() < 2 || table.nm.front() > kVisibleFirstNm || table.nm.back() < kVisibleLastNm)
        fail(file, "the spectrum covers " + range.str() + "; it must cover the visible range 400–700 nm");

    const spectra::Spectrum spectrum = spectra::resample(table.nm, table.values);
    // The test runs on the resampled spectrum that is returned, and the negated comparison also
    // rejects a Y that is NaN.
    if (!(spectra::tristimulus(spectrum).Y > 0))
        fail(file, "the spectrum has no light in the visible range");
    // Only the shape is kept: the spectrum is rescaled to the reference illuminance, and the
    // file's first and last wavelengths travel with it for later coverage checks.
    return {file.stem().string(), "file", spectra::atIlluminance(spectrum, spectra::kReferenceLux), table.nm.front(),
            table.nm.back()};
}

std::vector<spectra::Source> loadSpectrumFiles(const std::vector<fs::path>& paths, std::vector<std::string>& errors,
                                               std::vector<std::string>* warnings)
{
    std::vector<fs::path> files;
    for (const fs::path& path : paths) {
        std::error_code ec;
        // Anything that is not a directory, including a path that does not exist, is passed on as
        // a file so that loadSpectrumFile reports it.
        if (!fs::is_directory(path, ec)) {
            files.push_back(path);
            continue;
        }
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(path, ec)) {
            const std::string ext = entry.path().extension().string();
            // Here the extension must match exactly, so a folder's files are picked only by '.csv'
            // or '.sp' in lower case.
            if (entry.is_regular_file() && (ext == ".csv" || ext == ".sp"))
                found.push_back(entry.path());
        }
        // An empty folder is reported but does not stop the other paths.
        if (found.empty())
            errors.push_back(path.string() + ": no *.csv or *.sp spectrum files in this folder");
        // Sorting gives name order within each folder, while the paths themselves keep the order
        // they were given in.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    std::vector<spectra::Source> out;
    for (const fs::path& file : files) {
        try {
            out.push_back(loadSpectrumFile(file, warnings));
        } catch (const SpectrumFileError& e) {
            errors.push_back(e.what());
        }
    }
    return out;
}

} // namespace host
