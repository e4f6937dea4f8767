/*
 * Fits a small physical correction to a unit's nominal channel spectra from readings under several
 * lights. The correction has a gain and a wavelength shift per channel, and a cover transmission
 * shared by every channel (a cubic in a scaled wavelength plus a near-infrared term). The fit also
 * has a log scale for each light whose level is unknown. fitCorrection picks the penalty strength
 * by leave-one-out prediction error, refits on all lights with minimise (Levenberg–Marquardt over
 * Problem::evaluate and normalEquations), and takes uncertainties from the inverse normal matrix.
 * A Problem holds references to the caller's spectra and lights, so those must outlive it.
 */
#include "host/calibrate/CorrectionFit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

// LAPACK's Cholesky solve of a symmetric positive definite system. It reads only the upper
// triangle of a column-major matrix, which for a symmetric matrix is the same as reading the
// row-major one.
extern "C" void dposv_(const char* uplo, const int* n, const int* nrhs, double* a, const int* lda, double* b,
                       const int* ldb, int* info);

namespace calibrate {

namespace {

// Prior scales s_p in the penalty strength·(θ_p/s_p)². At strength 1, a log gain of 0.10 (about 10
// %) or a 3 nm shift adds as much cost as a one-σ reading error.
constexpr double kGainScale = 0.10;
constexpr double kShiftScaleNm = 3.0;
constexpr double kCoverScale = 0.10;
constexpr double kNirScale = 0.30;
// Half step of the central difference for ∂S/∂shift: (S at shift+0.25 − S at shift−0.25) / 0.5 nm.
constexpr double kShiftStepNm = 0.25; // for the derivative of a shifted passband
// Candidate strengths, roughly √10 apart. fitCorrection runs one full leave-one-out pass for each
// of them.
constexpr double kStrengths[] = {0.01, 0.03, 0.1, 0.3, 1, 3, 10, 30, 100, 300, 1000};
// Caps the number of outer iterations in minimise. Each iteration may try several dampings.
constexpr int kMaxIterations = 60;
// A parameter whose uncertainty after the fit is above this share of its
// prior scale s_p is reported as not constrained by the lights.
constexpr double kUnconstrainedShare = 0.8;

// Maps a wavelength to the cover variable: 0 at 555 nm, −1 at 405 nm, +1 at 705 nm. It is clamped
// to ±1.2 (375 and 735 nm), so the cubic stays bounded further out.
double coverX(double nm) { return std::clamp((nm - 555.0) / 150.0, -1.2, 1.2); }

// A raised-cosine step from 0 at 690 nm to 1 at 730 nm, smooth at both ends; 710 nm gives 0.5.
double nirRamp(double nm)
{
    if (nm <= 690.0)
        return 0.0;
    if (nm >= 730.0)
        return 1.0;
    return 0.5 - 0.5 * std::cos(M_PI * (nm - 690.0) / 40.0);
}

// The shifted spectrum's value at nm is the original's value at nm − shift, so a positive shift
// moves a passband to longer wavelengths. Values between or beyond samples come from
// spectra::valueAt.
spectra::Spectrum shiftedBy(const spectra::Spectrum& s, double shiftNm)
{
    return spectra::sampled([&](double nm) { return spectra::valueAt(s, nm - shiftNm); });
}

// Δλ·Σ a·b·c. With the cover's exponential form, this weighted integral is the derivative of the
// counts with respect to one basis coefficient.
double dot(const spectra::Spectrum& a, const spectra::Spectrum& b, const spectra::Spectrum& c)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += a[i] * b[i] * c[i];
    return sum * spectra::kStepNm;
}

// The parameter vector: γ (N), δ (N), β (3), η, then the scales of the lights
// of unknown level (log).
struct Layout {
    // Example: with 4 channels and 2 lights of unknown level, gains are 0–3, shifts 4–7, cover
    // 8–10, near infrared 11, light scales 12–13, and size is 14.
    size_t channels = 0;
    std::vector<size_t> relative; // light index of each light scale
    size_t gain(size_t k) const { return k; }
    size_t shift(size_t k) const { return channels + k; }
    size_t cover(size_t j) const { return 2 * channels + j; }
    size_t nir() const { return 2 * channels + kCoverTerms; }
    size_t scale(size_t r) const { return nir() + 1 + r; }
    size_t size() const { return nir() + 1 + relative.size(); }
    // Light scales get scale 0, which cost and normalEquations take to mean no penalty.
    double priorScale(size_t p) const
    {
        if (p < channels)
            return kGainScale;
        if (p < 2 * channels)
            return kShiftScaleNm;
        if (p < nir())
            return kCoverScale;
        if (p == nir())
            return kNirScale;
        return 0.0; // free
    }
};

// Copies only the physical parameters out of θ; light scales are not part of a Correction.
Correction correctionOf(const Layout& layout, const std::vector<double>& theta)
{
    Correction c = Correction::none(layout.channels);
    for (size_t k = 0; k < layout.channels; ++k) {
        c.logGains[k] = theta[layout.gain(k)];
        c.shiftsNm[k] = theta[layout.shift(k)];
    }
    for (size_t j = 0; j < kCoverTerms; ++j)
        c.cover[j] = theta[layout.cover(j)];
    c.nirLevel = theta[layout.nir()];
    return c;
}

// Rows are light-major: row u·N + k is channel k under light used[u].
struct Problem {
    const std::vector<spectra::Spectrum>& prior;
    const std::vector<LightObservation>& lights;
    std::vector<size_t> used; // the lights in the fit
    Layout layout;
    double countScale = 1.0;
    // scaleOf is indexed by a light's position in lights, not by its position in used.
    std::vector<size_t> scaleOf; // per light, its scale parameter or SIZE_MAX

