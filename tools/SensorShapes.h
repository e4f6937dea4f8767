// The parametric model of a silicon colour sensor that the generators build
// sensors from (the model sensors of data/sensors, the population of sensor
// designs). Each channel is
//   S(λ) = QE(λ) · min(1, Σ passbands(λ) + leak(λ) + floor)
// with a silicon photodiode response QE shared by the sensor's channels:
//   QE(λ) = λ/1000 nm · σ((λ − uvEdge)/uvWidth) · σ((siEdge − λ)/siWidth),  σ(x) = 1/(1+e^−x)
// (counts per photon rise with λ; the surface loses blue and UV, absorption
// in silicon fades towards its band gap near 1100 nm), passbands with
// Gaussian flanks of different half widths on either side of the peak, and a
// near-infrared leak: filter stacks that turn transparent again beyond their
// design range, leak · σ((λ − leakOnset)/leakWidth).
#pragma once

#include "spectra/SensorModel.h"

#include <string>
#include <string_view>
#include <vector>

namespace sensorshapes {

struct Passband {
    double peakNm;
    double shortHalfWidthNm; // half width at half maximum below the peak
    double longHalfWidthNm;  // and above it
    double transmission;     // at the peak
};

struct Leak {
    double level;   // transmission reached deep in the infrared
    double onsetNm; // where half of it is reached
    double widthNm; // logistic scale of the rise
};

struct ChannelShape {
    std::string name;
    std::vector<Passband> passbands;
    Leak leak;
    double floor; // out-of-band transmission everywhere
};

struct Silicon {
    double uvEdgeNm, uvWidthNm; // loss of blue and ultraviolet response
    double siEdgeNm, siWidthNm; // fading absorption towards the band gap
};

struct SensorShape {
    std::string file;
    std::string description;
    Silicon silicon;
    std::vector<ChannelShape> channels;
};

double logistic(double x);
// The channel's filter transmission at `nm` (passbands, leak and floor, at most 1).
double transmission(const ChannelShape& c, double nm);

// The sensor on the grid, scaled so that its most sensitive channel peaks at 1.
spectra::SensorModel build(const SensorShape& shape);

// The model sensors of data/sensors (C5, C6, RGBC4), by their file name
// ("colour5.csv"); modelSensor throws std::invalid_argument for another name.
const std::vector<SensorShape>& modelSensors();
const SensorShape& modelSensor(std::string_view file);

} // namespace sensorshapes
