/*
 * Reads a CGATS spectral file into a SpectralTable using lcms2's IT8 parser. loadSpectralTable
 * opens the file in its own lcms context, whose error handler captures the parser's message.
 * spectralColumns then decides the route: readByFields takes the wavelengths from the SPEC_ field
 * names and only warns about range keywords that disagree with them. readByKeywords, used when
 * there are no SPEC_ fields, spaces the wavelengths evenly between the keywords and reads the
 * trailing columns. Both routes need NUMBER_OF_SETS and throw std::runtime_error, prefixed with
 * the path, on any missing value.
 */
#include "spectra/SpectralTable.h"

#include <lcms2.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace spectra {

namespace {

// The deleter lets unique_ptr free the IT8 handle with cmsIT8Free on every exit, including the
// throws after a successful load.
struct It8Free {
    void operator()(void* handle) const { cmsIT8Free(handle); }
};
using It8Handle = std::unique_ptr<void, It8Free>;

double requiredNumber(cmsHANDLE it8, const char* key, const std::string& path)
{
    // Presence is checked first so that a missing keyword throws instead of being read as a
    // number.
    if (cmsIT8GetProperty(it8, key) == nullptr)
        throw std::runtime_error(path + ": missing " + key);
    return cmsIT8GetPropertyDbl(it8, key);
}

// The wavelength a SPEC_ field names, or nothing when the name is not one.
std::optional<double> specWavelength(const char* name)
{
    static constexpr char kPrefix[] = "SPEC_";
    if (!name || std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0)
        return std::nullopt;
    // sizeof kPrefix − 1 is 5, the prefix without its terminating null.
    const char* digits = name + sizeof kPrefix - 1;
    double value = 0;
    const auto [end, ec] = std::from_chars(digits, digits + std::strlen(digits), value);
    // The digits must be non-empty and consume the whole rest of the name, and the value must be
    // positive (which also rejects NaN). So "SPEC_" and "SPEC_380a" are not spectral fields.
    if (ec != std::errc() || *end != '\0' || end == digits || !(value > 0))
        return std::nullopt;
    // Values above 10000 are taken as thousandths: SPEC_380000 gives 380.
    return value > 10000 ? value / 1000 : value;
}

struct Column {
    // index is the field's position in the data format, which the cell reads use. nm is the parsed
    // wavelength, and field is the name used in messages.
    int index;
    double nm;
    std::string field;
};

// The SPEC_ columns in the order they stand; throws when they do not ascend.
std::vector<Column> spectralColumns(cmsHANDLE it8, const std::string& path)
{
    char** names = nullptr;
    const int fields = cmsIT8EnumDataFormat(it8, &names);
    std::vector<Column> columns;
    for (int f = 0; f < fields; ++f) {
        const std::optional<double> nm = specWavelength(names[f]);
        if (!nm)
            continue;
        // The wavelengths must rise strictly, so a repeated wavelength also throws. Non-SPEC
        // fields in between are skipped and do not break the order.
        if (!columns.empty() && !(*nm > columns.back().nm))
            throw std::runtime_error(path + ": field " + names[f] + " does not follow " + columns.back().field +
                                     ": the wavelengths must ascend");
        // Recording f keeps each value tied to its own column even when other fields stand among
        // the SPEC_ fields.
        columns.push_back({f, *nm, names[f]});
    }
    return columns;
}

// Says where the range keywords disagree with the fields.
std::optional<std::string> headerDisagreement(cmsHANDLE it8, const std::vector<Column>& columns)
{
    const char* keys[] = {"SPECTRAL_START_NM", "SPECTRAL_END_NM", "SPECTRAL_BANDS"};
    // Only called with at least two columns, so front and back exist.
    const double actual[] = {columns.front().nm, columns.back().nm, double(columns.size())};
    std::string said, found;
    for (size_t k = 0; k < 3; ++k) {
        // A keyword that is absent is not compared; only those present and off by more than 1e-6
        // are reported.
        if (cmsIT8GetProperty(it8, keys[k]) == nullptr)
            continue;
        const double value = cmsIT8GetPropertyDbl(it8, keys[k]);
        if (std::fabs(value - actual[k]) > 1e-6) {
            char text[160];
            // A separator is added only after the first entry. A start keyword of 380 against data
            // starting at 400 reads "SPECTRAL_START_NM 380" and "400".
            std::snprintf(text, sizeof text, "%s%s %g", said.empty() ? "" : ", ", keys[k], value);
            said += text;
            std::snprintf(text, sizeof text, "%s%g", found.empty() ? "" : ", ", actual[k]);
            found += text;
        }
    }
    if (said.empty())
        return std::nullopt;
    return "the header says " + said + " but the data has " + std::to_string(columns.size()) + " fields " +
           columns.front().field + " … " + columns.back().field + " (" + found + "); read by the fields";
}

int numberOfSets(cmsHANDLE it8, const std::string& path)
{
    // The count is rounded (2.6 becomes 3), and anything below 1 throws.
    const int sets = int(std::lround(requiredNumber(it8, "NUMBER_OF_SETS", path)));
    if (sets < 1)
        throw std::runtime_error(path + ": NUMBER_OF_SETS is below 1");
    return sets;
}

SpectralTable readByFields(cmsHANDLE it8, const std::vector<Column>& columns, const std::string& path)
{
    // A single SPEC_ field gives no range, and headerDisagreement relies on columns being
    // non-empty.
    if (columns.size() < 2)
        throw std::runtime_error(path + ": one SPEC_ field is no spectral range");
    SpectralTable table;
    for (const Column& c : columns)
        table.wavelengthsNm.push_back(c.nm);
    const int sets = numberOfSets(it8, path);
    for (int row = 0; row < sets; ++row) {
        std::vector<double> values;
        for (const Column& c : columns) {
            // A missing cell throws, naming the 1-based set and the field.
            if (cmsIT8GetDataRowCol(it8, row, c.index) == nullptr)
                throw std::runtime_error(path + ": set " + std::to_string(row + 1) + " has no value for field " +
                                         c.field);
            values.push_back(cmsIT8GetDataRowColDbl(it8, row, c.index));
        }
        table.sets.push_back(std::move(values));
    }
    if (std::optional<std::string> disagreement = headerDisagreement(it8, columns))
        table.warnings.push_back(path + ": " + *disagreement);
    return table;
}

// A table without SPEC_ fields: its range from the keywords, its values the
// last SPECTRAL_BANDS columns (a table may lead with others, as SAMPLE_ID).
SpectralTable readByKeywords(cmsHANDLE it8, const std::string& path)
{
    const double start = requiredNumber(it8, "SPECTRAL_START_NM", path);
    const double end = requiredNumber(it8, "SPECTRAL_END_NM", path);
    const int bands = int(std::lround(requiredNumber(it8, "SPECTRAL_BANDS", path)));
    const int sets = numberOfSets(it8, path);
    // At least two bands are required so that the division by bands − 1 below never divides by
    // zero.
    if (bands < 2 || !(end > start))
        throw std::runtime_error(path + ": implausible spectral range");
    char** names = nullptr;
    const int fields = cmsIT8EnumDataFormat(it8, &names);
    // When the format lists no fields this check is skipped, and the cell reads below decide
    // instead.
    if (fields > 0 && fields < bands)
        throw std::runtime_error(path + ": fewer columns than SPECTRAL_BANDS");
    // The last bands columns are used: 37 fields for 36 bands gives first = 1, skipping a leading
    // SAMPLE_ID.
    const int first = fields > bands ? fields - bands : 0;

    SpectralTable table;
    for (int b = 0; b < bands; ++b)
        table.wavelengthsNm.push_back(start + (end - start) * b / (bands - 1));
    for (int row = 0; row < sets; ++row) {
        std::vector<double> values(static_cast<size_t>(bands));
        for (int b = 0; b < bands; ++b) {
            if (cmsIT8GetDataRowCol(it8, row, first + b) == nullptr)
                throw std::runtime_error(path + ": data block shorter than SPECTRAL_BANDS x NUMBER_OF_SETS");
            values[size_t(b)] = cmsIT8GetDataRowColDbl(it8, row, first + b);
        }
        table.sets.push_back(std::move(values));
    }
    return table;
}

} // namespace