    size_t values() const { return used.size() * layout.channels; }

    // Predictions ĉ (light-major over `used`) and, when asked, the Jacobian
    // (row-major, values × parameters).
    void evaluate(const std::vector<double>& theta, std::vector<double>& pred, std::vector<double>* jac) const
    {
        const size_t n = layout.channels, P = layout.size();
        const Correction c = correctionOf(layout, theta);
        const spectra::Spectrum cover = coverTransmission(c);
        // The three cover basis functions (x, x², x³) and the near-infrared ramp, rebuilt on every
        // call.
        spectra::Spectrum basis[kCoverTerms + 1];
        for (size_t j = 0; j <= kCoverTerms; ++j)
            basis[j] = spectra::sampled(
                [&](double nm) { return j < kCoverTerms ? std::pow(coverX(nm), double(j + 1)) : nirRamp(nm); });
        pred.assign(values(), 0.0);
        if (jac)
            jac->assign(values() * P, 0.0);
        for (size_t k = 0; k < n; ++k) {
            const spectra::Spectrum s = shiftedBy(prior[k], c.shiftsNm[k]);
            spectra::Spectrum ds{};
            if (jac) {
                const spectra::Spectrum up = shiftedBy(prior[k], c.shiftsNm[k] + kShiftStepNm);
                const spectra::Spectrum down = shiftedBy(prior[k], c.shiftsNm[k] - kShiftStepNm);
                for (size_t i = 0; i < ds.size(); ++i)
                    ds[i] = (up[i] - down[i]) / (2 * kShiftStepNm);
            }
            const double gain = std::exp(c.logGains[k]);
            for (size_t u = 0; u < used.size(); ++u) {
                const size_t li = used[u];
                const LightObservation& light = lights[li];
                // Prediction = countScale · gain · light scale · Δλ·Σ E·T·S_shifted. Light scales
                // apply only to lights of unknown level.
                const double level =
                    countScale * gain * (scaleOf[li] == SIZE_MAX ? 1.0 : std::exp(theta[layout.scale(scaleOf[li])]));
                spectra::Spectrum ec{};
                for (size_t i = 0; i < ec.size(); ++i)
                    ec[i] = light.irradiance[i] * cover[i];
                double sum = 0.0;
                for (size_t i = 0; i < ec.size(); ++i)
                    sum += ec[i] * s[i];
                sum *= spectra::kStepNm;
                const size_t row = u * n + k;
                pred[row] = level * sum;
                if (!jac)
                    continue;
                double* J = jac->data() + row * P;
                // The prediction is exponential in the log gain, so that derivative is the
                // prediction itself. The same holds for a light's log scale below.
                J[layout.gain(k)] = pred[row];
                double d = 0.0;
                for (size_t i = 0; i < ec.size(); ++i)
                    d += ec[i] * ds[i];
                // Only the shift derivative needs a finite difference: the integral with the
                // central-difference ∂S/∂shift.
                J[layout.shift(k)] = level * d * spectra::kStepNm;
                for (size_t j = 0; j <= kCoverTerms; ++j)
                    J[j < kCoverTerms ? layout.cover(j) : layout.nir()] = level * dot(ec, s, basis[j]);
                if (scaleOf[li] != SIZE_MAX)
                    J[layout.scale(scaleOf[li])] = pred[row];
            }
        }
    }

