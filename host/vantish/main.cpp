// vantish: run the colour ambient-light filter plug-in on a described unit,
// as the HID event system would.
#include "host/vantish/Commands.h"

#include "host/emulator/Bundle.h"
#include "host/emulator/Unit.h"

#include <CLI/CLI.hpp>

#include <VantishPlatform/LogControl.h>

#include <iostream>
#include <map>

int main(int argc, char** argv)
{
    CLI::App app{"vantish - run the Vantish colour ambient-light filter plug-in on a unit.\n\n"
                 "The plug-in bundle is loaded through its registration as the HID event system loads it,\n"
                 "opened on a unit described in JSON, and fed ambient-light events. With no command,\n"
                 "vantish runs the demo: the built-in sample unit evaluated against the built-in test lights.",
                 "vantish"};
    // These options are shared by every command. The bundle and state defaults are shown in the
    // help through capture_default_str.
    vantish::CommonOptions common;
    common.bundle = host::defaultBundleFolder();
    common.state = host::defaultStateFolder();
    app.add_option("--bundle", common.bundle, "Plug-in bundle folder (holding Info.json)")->capture_default_str();
    app.add_option("--state", common.state, "State folder for the per-chip database caches")->capture_default_str();
    app.add_option("--log", common.logLevel,
                   "Also print the plug-in's log at this level: off, error, default, info, debug")
        ->check(CLI::IsMember({"off", "error", "default", "info", "debug"}));
    // Zero or one command: with none, the demo runs below.
    app.require_subcommand(0, 1);
    app.set_help_all_flag("--help-all", "Print the help of every command and exit");

    // Each adder registers its options on its own subcommand and returns the Runner that will
    // execute it after parsing.
    std::map<CLI::App*, vantish::Runner> runners;
    auto add = [&](const char* name, const char* help, auto&& adder) {
        CLI::App* sub = app.add_subcommand(name, help);
        runners[sub] = adder(*sub, common);
    };
    add("open", "Open the plug-in on a unit and show the configuration and calibration it brought up",
        vantish::addOpenCommand);
    add("run", "Feed light samples through the plug-in on a unit and print the colour clients receive",
        vantish::addRunCommand);
    add("calib", "Decode calibration records to JSON and encode them back", vantish::addCalibCommand);
    add("synth", "Synthesise the samples a unit's sensor would report under a light (CSV for run)",
        vantish::addSynthCommand);
    add("eval", "Measure the plug-in's colour accuracy on a unit over a set of lights, beside a global matrix",
        vantish::addEvalCommand);
    add("demo", "Evaluate the built-in sample unit against the built-in test lights and write a report",
        vantish::addDemoCommand);
    add("lightdb", "Inspect light database files", vantish::addLightdbCommand);
    add("calibrate", "Calibrate a unit's channel spectra from its readings under known lights and write its record",
        vantish::addCalibrateCommand);
    add("live", "Read a unit's colour sensor through the kernel's IIO interface and print the colour clients receive",
        vantish::addLiveCommand);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help ends here too, with 0; a command line that cannot be used
        // exits like any other input the command cannot start from.
        const int code = app.exit(e);
        // For example, an unknown --log value or a missing DEVICE returns 2, after app.exit has
        // printed the error.
        return code == 0 ? 0 : 2;
    }

    // At most one subcommand can be parsed, so the first parsed one found is the only one that
    // runs.
    for (auto& [sub, run] : runners)
        if (sub->parsed())
            return run();
    // No command: the demonstration.
    CLI::App defaultApp;
    // The fresh App is never parsed, so the demo runs with its own defaults, together with the
    // global options already parsed into `common`.
    auto run = vantish::addDemoCommand(defaultApp, common);
    return run();
}
