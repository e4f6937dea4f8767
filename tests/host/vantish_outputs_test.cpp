// What the vantish command writes for integrators and other programs: the
// driver's records and the per-chip database saved by `open --save`, light
// databases as CSV, `eval --format json`, and an `open` log that reads the
// same on every run; and the unit's channel spectra its readings are made
// from, against what the plug-in folded.
#include "VantishCommand.h"
#include "common/TestSupport.h"
#include "host/emulator/Bundle.h"
#include "host/emulator/PlugInSession.h"
#include "host/emulator/Unit.h"
#include "host/inputs/UnitSpectra.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cmath>
#include <regex>

namespace {

using namespace vt::command;

struct Table {
    std::vector<std::string> comments; // '#' lines without the '#'
    std::vector<std::string> header;
    std::vector<std::vector<double>> rows;
};

Table readCsv(const fs::path& file)
{
    Table t;
    std::istringstream in(slurp(file));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#", 0) == 0) {
            t.comments.push_back(line.substr(1));
            continue;
        }
        std::istringstream cells(line);
        std::vector<double>* row = t.header.empty() ? nullptr : &t.rows.emplace_back();
        for (std::string cell; std::getline(cells, cell, ',');)
            row ? row->push_back(std::strtod(cell.c_str(), nullptr)) : t.header.push_back(cell);
    }
    return t;
}

// Every row of `sql` on the database file, with the result's column names.
Table readSqlite(const fs::path& file, const std::string& sql)
{
    Table t;
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << file;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    for (int i = 0; statement && i < sqlite3_column_count(statement); ++i)
        t.header.push_back(sqlite3_column_name(statement, i));
    while (statement && sqlite3_step(statement) == SQLITE_ROW)
        for (int i = 0; i < sqlite3_column_count(statement); ++i)
            (i ? t.rows.back() : t.rows.emplace_back()).push_back(sqlite3_column_double(statement, i));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return t;
}

// The CSV's columns named in `table` hold exactly the table's values, row by
// row: the export writes each stored double in a form that reads back to it.
void expectSameColumns(const Table& csv, const Table& table)
{
    ASSERT_EQ(csv.rows.size(), table.rows.size());
    for (size_t c = 0; c < table.header.size(); ++c) {
        const auto at = std::find(csv.header.begin(), csv.header.end(), table.header[c]);
        ASSERT_NE(at, csv.header.end()) << table.header[c];
        for (size_t r = 0; r < table.rows.size(); ++r)
            ASSERT_EQ(csv.rows[r][size_t(at - csv.header.begin())], table.rows[r][c]) << table.header[c] << r;
    }
}

class VantishOutputs : public VantishCommand {};

TEST_F(VantishOutputs, OpenSavesTheDriversBytesTheirDecodeAndTheCachedDatabase)
{
    const Outcome o = run("open " + device("vd6287-v3") + " --save saved");
    ASSERT_EQ(o.status, 0) << o.err;

    // What the driver stand-in receives from the same unit opened here.
    vt::DeviceRoots roots;
    const host::Bundle bundle(vt::bundleDir());
    host::Unit unit(host::loadDeviceDescription(fs::path(vt::sourceDir()) / "data/devices/vd6287-v3/device.json"));
    host::PlugInSession session(bundle, unit);
    ASSERT_GT(session.match(), 0);
    session.open();
    session.waitForQueuedWork();
    ASSERT_EQ(unit.driverPropertyKeys(), (std::vector<std::string>{"ALSCalibrationData", "ALSColorCalibration"}));
    for (const std::string& key : unit.driverPropertyKeys()) {
        const CFOwned<CFTypeRef> value(unit.copyDriverProperty(key.c_str()));
        const auto data = static_cast<CFDataRef>(value.get());
        EXPECT_EQ(slurp(path("saved/" + key + ".bin")),
                  std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data))))
            << key;
        const Outcome decoded = run("calib decode saved/" + key + ".bin");
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        EXPECT_EQ(decoded.out, slurp(path("saved/" + key + ".json"))) << key;
    }

    // The per-chip CSV reads back to the cache's values exactly, sources in order.
    const fs::path cache = path("state/Library/Brenzel/bzrgbc_1.sqlite");
    const Table csv = readCsv(path("saved/bzrgbc_1.csv"));
    EXPECT_EQ(csv.header, (std::vector<std::string>{"source", "X", "Y", "Z", "CH0", "CH1", "CH2", "CH3", "CH4"}));
    expectSameColumns(csv, readSqlite(cache, "SELECT X, Y, Z FROM XX ORDER BY rowid"));
    expectSameColumns(csv, readSqlite(cache, "SELECT * FROM RR ORDER BY rowid"));
    ASSERT_EQ(csv.comments.size(), 3u);
    EXPECT_NE(csv.comments[1].find("sources=828"), std::string::npos) << csv.comments[1];
    EXPECT_NE(csv.comments[2].find("not normalised"), std::string::npos) << csv.comments[2];
    // Nothing else is left in the folder (no temporary files).
    EXPECT_EQ(std::distance(fs::directory_iterator(path("saved")), fs::directory_iterator()), 5);
}