    // Row r is channel r mod N of light used[r / N].
    double sigma(size_t row) const { return lights[used[row / layout.channels]].sigma[row % layout.channels]; }
    double observed(size_t row) const { return lights[used[row / layout.channels]].counts[row % layout.channels]; }

    // χ² of the readings plus the penalty on every parameter that has a prior scale; light scales
    // are left free.
    double cost(const std::vector<double>& theta, const std::vector<double>& pred, double strength) const
    {
        double sum = 0.0;
        for (size_t r = 0; r < pred.size(); ++r)
            sum += std::pow((pred[r] - observed(r)) / sigma(r), 2);
        for (size_t p = 0; p < theta.size(); ++p)
            if (const double s = layout.priorScale(p); s > 0)
                sum += strength * std::pow(theta[p] / s, 2);
        return sum;
    }
};

// The normal matrix JᵀWJ + μP (upper triangle used) and the gradient.
void normalEquations(const Problem& pr, const std::vector<double>& theta, const std::vector<double>& pred,
                     const std::vector<double>& jac, double strength, std::vector<double>& H, std::vector<double>& g)
{
    // Builds the Gauss–Newton system: H = Σ w·JᵀJ and g = Σ w·J·residual with w = 1/σ², plus
    // strength/s² on the diagonal and strength·θ/s² in the gradient. Both are half the cost's
    // Hessian and gradient, so the step is unchanged.
    const size_t P = pr.layout.size();
    H.assign(P * P, 0.0);
    g.assign(P, 0.0);
    for (size_t r = 0; r < pred.size(); ++r) {
        const double w = 1.0 / std::pow(pr.sigma(r), 2);
        const double res = pred[r] - pr.observed(r);
        const double* J = jac.data() + r * P;
        for (size_t a = 0; a < P; ++a) {
            g[a] += w * J[a] * res;
            for (size_t b = 0; b < P; ++b)
                H[a * P + b] += w * J[a] * J[b];
        }
    }
    for (size_t p = 0; p < P; ++p)
        if (const double s = pr.layout.priorScale(p); s > 0) {
            H[p * P + p] += strength / (s * s);
            g[p] += strength * theta[p] / (s * s);
        }
}

// Solves H x = b in place (H symmetric positive definite); false when it is not.
bool solve(std::vector<double> H, std::vector<double>& b)
{
    // H is passed by value because dposv overwrites it with its Cholesky factor. b is replaced by
    // the solution. A nonzero info means H was not positive definite.
    const int n = int(b.size()), one = 1;
    int info = 0;
    dposv_("U", &n, &one, H.data(), &n, b.data(), &n, &info);
    return info == 0;
}

// The closed-form count scale (and the light scales' start) at `theta`.
void startScales(Problem& pr, std::vector<double>& theta)
{
    // Evaluates with countScale set to 1, so pred is the model up to the count scale. Then
    // countScale becomes the weighted least-squares factor Σw·p·o / Σw·p².
    pr.countScale = 1.0;
    std::vector<double> pred;
    pr.evaluate(theta, pred, nullptr);
    const size_t n = pr.layout.channels;
    double num = 0.0, den = 0.0;
    // When any light has a known level, only those lights set the count scale, because the others
    // get their own scale next. When none has a known level, every light sets it.
    bool anyKnown = false;
    for (size_t u = 0; u < pr.used.size(); ++u)
        anyKnown = anyKnown || pr.lights[pr.used[u]].knownLevel;
    for (size_t u = 0; u < pr.used.size(); ++u) {
        const bool known = pr.lights[pr.used[u]].knownLevel;
        if (anyKnown && !known)
            continue;
        for (size_t k = 0; k < n; ++k) {
            const size_t r = u * n + k;
            const double w = 1.0 / std::pow(pr.sigma(r), 2);
            num += w * pred[r] * pr.observed(r);
            den += w * pred[r] * pred[r];
        }
    }
    pr.countScale = den > 0 ? num / den : 1.0;
    // Re-evaluated with the new count scale, each unknown-level light's log scale is raised by the
    // log of its own least-squares factor. A non-positive sum leaves the light's scale at its
    // start.
    pr.evaluate(theta, pred, nullptr);
    for (size_t u = 0; u < pr.used.size(); ++u) {
        const size_t li = pr.used[u];
        if (pr.scaleOf[li] == SIZE_MAX)
            continue;
        double a = 0.0, b = 0.0;
        for (size_t k = 0; k < n; ++k) {
            const size_t r = u * n + k;
            const double w = 1.0 / std::pow(pr.sigma(r), 2);
            a += w * pred[r] * pr.observed(r);
            b += w * pred[r] * pred[r];
        }
        if (a > 0 && b > 0)
            theta[pr.layout.scale(pr.scaleOf[li])] += std::log(a / b);
    }
}

// Levenberg–Marquardt from `theta`.
void minimise(const Problem& pr, std::vector<double>& theta, double strength)
{
    std::vector<double> pred, jac, H, g;
    pr.evaluate(theta, pred, &jac);
    double current = pr.cost(theta, pred, strength);
    // Damping starts at 1e-3. It is multiplied by 0.3 after an accepted step (floor 1e-9) and by
    // 10 after a rejected one. The search for a step stops once damping reaches 1e10.
    double damping = 1e-3;
    for (int it = 0; it < kMaxIterations; ++it) {
        normalEquations(pr, theta, pred, jac, strength, H, g);
        const size_t P = theta.size();
        bool improved = false;
        while (damping < 1e10) {
            std::vector<double> A = H, step = g;
            // Marquardt damping scales each diagonal entry, floored at 1e-12, so a parameter the
            // data barely touch still gets a damped step.
            for (size_t p = 0; p < P; ++p)
                A[p * P + p] += damping * std::max(H[p * P + p], 1e-12);
            for (double& v : step)
                v = -v;
            if (solve(A, step)) {
                std::vector<double> trial = theta;
                for (size_t p = 0; p < P; ++p)
                    trial[p] += step[p];
                std::vector<double> trialPred;
                pr.evaluate(trial, trialPred, nullptr);
                const double c = pr.cost(trial, trialPred, strength);
                // Accepts any finite step that does not raise the cost. If an accepted step lowers
                // it by at most 1e-10 of the new cost (or of 1, if the cost is smaller), the fit
                // stops as converged.
                if (std::isfinite(c) && c <= current) {
                    const double gain = current - c;
                    theta = trial;
                    current = c;
                    damping = std::max(damping * 0.3, 1e-9);
                    improved = true;
                    if (gain <= 1e-10 * std::max(c, 1.0))
                        return;
                    break;
                }
            }
            damping *= 10.0;
        }
        // If no damping gives an acceptable step, the fit ends at the current θ.
        if (!improved)
            return;
        // The Jacobian is recomputed only after an accepted step.
        pr.evaluate(theta, pred, &jac);
    }
}

Problem makeProblem(const std::vector<spectra::Spectrum>& prior, const std::vector<LightObservation>& lights,
                    const std::vector<size_t>& used)
{
    // Each light in used without a known level takes the next light scale slot, in the order of
    // used.
    Problem pr{prior, lights, used, {}, 1.0, std::vector<size_t>(lights.size(), SIZE_MAX)};
    pr.layout.channels = prior.size();
    for (size_t li : used)
        if (!lights[li].knownLevel) {
            pr.scaleOf[li] = pr.layout.relative.size();
            pr.layout.relative.push_back(li);
        }
    return pr;
}

// Fits the lights `used` at `strength`; the parameters in `theta`.
std::vector<double> fitAt(Problem& pr, double strength)
{
    // Starts at θ = 0 (no correction, light scales 1), and sets the count and light scales in
    // closed form before minimising.
    std::vector<double> theta(pr.layout.size(), 0.0);
    startScales(pr, theta);
    minimise(pr, theta, strength);
    return theta;
}

// The squared prediction error (in σ) of light `out` from a fit without it.
double leftOutError(const std::vector<spectra::Spectrum>& prior, const std::vector<LightObservation>& lights,
                    size_t out, double strength)
{
    std::vector<size_t> used;
    for (size_t i = 0; i < lights.size(); ++i)
        if (i != out)
            used.push_back(i);
    // Trains on every light except out, then predicts out with the trained physical parameters and
    // count scale.
    Problem train = makeProblem(prior, lights, used);
    const std::vector<double> theta = fitAt(train, strength);
    // The left-out light under the trained correction; its own scale (when its
    // level is unknown) in closed form.
    Problem test = makeProblem(prior, lights, {out});
    test.countScale = train.countScale;
    std::vector<double> t(test.layout.size(), 0.0);
    // Copies only the gains, shifts, cover and near infrared. The test light's own scale stays 0
    // in t and is handled in closed form below.
    for (size_t p = 0; p <= train.layout.nir(); ++p)
        t[p] = theta[p];
    std::vector<double> pred;
    test.evaluate(t, pred, nullptr);
    double scale = 1.0;
    // A light of unknown level is rescaled by its own least-squares factor, so only the shape of
    // its prediction across channels is judged.
    if (!lights[out].knownLevel) {
        double a = 0, b = 0;
        for (size_t r = 0; r < pred.size(); ++r) {
            const double w = 1.0 / std::pow(test.sigma(r), 2);
            a += w * pred[r] * test.observed(r);
            b += w * pred[r] * pred[r];
        }
        scale = b > 0 ? a / b : 1.0;
    }
    double sum = 0.0;
    for (size_t r = 0; r < pred.size(); ++r)
        sum += std::pow((scale * pred[r] - test.observed(r)) / test.sigma(r), 2);
    return sum;
}

// For each light, ‖pred − observed‖ / ‖observed‖ over the channels, without weights; all-zero
// observations give 0. Example: observed (100, 200) and predicted (110, 190) give √(200/50000) ≈
// 0.063.
std::vector<double> relativeResiduals(const Problem& pr, const std::vector<double>& theta)
{
    std::vector<double> pred;
    pr.evaluate(theta, pred, nullptr);
    const size_t n = pr.layout.channels;
    std::vector<double> out;
    for (size_t u = 0; u < pr.used.size(); ++u) {
        double diff = 0.0, norm = 0.0;
        for (size_t k = 0; k < n; ++k) {
            diff += std::pow(pred[u * n + k] - pr.observed(u * n + k), 2);
            norm += std::pow(pr.observed(u * n + k), 2);
        }
        out.push_back(norm > 0 ? std::sqrt(diff / norm) : 0.0);
    }
    return out;
}

} // namespace

