// The built-in test lights: sources that are NOT among the reference sources
// the plug-in fits against, so that an evaluation over them measures how the
// fit carries over to lights it has not seen.
//
// The first 23 (their order is fixed; transcripts and tests rely on it) come
// from the same models as the catalogue but off its parameter grid: white LEDs
// with other pump and phosphor parameters, warm and violet-pumped LEDs between
// the grid points, daylight between the sampled temperatures, the tabulated CIE
// D55 and D93 (the CIE tables B and C are reference sources), a dimmed
// incandescent lamp and a halogen lamp between the Planckian steps,
// fluorescent, sodium and metal-halide lamps off the grid, and lamp mixtures at
// other ratios and with other lamps.
//
// The rest are kinds of light a sensor behind a display meets besides lamps,
// made so that no reference family holds them:
//  - "reflected": the CIE test-colour samples 9–15 (the references hold 1–8)
//    under D55, a 3150 K halogen lamp and a 5300 K LED (no reference surface is
//    lit by them), and surfaces with one Gaussian reflectance band, a shape no
//    reference surface has, under a 3300 K warm LED and a 3300 K tri-phosphor lamp,
//    and with one Gaussian absorption band (magenta, purple, pink) under the
//    three lights of the test-colour samples;
//  - "led-tinted": phosphor LEDs 0.012–0.03 off the locus (no reference is
//    steered off it), with pumps, phosphors and reds of no reference LED;
//  - "led-rgb": white and near-white mixes of red, green and blue chips (no
//    reference family has such chips);
//  - "led-colour": coloured chips with asymmetric bands at wavelengths between
//    the reference chips, and phosphor-converted amber and lime;
//  - "mix-daylight": daylight with a lamp, at ratios and with lamps no
//    reference mixture has.
// (Of the first 23, the half-and-half mix of CIE A and a 4000 K tri-phosphor
// lamp now lies between reference mixtures of the same lamps at 30 and 60 %.)
//
// Every light is stored at 100 lux (kReferenceLux), like the catalogue. Names
// start with "test-" and never collide with a catalogue name.
#pragma once

#include "spectra/Catalogue.h"

#include <string_view>
#include <vector>

namespace spectra {

// In a fixed order; built on first use. Throws std::runtime_error when the CIE
// data is missing or a model has no solution for its parameters.
const std::vector<Source>& testLights();
// Null when there is no test light of that name.
const Source* findTestLight(std::string_view name);

} // namespace spectra