TEST_F(VantishOutputs, ReferenceExportReadsBackToTheFilesValuesAndLeavesNothingOnFailure)
{
    const fs::path reference = fs::path(vt::bundleDir()) / "bzlight.sqlite";
    const Outcome o = run("lightdb export " + quoted(reference.string()) + " -o ref.csv");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    const Table csv = readCsv(path("ref.csv"));
    ASSERT_EQ(csv.header.size(), 4u + 401u); // source, X, Y, Z, S0 … S400 (each named below)
    Table stored = readSqlite(reference, "SELECT * FROM Spectra ORDER BY ID");
    stored.header[0] = "source"; // ID
    expectSameColumns(csv, stored);

    // An output that cannot be put in place leaves nothing behind.
    fs::create_directory(path("taken"));
    const Outcome blocked = run("lightdb export " + quoted(reference.string()) + " -o taken");
    EXPECT_EQ(blocked.status, 2);
    EXPECT_EQ(blocked.err, "vantish lightdb export: taken: cannot write (Is a directory)\n");
    for (const auto& entry : fs::directory_iterator(path(".")))
        EXPECT_NE(entry.path().filename().string().rfind(".taken", 0), 0u) << entry.path();
}

// The JSON form carries the numbers of the text form (both from one evaluation, checked in-process).
TEST_F(VantishOutputs, EvalJsonHoldsTheTextsNumbers)
{
    const Outcome text = run("eval " + device("xwca-t2"));
    const Outcome json = run("eval " + device("xwca-t2") + " --format json");
    ASSERT_EQ(text.status + json.status, 0) << text.err << json.err;
    const nlohmann::json j = nlohmann::json::parse(json.out);
    auto rounded = [](const nlohmann::json& v) { return std::round(v.get<double>() * 1e4) / 1e4; };
    for (const auto& [label, key] : {std::pair{"plug-in", "plug_in"}, std::pair{"global matrix", "global_matrix"}}) {
        const nlohmann::json& s = j.at("summary").at(key);
        EXPECT_EQ(rowNumbers(text.out, label),
                  (std::vector<double>{rounded(s.at("median")), rounded(s.at("p95")), rounded(s.at("max"))}));
        // The global matrix can give no colour (Y ≤ 0) for a saturated light; the plug-in colours every one.
        size_t without = 0;
        for (const nlohmann::json& r : j.at("results"))
            without += r.at(key).is_null() ? 1 : 0;
        EXPECT_EQ(s.at("missing"), std::string(key) == "plug_in" ? 0u : without);
    }
    // A global matrix over the near-white sources alone: the plug-in's estimates unchanged, the matrix nearer on white.
    const Outcome white = run("eval " + device("xwca-t2") + " --format json --baseline white");
    ASSERT_EQ(white.status, 0) << white.err;
    const nlohmann::json w = nlohmann::json::parse(white.out);
    EXPECT_EQ(w.at("summary").at("plug_in"), j.at("summary").at("plug_in"));
    EXPECT_LT(w.at("baseline").at("sources"), j.at("baseline").at("sources"));
    EXPECT_LT(w.at("groups")[0].at("global_matrix").at("median"), j.at("groups")[0].at("global_matrix").at("median"));
}

// Every sample unit with stored spectra: the responses the plug-in cached,
// folded again here from the tools' channel spectra and the reference file
// (as floats, like the plug-in reads it), to the precision of the cache's text.
TEST(UnitSpectra, FoldToTheResponsesThePlugInCached)
{
    size_t units = 0;
    for (const auto& dir : fs::directory_iterator(fs::path(vt::sourceDir()) / "data/devices")) {
        if (!fs::exists(dir.path() / "device.json"))
            continue;
        const host::DeviceDescription description = host::loadDeviceDescription(dir.path() / "device.json");
        host::UnitSpectra spectra;
        try {
            spectra = host::loadUnitSpectra(description);
        } catch (const host::UnitSpectraError&) {
            continue;
        }
        SCOPED_TRACE(description.name);
        vt::DeviceRoots roots;
        const host::Bundle bundle(vt::bundleDir());
        host::Unit unit(description);
        host::PlugInSession session(bundle, unit);
        ASSERT_GT(session.match(), 0);
        session.open();
        session.waitForQueuedWork();
        const Table cached = readSqlite(roots.cacheDir() / "bzrgbc_1.sqlite", "SELECT * FROM RR ORDER BY rowid");
        const auto file = std::find_if(std::begin(spectra::kReferenceFiles), std::end(spectra::kReferenceFiles),
                                       [&](const auto& f) { return f.set == spectra.referenceSet; });
        const Table sources =
            readSqlite(fs::path(vt::bundleDir()) / file->fileName, "SELECT * FROM Spectra ORDER BY ID");
        ASSERT_EQ(cached.rows.size(), sources.rows.size());
        const size_t channels = spectra.channelCount(), first = channels - cached.header.size();
        for (size_t i = 0; i < sources.rows.size(); ++i) {
            std::vector<double> response(channels, 0.0); // ID, X, Y, Z, then samples S0 … S400
            for (size_t s = 0; s + 4 < sources.rows[i].size(); ++s)
                for (size_t c = 0; c < channels; ++c)
                    response[c] += spectra.channels[c][s] * double(float(sources.rows[i][4 + s]));
            double total = 0;
            for (size_t c = 0; c < channels; ++c)
                total += response[c] * spectra.luxCoefficients[c];
            for (size_t j = 0; j < cached.header.size(); ++j) {
                const double want = 300.0 / total * response[first + j];
                ASSERT_NEAR(cached.rows[i][j], want, 1e-6 + 2e-7 * std::abs(want)) << "source " << i << " " << j;
            }
        }
        ++units;
    }
    EXPECT_GE(units, 11u); // the sample units with stored spectra, so that none is skipped unseen
}

} // namespace