Correction Correction::none(size_t channels)
{
    Correction c;
    // One entry per channel: log gain 0 (gain 1) and no shift.
    c.logGains.assign(channels, 0.0);
    c.shiftsNm.assign(channels, 0.0);
    return c;
}

spectra::Spectrum coverTransmission(const Correction& c)
{
    // T(λ) = exp(β₁x + β₂x² + β₃x³ + η·ramp). With every term zero T is 1 everywhere, and the
    // exponential keeps it positive.
    return spectra::sampled([&](double nm) {
        const double x = coverX(nm);
        return std::exp(c.cover[0] * x + c.cover[1] * x * x + c.cover[2] * x * x * x + c.nirLevel * nirRamp(nm));
    });
}

// Each channel is its prior shifted, times its gain, times the shared cover: the same model
// evaluate predicts from, without the count and light scales.
std::vector<spectra::Spectrum> correctedSpectra(const std::vector<spectra::Spectrum>& prior, const Correction& c)
{
    const spectra::Spectrum cover = coverTransmission(c);
    std::vector<spectra::Spectrum> out;
    for (size_t k = 0; k < prior.size(); ++k) {
        spectra::Spectrum s = shiftedBy(prior[k], c.shiftsNm[k]);
        const double gain = std::exp(c.logGains[k]);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] *= gain * cover[i];
        out.push_back(s);
    }
    return out;
}

