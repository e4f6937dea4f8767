/*
 * Small float helpers for the colour fit: scaling sample vectors to unit length, and a plain
 * row-major product.
 */
#include "colour/MatrixUtilities.h"

#include "colour/Normalisation.h"
#include "support/Log.h"

#include <cmath>

void normalizedByEuklidNorm(float* data, int n, int m)
{
    if (!data || n < 1)
        return;
    for (int i = 0; i < n; ++i) {
        // A negative m is treated as 0 rows.
        const double length = scaleToUnitLength(data, size_t(n), size_t(m > 0 ? m : 0), size_t(i));
        if (length != 1.0 && length != 0.0)
            VLOG_DEBUG("Normalization - Euklid norm = %f\n", length);
    }
}

bool multiplyMatrices(float* A, unsigned rowsA, unsigned colsA, float* B, unsigned rowsB, unsigned colsB, float* C)
{
    if (colsA != rowsB) {
        VLOG_ERROR("wrong matrix size \n");
        return false;
    }
    for (unsigned i = 0; i < rowsA; ++i) {
        for (unsigned j = 0; j < colsB; ++j) {
            float sum = 0.0f;
            for (unsigned k = 0; k < colsA; ++k) {
                // The sum is built in float, in index order. A 3×M by M×1 product gives three
                // values.
                float product = A[size_t(i) * colsA + k] * B[size_t(k) * colsB + j];
                sum += product;
            }
            C[size_t(i) * colsB + j] = sum;
        }
    }
    return true;
}
