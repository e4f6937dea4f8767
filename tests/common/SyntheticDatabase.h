// Per-chip databases of random light sources for the colour fit's tests and
// its benchmark: positive channel responses, and X, Y, Z a mildly non-linear
// function of them, so the fit's local weighting matters. Header only, so the
// benchmark takes it without the rest of the test support.
#pragma once

#include "lightdb/SpectralDatabase.h"

#include <random>

inline SpectralDatabase syntheticDatabase(int N, int M, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> response(0.05f, 1.0f);
    SpectralDatabase db;
    db.allocate(uint32_t(N), uint32_t(M));
    for (int i = 0; i < N; ++i) {
        float sum = 0.0f;
        for (int j = 0; j < M; ++j) {
            float r = response(rng);
            db.dbChannelResponses[size_t(j) * N + i] = r;
            sum += r;
        }
        for (int c = 0; c < 3; ++c) {
            float t = 0.0f;
            for (int j = 0; j < M; ++j)
                t += float((c + 2 * j) % 5 + 1) * db.dbChannelResponses[size_t(j) * N + i];
            db.dbXYZ[size_t(c) * N + i] = t + 0.2f * sum * sum / float(M);
        }
    }
    return db;
}
