// The vantish command as a user runs it: a subprocess in a fresh working
// folder with its own state folder, its exit status, output and errors.
#pragma once

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vt::command {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

inline std::string device(const std::string& unit)
{
    return quoted((fs::path(vt::sourceDir()) / "data" / "devices" / unit / "device.json").string());
}

inline int lineCount(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

// The command in a fresh working folder with its own state folder.
class VantishCommand : public testing::Test {
protected:
    // `environment`: assignments put before the command ("NAME=value ...").
    Outcome run(const std::string& arguments, const std::string& environment = "")
    {
        const std::string command = "cd " + quoted(dir_.str()) + " && " + environment + " " + quoted(VANTISH_COMMAND) +
                                    " --state " + quoted(path("state").string()) + " " + arguments +
                                    " > out.txt 2> err.txt";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(path("out.txt")), slurp(path("err.txt"))};
    }
    fs::path file(const std::string& name, const std::string& text)
    {
        std::ofstream(path(name)) << text;
        return path(name);
    }
    fs::path path(const std::string& name) const { return dir_.path() / name; }

private:
    vt::TempDir dir_;
};

// The numbers after `label` on the first output line that starts with it
// (after indentation), as in "  plug-in   0.0002   0.0025   0.0067".
inline std::vector<double> rowNumbers(const std::string& out, const std::string& label)
{
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.compare(start, label.size() + 1, label + " ") != 0)
            continue;
        std::istringstream fields(line.substr(start + label.size()));
        std::vector<double> numbers;
        for (double x; fields >> x;)
            numbers.push_back(x);
        return numbers;
    }
    return {};
}

} // namespace vt::command
