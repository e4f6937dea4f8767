/*
 * Sets up SQLite reference databases and per-chip cache paths for tests, maps the plug-in's system
 * folder onto a temporary folder, and finds a locale whose decimal separator is a comma.
 * writeReference builds its whole SQL script as text and hands it to runSql in one call. The comma
 * locale is found once per process, and a German locale is generated only when no installed one
 * fits.
 */
#include "common/LightDatabases.h"

#include <VantishPlatform/Paths.h>

#include <sqlite3.h>

// gcc says it builds with AddressSanitizer by __SANITIZE_ADDRESS__, clang by
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define LIGHTDB_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LIGHTDB_TEST_ASAN 1
#endif
#endif
#if defined(LIGHTDB_TEST_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

#include <cmath>
#include <cstdlib>
#include <langinfo.h>
#include <sstream>
#include <stdexcept>

namespace ldbtest {

void runSql(const std::filesystem::path& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::string failure;
    // sqlite3_open can return a handle even when it fails. Closing it below covers both outcomes,
    // and closing a null handle does nothing.
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        failure = "cannot open " + file.string();
    } else {
        char* error = nullptr;
        // "?" stands in when sqlite gives no message; the failing SQL is appended to the message.
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
            failure = std::string(error ? error : "?") + "\n" + sql;
        sqlite3_free(error);
    }
    sqlite3_close(db);
    if (!failure.empty())
        throw std::runtime_error(failure);
}

std::vector<std::string> queryColumn(const std::filesystem::path& file, const std::string& query)
{
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    // Opening read-only keeps a missing file from being created. A failed open or query simply
    // yields the rows gathered so far, possibly none.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        auto collect = [](void* context, int, char** values, char**) {
            // A NULL value comes back as the text "NULL", so it can be told apart from an empty
            // string.
            static_cast<std::vector<std::string>*>(context)->push_back(values[0] ? values[0] : "NULL");
            return 0;
        };
        sqlite3_exec(db, query.c_str(), collect, &out, nullptr);
    }
    sqlite3_close(db);
    return out;
}

void writeReference(const std::filesystem::path& file, const std::string& version, int sources,
                    const std::vector<Spectrum>& spectra)
{
    // The sample count comes from the first row. The columns value adds ID, X, Y and Z; with 3
    // samples it is 7, and the columns are L0 to L2.
    const size_t samples = spectra.empty() ? 0 : spectra.front().samples.size();
    std::ostringstream sql;
    // Nine significant digits are enough for each float to read back as the same value.
    sql.precision(9);
    sql << "CREATE TABLE Info (version REAL, sources INTEGER, columns INTEGER, samples INTEGER);"
        << "INSERT INTO Info VALUES (" << version << ", " << sources << ", " << samples + 4 << ", " << samples << ");"
        << "CREATE TABLE Spectra (ID INTEGER, X REAL, Y REAL, Z REAL";
    for (size_t s = 0; s < samples; ++s)
        sql << ", L" << s << " REAL";
    sql << ");";
    for (const auto& row : spectra) {
        sql << "INSERT INTO Spectra VALUES (" << row.id << ", " << row.x << ", " << row.y << ", " << row.z;
        for (float value : row.samples)
            sql << ", " << value;
        sql << ");";
    }
    runSql(file, sql.str());
}

void writeFlatReference(const std::filesystem::path& file, const std::string& version, int sources)
{
    // The old file goes first: on an existing database, CREATE TABLE would fail.
    std::filesystem::remove(file);
    std::vector<Spectrum> rows;
    for (int id = 0; id < sources; ++id)
        rows.push_back({id, 1.0f, 1.0f, 1.0f, {1.0f}});
    writeReference(file, version, sources, rows);
}

bool printedEqual(const std::vector<float>& loaded, const std::vector<float>& written, size_t count)
{
    // With count 0, sizes must match. With a count, at() throws if either vector is shorter.
    if (count == 0 && loaded.size() != written.size())
        return false;
    count = count ? count : written.size();
    for (size_t i = 0; i < count; ++i)
        if (!(std::fabs(loaded.at(i) - written.at(i)) <= 5e-7 + 1e-6 * std::fabs(written.at(i))))
            return false;
    return true;
}

LightDbFolders::LightDbFolders()
{
    VPSetPathRoot("/System/Library/HIDPlugins", system_.str());
    std::filesystem::create_directory(system_.path() / "Vantish.plugin");
}

std::filesystem::path LightDbFolders::cacheFile(int orientation) const
{
    return roots_.cacheDir() / ("bzrgbc_" + std::to_string(orientation) + ".sqlite");
}

namespace {

// A null locale counts as not using a comma.
bool usesComma(locale_t locale) { return locale && std::string(nl_langinfo_l(RADIXCHAR, locale)) == ","; }

// Builds de_DE.UTF-8 with localedef into a folder kept for the whole run.
locale_t generatedGermanLocale()
{
    // The folder is static, so the generated locale stays on disk while the process uses it. A
    // failed localedef gives locale 0.
    static vt::TempDir folder;
    const std::string command = "localedef -i de_DE -f UTF-8 " + folder.str() + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return locale_t(0);
    setenv("LOCPATH", folder.str().c_str(), 1);
#if defined(LIGHTDB_TEST_ASAN)
    __lsan_disable(); // the C library keeps a copy of LOCPATH it never frees
#endif
    locale_t locale = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0));
#if defined(LIGHTDB_TEST_ASAN)
    __lsan_enable();
#endif
    // LOCPATH is set only around newlocale, so later locale lookups use the system's paths again.
    unsetenv("LOCPATH");
    return locale;
}

} // namespace

locale_t commaDecimalLocale()
{
    // The search runs once and its result is kept. Installed names are tried first, and a locale
    // is generated only when none of them uses a comma.
    static const locale_t locale = [] {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
            if (locale_t l = newlocale(LC_ALL_MASK, name, locale_t(0)); usesComma(l))
                return l;
        locale_t l = generatedGermanLocale();
        return usesComma(l) ? l : locale_t(0);
    }();
    return locale;
}

} // namespace ldbtest