size_t parameterCount(size_t channels, size_t relativeLights)
{
    // Equals Layout::size for the same counts.
    return 2 * channels + kCoverTerms + 1 + relativeLights;
}

// The Levenberg–Marquardt iteration, the choice of the penalty's strength and
// the uncertainties in one function (about 75 lines): they share the normal
// equations and the step state, which pieces would pass back and forth.
FitResult fitCorrection(const std::vector<spectra::Spectrum>& prior, const std::vector<LightObservation>& lights)
{
    // Each leave-one-out fit must keep at least one light to train on.
    if (lights.size() < 2)
        throw std::invalid_argument("the fit needs at least two lights");
    FitResult result;
    double best = std::numeric_limits<double>::infinity();
    // Strengths are tried in increasing order. A later one wins when its error is within a factor
    // 1 + 1e-9 of the best so far, so ties go to the stronger penalty.
    for (double strength : kStrengths) {
        double error = 0.0;
        for (size_t out = 0; out < lights.size(); ++out)
            error += leftOutError(prior, lights, out, strength);
        result.leaveOneOut.emplace_back(strength, error);
        // Ties go to the stronger prior.
        if (error <= best * (1.0 + 1e-9)) {
            best = error;
            result.strength = strength;
        }
    }

    std::vector<size_t> all(lights.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    Problem pr = makeProblem(prior, lights, all);
    std::vector<double> start(pr.layout.size(), 0.0);
    startScales(pr, start);
    // The "before" residual is taken after startScales, so it already includes the fitted count
    // and light scales, just no spectral correction.
    result.residualBefore = relativeResiduals(pr, start);
    std::vector<double> theta = start;
    minimise(pr, theta, result.strength);
    result.residualAfter = relativeResiduals(pr, theta);
    result.correction = correctionOf(pr.layout, theta);
    result.countScale = pr.countScale;
    for (const LightObservation& l : lights)
        result.absolute = result.absolute || l.knownLevel;
    for (size_t i = 0; i < lights.size(); ++i)
        result.lightScales.push_back(pr.scaleOf[i] == SIZE_MAX ? 1.0 : std::exp(theta[pr.layout.scale(pr.scaleOf[i])]));

    // Uncertainty: the inverse of the normal matrix, scaled by the reduced
    // χ² when the model explains the readings worse than their spread.
    std::vector<double> pred, jac, H, g;
    pr.evaluate(theta, pred, &jac);
    // H is half the Hessian of the cost, so its inverse is the parameter covariance of the
    // weighted least squares. dposv finds it by solving H X = I.
    normalEquations(pr, theta, pred, jac, result.strength, H, g);
    const int P = int(theta.size());
    int info = 0;
    std::vector<double> inverse(size_t(P * P), 0.0);
    for (int p = 0; p < P; ++p)
        inverse[size_t(p * P + p)] = 1.0;
    std::vector<double> h = H;
    dposv_("U", &P, &P, h.data(), &P, inverse.data(), &P, &info);
    double chi2 = 0.0;
    for (size_t r = 0; r < pred.size(); ++r)
        chi2 += std::pow((pred[r] - pr.observed(r)) / pr.sigma(r), 2);
    // Degrees of freedom are rows minus parameters, or 1 when there are no more rows than
    // parameters. The covariance is inflated by χ²/dof only when that ratio is above 1. Example: 8
    // lights × 4 channels = 32 rows and 14 parameters give dof 18, and χ² = 36 gives an inflation
    // of 2.
    const double dof = double(pred.size()) > double(P) ? double(pred.size()) - double(P) : 1.0;
    const double inflate = std::max(1.0, chi2 / dof);

    const size_t n = prior.size();
    auto add = [&](const std::string& name, size_t p, double value, double unitScale) {
        // A failed inversion gives infinite variance, so every parameter is reported as not
        // constrained.
        const double var = info == 0 ? inverse[p * size_t(P) + p] * inflate : std::numeric_limits<double>::infinity();
        const double sd = std::sqrt(std::max(var, 0.0));
        // Not pinned down: no better than the nominal spread, or no narrower
        // than the prior alone at the chosen strength.
        const double scale = pr.layout.priorScale(p);
        // Example: a gain (scale 0.10) at strength 4 is loose above 0.8·0.10 = 0.08 by the first
        // test and above 0.08/√4 = 0.04 by the second. Below strength 1 the first test is the
        // tighter one.
        const bool loose =
            sd > kUnconstrainedShare * scale || sd > kUnconstrainedShare * scale / std::sqrt(result.strength);
        result.parameters.push_back({name, value, sd * unitScale, loose});
    };
    for (size_t k = 0; k < n; ++k) {
        const double gain = std::exp(theta[pr.layout.gain(k)]);
        // The gain is reported as exp(θ), with its sd multiplied by the gain, the first-order
        // spread of the exponential.
        add("gain c" + std::to_string(k), pr.layout.gain(k), gain, gain);
    }
    for (size_t k = 0; k < n; ++k)
        add("shift c" + std::to_string(k), pr.layout.shift(k), theta[pr.layout.shift(k)], 1.0);
    // One name for each cover term, in the order of the cover's polynomial powers.
    const char* coverNames[kCoverTerms] = {"cover x", "cover x^2", "cover x^3"};
    for (size_t j = 0; j < kCoverTerms; ++j)
        add(coverNames[j], pr.layout.cover(j), theta[pr.layout.cover(j)], 1.0);
    add("cover near infrared", pr.layout.nir(), theta[pr.layout.nir()], 1.0);
    return result;
}

} // namespace calibrate
