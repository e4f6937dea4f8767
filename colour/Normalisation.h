// The arithmetic of the database normalisation, without logging: each
// source's responses scaled to unit length, then each channel's population
// deviation over the sources. Shared by normaliseDatabase and the tools,
// which report what a normalised database was divided by.
//
// Responses are channel-major: channel r of source i at r * n + i.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

// Scales the m responses of source i (of n) to unit length and returns their
// length before; a zero or unit vector is left as it is.
double scaleToUnitLength(float* responses, size_t n, size_t m, size_t i);

// Scales every source's responses to unit length in place and returns each
// channel's population deviation over the sources: what the normalised
// database divides its channels by (m zeros without sources). `lengths`,
// when given, receives each source's length before scaling.
std::vector<float> unitLengthDeviations(std::span<float> responses, size_t n, size_t m,
                                        std::vector<double>* lengths = nullptr);
