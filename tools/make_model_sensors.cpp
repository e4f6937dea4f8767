// Writes the model colour sensors of data/sensors as CSV files, or checks that
// the files there are what this program writes.
//
//   make_model_sensors OUTDIR          write colour5.csv, colour6.csv, rgbc4.csv
//   make_model_sensors --check DIR     exit 1 when a file in DIR differs
//
// The sensors are models, not measurements of any part, built from the
// parametric shapes of tools/SensorShapes.h. Each sensor is scaled so that
// its most sensitive channel peaks at 1.

#include "spectra/Grid.h"
#include "spectra/SensorModel.h"
#include "tools/SensorShapes.h"
#include "tools/ToolArguments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace spectra;
using namespace sensorshapes;

std::string csvOf(const SensorShape& shape)
{
    return sensorModelCsv(build(shape),
                          {shape.description, "A model, not a measured part; written by make_model_sensors.",
                           "Relative sensitivity per channel on the 300-1100 nm grid, peak 1."});
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder;
    bool check = false;
    if (const auto stop = parseToolArguments(argc, argv,
                                             {"Writes the model colour sensors as CSV files",
                                              "Folder receiving (or, with --check, holding) the sensor files", true,
                                              "--check", "Compare the files in the folder with what would be written"},
                                             folder, check))
        return *stop;

    const std::filesystem::path dir(folder);
    int differing = 0;
    for (const SensorShape& shape : modelSensors()) {
        const std::string text = csvOf(shape);
        const std::filesystem::path path = dir / shape.file;
        if (check) {
            if (readFile(path) != text) {
                std::fprintf(stderr, "make_model_sensors: %s differs from its model\n", path.c_str());
                ++differing;
            }
            continue;
        }
        std::filesystem::create_directories(dir);
        std::ofstream out(path, std::ios::binary);
        out << text;
        if (!out) {
            std::fprintf(stderr, "make_model_sensors: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return differing == 0 ? 0 : 1;
}