SpectralTable loadSpectralTable(const std::string& path)
{
    // lcms2 tells why it refuses a file only to its context's error handler.
    std::string why;
    // why is the context's user data. The context is deleted when loading returns or throws.
    const std::unique_ptr<_cmsContext_struct, void (*)(cmsContext)> context(cmsCreateContext(nullptr, &why),
                                                                            cmsDeleteContext);
    // A captureless lambda converts to lcms2's callback type. Each message overwrites why, so the
    // last one is kept.
    cmsSetLogErrorHandlerTHR(context.get(), [](cmsContext c, cmsUInt32Number, const char* text) {
        static_cast<std::string*>(cmsGetContextUserData(c))->assign(text ? text : "");
    });
    It8Handle it8(cmsIT8LoadFromFile(context.get(), path.c_str()));
    if (!it8) {
        // A leading "path: " is stripped so the thrown message does not repeat the path.
        if (why.rfind(path + ": ", 0) == 0)
            why.erase(0, path.size() + 2);
        while (!why.empty() && std::isspace(static_cast<unsigned char>(why.back())))
            why.pop_back();
        throw std::runtime_error(path + ": cannot read CGATS file" + (why.empty() ? "" : " (" + why + ")"));
    }
    const std::vector<Column> columns = spectralColumns(it8.get(), path);
    // With no SPEC_ fields the file is read by its keywords.
    return columns.empty() ? readByKeywords(it8.get(), path) : readByFields(it8.get(), columns, path);
}

} // namespace spectra
