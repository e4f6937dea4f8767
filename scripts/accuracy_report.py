#!/usr/bin/env python3
"""Writes docs/accuracy.md (on standard output) from the `vantish eval
--format json` runs that scripts/accuracy.sh leaves in a folder:
<unit>.plain.json (the built-in test lights, no noise), <unit>.noise.json
(1 % noise, 20 readings a light), <unit>.holdout.json (--hold-out all),
<unit>.whitebase.json (--baseline white) and, for xwca-t2,
<unit>.counting5.json / <unit>.counting50.json (counting noise at 5 and 50
lux), <unit>.holdoutwhite.json (--hold-out all --baseline white) and
<unit>.holdsources.json (--hold-out all --each-source). A unit that could
not be evaluated leaves its error in <unit>.plain.err."""

import glob
import json
import os
import re
import statistics
import sys
import textwrap

GROUPS = [("near_white", "near white"), ("off_white", "off-white"), ("coloured", "coloured")]
LABELS = dict(GROUPS)
THRESHOLD = 1e-4  # 1 − cos θ above which an estimate extrapolates (host/evaluation)
FIRST_LAMPS = 23  # the test lights that came before the coloured and reflected ones

# Measured once, by hand, on the first 23 test lights (see the text).
SIX_CHANNELS = """## Why `xwcl-62` is less accurate

`xwcl-62` carries the six-channel model sensor C6: a clear channel that only normalises the responses, and five
narrow passbands (420, 475, 530, 590 and 650 nm) that the colour fit uses. The five-channel units carry C5, whose
Z, Y and X channels are shaped after the colour-matching functions. C6's five channels are far from degenerate (their
normalised sensitivities are nearly orthogonal, condition number 1.4), but no linear combination of them comes close
to x̄, ȳ and z̄: the best one misses them by 29 %, 23 % and 59 % (relative RMS over 380–780 nm), where C5's misses
them by 7 %, 5 % and 7 %. Broadband light hides this, because reference sources of the same kind lie close by
(daylight, incandescent and halogen light stay below 0.001). Line spectra do not: to C6 the two test tri-phosphor
lamps look most like white LEDs of 5000–6500 K, 0.03–0.04 away in chromaticity (1 − cos θ of 1–3 × 10⁻⁴), more than
like the reference tri-phosphor lamps, 0.005–0.009 away (1 − cos θ of 4–9 × 10⁻⁴), so the similarity weights favour
the wrong family; and the narrow 640 nm red LED has no reference source within 1 − cos θ of 0.009, so the fit
extrapolates, to a negative Z. The six-channel path itself is exact: the same fit computed independently in double
precision from the model sensor gives the plug-in's estimate for every test light to within 0.0001
(checked when the path was written; the `xwcl-62` transcript, `tests/transcripts/`, keeps those estimates). When comparing the columns, note that the global matrix fits all six
channels the unit reports, the clear one included, while the plug-in fits five; on those five the global matrix
gives median 0.0105, p95 0.0365 and max 0.0462. (The numbers of this section were measured on the first 23 test
lights, the lamps, with the reference files of versions 1.0 and 2.0; the errors per kind of light since the
reflected and coloured families came in are in [lightdb.md](lightdb.md).)"""

# The first 23 test lights (the lamps, all the test lights there were then) with the reference files of versions
# 1.0 and 2.0, before the reflected and coloured families: plug-in median and p95, measured once by hand with the
# vantish of that time, one unit per model sensor (the others read alike).
LAMPS_BEFORE = {"xwca-t2": (0.00018, 0.00249), "xwcl-14": (0.00015, 0.00267), "sysconfig-r0": (0.00171, 0.00689),
                "xwcl-35": (0.00200, 0.01078), "xwcl-62": (0.00193, 0.03416)}

# Measured once, by hand, on xwca-t2 with the files of versions 1.5 and 2.5, with the double-precision model of the
# fit over the per-chip cache that HELD_OUT_WHITE describes.
LAMPS_WHY = """Why the lamps' medians rose (measured once, by hand, on `xwca-t2` with the files of versions 1.5 and 2.5,
with the double-precision model of the fit described further down): the new families put light of other kinds
beside the lamps in channel space, and sources that are near to the channels but off in colour pull the fit. Leaving
the reflected families out brings the dimmed 2250 K incandescent lamp from 0.00059 to 0.00001 and the 3150 K halogen
lamp from 0.00032 to 0.00006 (the lamps' median to 0.00025), and takes the reflected test lights from 0.0022 /
0.0167 to 0.0146 / 0.1141 and the near-white 95th percentile from 0.0041 to 0.0050; leaving out only the surfaces
under illuminant A restores the incandescent lamp but raises the off-white 95th percentile from 0.0078 to 0.0460.
The reflected and coloured light that the families brought within reach is worth more than the fourth decimal of
the lamps, so the families stay."""

# Measured once, by hand: the metamerism numbers with a double-precision model of the fit over the per-chip cache
# (it gives the plug-in's held-out numbers to within 0.0001), the λ sweep with vantish eval --set.
HELD_OUT_WHITE = """Why no choice of sources or λ tried brings white light of an unseen kind within 0.001 / 0.004 on `xwca-t2`
(measured once, by hand, with the reference files of versions 1.5 and 2.5; the script does not redo it):

- **For white light the gap is coverage, not the fit.** The same near-white lights come within 0.001 / 0.004 when
  only the light itself is missing (the table above); the error appears when its whole kind is missing.
- **Neighbours to the channels are not neighbours in colour.** For the near-white blue-pumped LEDs of `led`, the
  nearest other reference source by channel direction lies a median 1 − cos θ of 6.8 × 10⁻⁶ away, well inside the
  extrapolation threshold, and yet a median Δu′v′ of 0.0026 away; the sources within 2 × 10⁻⁵ of one such LED spread
  up to 0.0051 in u′v′. Five channels cannot tell these spectra apart as the observer does, so once a family is gone
  its lights borrow the colour of lights that look the same to the sensor. Only 22 % of the held-out near-white
  lights come within 0.001; the 120 warm LEDs of `led-red` (median 0.0042) set the median.
- **Variants of the fit**, measured on the held-out near-white lights with a double-precision model of the fit over
  the unit's per-chip cache, outside the plug-in (it gives the plug-in's held-out numbers to within 0.0001; as
  shipped 0.0022 / 0.0097), median / p95: a weight offset of 10⁻⁴ or 10⁻³ instead of 10⁻⁵: 0.0023 / 0.0098, 0.0024 /
  0.0101; fitting over the near-white sources only: 0.0022 / 0.0085; over every source but the coloured: 0.0019 /
  0.0072; one global matrix over the near-white sources: 0.0035 / 0.0121. None reaches the target, and the two that
  come nearest would throw away the reflected and coloured light the fit needs elsewhere.
- **More sources of a kind already held** (same model). 48 warm single-phosphor LEDs (2700–4000 K, phosphor peak
  570–590 nm) gave 0.0022 / 0.0095 held out, and raised the near-white 95th percentile of the test lights to 0.0046.
- **λ.** A client's λ (`--set ColorAlgoLambda=…`) leaves every group's median and 95th percentile unchanged to four
  decimals up to 10⁸ (the raw weights of near sources reach 10¹⁰; only the largest error, the blue sample under
  halogen light, falls from 0.162 to 0.154). At 10¹⁰ the test lights' near-white 95th percentile is 0.0040 and the
  held-out near-white lights 0.0022 / 0.0097, while the held-out off-white and coloured 95th percentiles rise from
  0.0077 to 0.0090 and from 0.0746 to 0.0800; at 10¹¹ held-out near white is 0.0024 / 0.0102 and the test lights'
  reflected median 0.0029; at 10¹² and 10¹³ every group is worse. Shrinking the fit toward zero does not stand in
  for a source that is not there.

With the files of versions 1.5 and 2.5 the near-white 95th percentile of the test lights missed by a hair (0.0041,
0.0036 with versions 1.6 and 2.6) for a related reason: it is set by two
RGB-mixed whites and a blue surface under halogen light, which look to the channels like tri-phosphor lamps and like
lamp light. On the 33 reflected surfaces that came before the magenta ones the reflected 95th percentile was 0.0218,
set by the test-colour samples 9 and 12 under daylight. Every family measured that brings one of these under its
target moves another light, unit or group the other way ([lightdb.md](lightdb.md), and these, in the model above,
over the reference file of `xwca-t2`, which `sysconfig-r0` shares): four surfaces with a near-infrared-absorbing
pigment under seven lights brought the near-white one to 0.0040 but left the reflected one at 0.0219 and raised
`sysconfig-r0`'s coloured median from 0.0076 to 0.0086; the test-colour samples 9 and 12 themselves under D50 and
D65 among the references (an oracle) brought the reflected one to 0.0141 only by raising the near-white one to
0.0047. Measured with the plug-in: leaving the band-stop surfaces at 560–640 nm out of `bzlight.sqlite` brought the
33 surfaces' 95th percentile to 0.0182 (near white 0.00404), but the magenta and purple surfaces, which the test
lights did not hold then, came out up to twice as far off (a 580 nm absorption band under halogen light 0.0061 →
0.0130, a 600 nm one under D55 0.0016 → 0.0041; on `sysconfig-r0` 0.0177 → 0.0327). Those surfaces are test lights
now (`test-refl-notch…`), so that a pruning of that kind shows in the numbers."""


def percentile(values, p):
    """Linear interpolation between ranked values, as vantish eval computes it."""
    v = sorted(values)
    if not v:
        return float("nan")
    pos = (len(v) - 1) * p
    lo = int(pos)
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (pos - lo)


def errors(results, key):
    return [r[key]["delta_uv"] for r in results if r.get(key)]


def mp(values):
    if not values:
        return "—"
    return "%.4f / %.4f" % (statistics.median(values), percentile(values, 0.95))


def summary(s):
    return "%.4f / %.4f" % (s["median"], s["p95"]) if s and s.get("count") else "—"


def kind(index, name):
    if index < FIRST_LAMPS:
        return "lamps (the first 23 test lights)"
    for prefix, label in (("test-refl-", "reflected from coloured surfaces"), ("test-ledt-", "tinted LEDs"),
                          ("test-ledrgb-", "RGB-mixed whites"), ("test-ledc-", "coloured LEDs"),
                          ("test-mix-", "daylight and lamp mixtures")):
        if name.startswith(prefix):
            return label
    return "other"


def load(folder, unit, name):
    path = os.path.join(folder, "%s.%s.json" % (unit, name))
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return None
    with open(path) as f:
        return json.load(f)


def group_table(runs, title):
    out = ["| unit | %s | | | | | |" % title, "|---|---|---|---|---|---|---|"]
    out[0] = "| unit | near white plug-in | global matrix | off-white plug-in | global matrix | coloured plug-in | global matrix |"
    for unit, j in runs:
        groups = {g["group"]: g for g in j["groups"]}
        cells = []
        for key, _ in GROUPS:
            g = groups.get(key)
            cells += [summary(g["plug_in"]) if g else "—", summary(g["global_matrix"]) if g else "—"]
        out.append("| `%s` | %s |" % (unit, " | ".join(cells)))
    return "\n".join(out)


def worse_groups(runs):
    """The groups, over (label, eval JSON) pairs, where the plug-in's median or p95 exceeds the global matrix's."""
    worse = []
    for unit, j in runs:
        for g in j["groups"]:
            if not g["global_matrix"].get("count") or not g["plug_in"].get("count"):
                continue
            for stat in ("median", "p95"):
                if g["plug_in"][stat] > g["global_matrix"][stat]:
                    worse.append("%s %s %s" % (unit, LABELS[g["group"]], stat))
    return ", ".join(worse) or "none"


def worse_families(runs):
    """The held-out families, over (unit, eval JSON) pairs, where the plug-in's median or p95 exceeds the matrix's."""
    worse = []
    for unit, j in runs:
        for f in j.get("hold_out", []):
            if not f["plug_in"].get("count"):
                worse.append("`%s` %s (the plug-in gave no colour)" % (unit, f["family"]))
                continue
            if not f["global_matrix"].get("count"):
                continue
            stats = [s for s in ("median", "p95") if f["plug_in"][s] > f["global_matrix"][s]]
            if stats:
                worse.append("`%s` %s %s (%s against %s)" % (
                    unit, f["family"], " and ".join(stats), " / ".join("%.4f" % f["plug_in"][s] for s in stats),
                    " / ".join("%.4f" % f["global_matrix"][s] for s in stats)))
    return "; ".join(worse) or "none"


def regroup(results, low, high):
    """The off-white readings under a rule that also bounds their CCT (low–high K) and counts lights near the
    locus outside 2000–10000 K as off-white too, where the page's rule counts them as coloured."""
    out = []
    for r in results:
        cct, duv = r["true"].get("cct"), r["true"].get("duv")
        if cct is None or duv is None:
            continue
        near = abs(duv) <= 0.006 and 2000 <= cct <= 10000
        if not near and abs(duv) <= 0.02 and low <= cct <= high:
            out.append(r)
    return out


def off_white_rule(ref):
    """How the off-white numbers and their target depend on where the group's edges lie."""
    results = ref["results"]

    def described(rs):
        med, p95 = statistics.median(errors(rs, "plug_in")), percentile(errors(rs, "plug_in"), 0.95)
        return "%d lights at %.4f / %.4f, target %s (global matrix %s)" % (
            len(rs), med, p95, "met" if med <= 0.003 and p95 <= 0.02 else "missed", mp(errors(rs, "global_matrix")))

    off = [r for r in results if r["group"] == "off_white"]
    parts = ["with its CCT bounded to 2000–10000 K as near white's is, " + described(regroup(results, 2000, 10000)),
             "with every light within 0.02 of the locus at 1500–25000 K that is not near white, " +
             described(regroup(results, 1500, 25000))]
    text = ("The targets name near white and off-white by the bounds above; `vantish eval` counts the lights near the "
            "locus outside 2000–10000 K as coloured. Where the group's edges lie matters to the off-white target: by "
            "that rule `xwca-t2`'s off-white test lights are %s; %s." % (described(off), "; ".join(parts)))
    return "\n".join(textwrap.wrap(text, 116, break_on_hyphens=False)) + "\n"


def main():
    folder = sys.argv[1]
    units = sorted(os.path.basename(p).split(".")[0] for p in glob.glob(os.path.join(folder, "*.plain.err")))
    plain, noise, holdout, whitebase, failed = [], [], [], [], []
    for unit in units:
        j = load(folder, unit, "plain")
        if j is None:
            with open(os.path.join(folder, unit + ".plain.err")) as f:
                reason = re.sub(r"^vantish eval: [^:]*: ", "", f.readline().strip())
            failed.append((unit, reason))
            continue
        plain.append((unit, j))
        for name, runs in (("noise", noise), ("holdout", holdout), ("whitebase", whitebase)):
            k = load(folder, unit, name)
            if k is not None:
                runs.append((unit, k))

    ref = dict(plain)["xwca-t2"]
    lights = ref["lights"]["count"]
    p = []
    w = p.append
    w("# Colour accuracy of the sample units\n")
    w("Generated by `scripts/accuracy.sh`; do not edit by hand. Every sample unit of `data/devices` evaluated with")
    w("`vantish eval` from the unit's stored channel spectra, at 100 lux unless said otherwise. Errors are Δu′v′")
    w("(CIE 1976) between the true chromaticity of the light (CIE 1931 2°) and the estimate; \"median / p95\" is the")
    w("median and the 95th percentile over all readings (linear interpolation between the ranked errors).\n")
    w("- **plug-in**: the estimate of the plug-in's filter, loaded from the bundle as `vantish run` loads it.")
    w("- **global matrix**: one 3 × M least-squares matrix from channel counts to XYZ, fitted over the same reference")
    w("  sources the plug-in folds for the unit, on the same readings. Over reference files that hold coloured and")
    w("  reflected light as well as lamps, one matrix fits neither well; it stays the baseline because it is what a")
    w("  sensor without a per-chip database would use.")
    w("- **groups** by the light's true chromaticity: near white (|Duv| ≤ 0.006 and CCT 2000–10000 K), off-white")
    w("  (0.006 < |Duv| ≤ 0.02, at any CCT), coloured (the rest: |Duv| > 0.02, no CCT, or a light near the locus")
    w("  outside 2000–10000 K).")
    w("- **test lights**: the %d built-in test lights (`spectra/TestLights.h`): none is a reference source, and the" % lights)
    w("  ones after the first 23 come from models or parameters no reference family uses (other surfaces, other")
    w("  LED shapes, other mixtures; [lightdb.md](lightdb.md)).")
    w("- **held out**: `--hold-out all`: for each reference family in turn, the plug-in runs on a reference file")
    w("  without that family and is evaluated on that family's sources, the light it has not seen. For `xwca-t2` also")
    w("  `--hold-out all --each-source`: each source left out alone, its family's other sources kept.\n")

    # The targets, for the built-in unit.
    groups = {g["group"]: g for g in ref["groups"]}
    ho = dict(holdout).get("xwca-t2")
    hogroups = {g["group"]: g for g in ho["groups"]} if ho else {}
    nz = dict(noise).get("xwca-t2")
    nzgroups = {g["group"]: g for g in nz["groups"]} if nz else {}
    results = ref["results"]
    reflected = [r for i, r in enumerate(results) if r["light"].startswith("test-refl-")]
    off = [r for r in results if r["group"] == "off_white"]

    def row(label, pv, target_med, target_p95, mv=None):
        med, p95 = statistics.median(pv), percentile(pv, 0.95)
        ok = med <= target_med and (target_p95 is None or p95 <= target_p95)
        base = ""
        if mv is not None:
            bmed, bp95 = statistics.median(mv), percentile(mv, 0.95)
            base = "%.4f / %.4f" % (bmed, bp95)
            twice = bmed >= 2 * med and bp95 >= 2 * p95
            ok = ok and twice
        target = "≤ %.3f / ≤ %.3f" % (target_med, target_p95) if target_p95 is not None else "≤ %.3f / —" % target_med
        w("| %s | %.4f / %.4f | %s%s | %s | %s |" % (
            label, med, p95, target, ", 2× better" if mv is not None else "", base, "met" if ok else "**missed**"))

    def gvals(j, group, key):
        return [r[key]["delta_uv"] for r in j["results"] if r["group"] == group and r.get(key)]

    w("## `xwca-t2` against its targets\n")
    w("| light | plug-in median / p95 | target | global matrix | |")
    w("|---|---|---|---|---|")
    row("near white, test lights", gvals(ref, "near_white", "plug_in"), 0.001, 0.004)
    if ho:
        # The target for a kind of light the fit has not seen: five channels cannot tell some white
        # lights of different kinds apart (the section on holding out below).
        row("near white, each family held out", gvals(ho, "near_white", "plug_in"), 0.003, 0.010)
    sources = load(folder, "xwca-t2", "holdsources")
    if sources:
        row("near white, each source held out", gvals(sources, "near_white", "plug_in"), 0.001, 0.004)
    row("reflected from coloured surfaces, test lights", errors(reflected, "plug_in"), 0.003, 0.02,
        errors(reflected, "global_matrix"))
    before = [r for r in reflected if "-notch" not in r["light"]]
    row("reflected, without the magenta, purple and pink surfaces", errors(before, "plug_in"), 0.003, 0.02,
        errors(before, "global_matrix"))
    row("off-white, test lights", errors(off, "plug_in"), 0.003, 0.02, errors(off, "global_matrix"))
    if nz:
        row("near white, 1 % noise", gvals(nz, "near_white", "plug_in"), 0.003, None)
    lamps = errors(results[:FIRST_LAMPS], "plug_in")
    was = LAMPS_BEFORE["xwca-t2"]
    now = (statistics.median(lamps), percentile(lamps, 0.95))
    w("| the demo's 23 lamps, against the files before the coloured families | %.5f / %.5f | ≤ %.5f / ≤ %.5f | | %s |"
      % (now[0], now[1], was[0], was[1], "met" if now[0] <= was[0] and now[1] <= was[1] else "**missed**"))
    w("\nGroups where the plug-in is worse than the global matrix (every unit, test lights and held out): %s." %
      worse_groups(plain + holdout))
    w("\n".join(textwrap.wrap("Held-out families where it is (a family is a kind of light, not a group; `xwca-t2`'s "
                              "per-family table is below): %s." % worse_families(holdout), 116,
                              break_on_hyphens=False)) + "\n")
    w(off_white_rule(ref))

    w("## Built-in test lights\n")
    w("| unit | reference file | plug-in median | p95 | max | global matrix median | p95 | max |")
    w("|---|---|---|---|---|---|---|---|")
    for unit in units:
        j = dict(plain).get(unit)
        if j is None:
            w("| `%s` | — | not evaluated: %s | | | | | |" % (unit, dict(failed)[unit]))
            continue
        s = j["summary"]
        w("| `%s` | `%s` | %.4f | %.4f | %.4f | %.4f | %.4f | %.4f |" % (
            unit, os.path.basename(j["reference"]["file"]), s["plug_in"]["median"], s["plug_in"]["p95"],
            s["plug_in"]["max"], s["global_matrix"]["median"], s["global_matrix"]["p95"], s["global_matrix"]["max"]))
    w("\nBy true chromaticity (median / p95):\n")
    w(group_table(plain, ""))
    w("\nBy kind of light, `xwca-t2` (median / p95):\n")
    w("| kind | lights | plug-in | global matrix | extrapolating |")
    w("|---|---|---|---|---|")
    kinds = {}
    for i, r in enumerate(results):
        kinds.setdefault(kind(i, r["light"]), []).append(r)
    for label, rs in kinds.items():
        w("| %s | %d | %s | %s | %d |" % (label, len(rs), mp(errors(rs, "plug_in")), mp(errors(rs, "global_matrix")),
                                         sum(1 for r in rs if r.get("extrapolating"))))
    w("\nThe first 23 test lights, the lamps, with the reference files before the reflected and coloured families")
    w("(versions 1.0 and 2.0, measured then) and now, plug-in median / p95 (five decimals: the lamps differ in the")
    w("fourth):\n")
    w("| unit | before | now |")
    w("|---|---|---|")
    for unit, (med, p95) in LAMPS_BEFORE.items():
        j = dict(plain).get(unit)
        if j:
            lamps = errors(j["results"][:FIRST_LAMPS], "plug_in")
            w("| `%s` | %.5f / %.5f | %.5f / %.5f |" % (unit, med, p95, statistics.median(lamps),
                                                      percentile(lamps, 0.95)))
    fell = [unit for unit, (med, p95) in LAMPS_BEFORE.items() if dict(plain).get(unit) and
            percentile(errors(dict(plain)[unit]["results"][:FIRST_LAMPS], "plug_in"), 0.95) < p95]
    w("\nThe lamps' 95th percentiles fell on %d of these %d sensors (%s).\n" % (
        len(fell), len(LAMPS_BEFORE), ", ".join("`%s`" % u for u in fell) or "none"))
    w(LAMPS_WHY)
    w("\nUnits built on the same model sensor (`data/devices/README.md`) read every light alike and so share their")
    w("numbers, whatever record layout carries their calibration. Per-light tables, the chromaticity diagrams and the")
    w("error distribution: `vantish eval data/devices/<unit>/device.json --report report.html`.\n")

    w("## Held out: light of a kind the fit has not seen\n")
    w("Each reference family left out in turn (`--hold-out all`); all readings of all families, by true chromaticity")
    w("(median / p95):\n")
    w(group_table(holdout, ""))
    if ho:
        w("\nPer family, `xwca-t2` (median / p95):\n")
        w("| family | sources | plug-in | global matrix | extrapolating |")
        w("|---|---|---|---|---|")
        for f in ho["hold_out"]:
            w("| `%s` | %d | %s | %s | %d |" % (f["family"], f["sources"], summary(f["plug_in"]),
                                                summary(f["global_matrix"]), f["extrapolating"]))
    w("")

    if ho and sources:
        w("## One source held out against its whole family held out\n")
        w("`--hold-out all --each-source` leaves each reference source of `xwca-t2`'s file out alone: the plug-in still")
        w("has the rest of the light's family, its neighbours. Beside it, the family held out whole (above). Plug-in,")
        w("median / p95:\n")
        w("| family | sources | each source held out | whole family held out |")
        w("|---|---|---|---|")
        whole = {f["family"]: f for f in ho["hold_out"]}
        for f in sources["hold_out"]:
            w("| `%s` | %d | %s | %s |" % (f["family"], f["sources"], summary(f["plug_in"]),
                                          summary(whole[f["family"]]["plug_in"]) if f["family"] in whole else "—"))
        sg = {g["group"]: g for g in sources["groups"]}
        w("| **by true chromaticity** | | | |")
        for key, label in GROUPS:
            w("| %s | %d | %s | %s |" % (label, sg[key]["count"], summary(sg[key]["plug_in"]),
                                         summary(hogroups[key]["plug_in"]) if key in hogroups else "—"))
        w("")
        w(HELD_OUT_WHITE)
        w("")

    if whitebase:
        w("## Against a matrix over white light only\n")
        w("The global matrix above is fitted over every reference source the plug-in folds, coloured and reflected light")
        w("included: one matrix over all of it is a compromise. `--baseline white` fits it over the near-white sources")
        w("alone (the group rule above), as a sensor calibrated on white lamps would have it; the plug-in is unchanged.")
        w("Test lights, median / p95:\n")
        w(group_table(whitebase, ""))
        wref = dict(whitebase).get("xwca-t2")
        if wref:
            wres = wref["results"]
            w("\n`xwca-t2`'s targets of twice the baseline's accuracy, against this matrix:\n")
            w("| light | plug-in median / p95 | target | matrix over white | |")
            w("|---|---|---|---|---|")
            wrefl = [r for r in wres if r["light"].startswith("test-refl-")]
            row("reflected from coloured surfaces, test lights", errors(wrefl, "plug_in"), 0.003, 0.02,
                errors(wrefl, "global_matrix"))
            off_w = [r for r in wres if r["group"] == "off_white"]
            row("off-white, test lights", errors(off_w, "plug_in"), 0.003, 0.02, errors(off_w, "global_matrix"))
        hw = load(folder, "xwca-t2", "holdoutwhite")
        if hw:
            w("\nHeld out, `xwca-t2`, against the matrix over the near-white sources left:\n")
            w(group_table([("xwca-t2", hw)], ""))
        w("\nGroups where the plug-in is worse than the matrix over white light: %s.\n" %
          worse_groups(whitebase + ([("xwca-t2 held out", hw)] if hw else [])))
        stronger = []
        for unit, j in whitebase:
            default = {g["group"]: g["global_matrix"] for g in dict(plain)[unit]["groups"]}
            white = [LABELS[g["group"]] for g in j["groups"]
                     if g["global_matrix"].get("count") and default[g["group"]].get("count")
                     and all(g["global_matrix"][s] < default[g["group"]][s] for s in ("median", "p95"))]
            stronger.append("`%s`: %s" % (unit, ", ".join(white) or "none"))
        w("Groups where the matrix over white light beats the default one at median and p95: %s. The targets are" %
          "; ".join(stronger))
        w("stated against the matrix over the plug-in's own sources; both are shown.\n")

    w("## Sensor noise\n")
    w("Every test light read 20 times with 1 % relative noise on every channel (`--noise 0.01 --repeat 20 --seed 1`),")
    w("median / p95 over all readings:\n")
    w(group_table(noise, ""))
    counting = [(lux, load(folder, "xwca-t2", "counting%d" % lux)) for lux in (5, 50)]
    if all(j for _, j in counting):
        w("\nCounting noise (`--counting-noise`: each count Poisson-distributed about its noise-free value), `xwca-t2`,")
        w("20 readings a light:\n")
        w("| lux | plug-in, all lights | global matrix | near white plug-in | global matrix |")
        w("|---|---|---|---|---|")
        for lux, j in counting:
            g = {x["group"]: x for x in j["groups"]}["near_white"]
            w("| %d | %s | %s | %s | %s |" % (lux, summary(j["summary"]["plug_in"]),
                                              summary(j["summary"]["global_matrix"]), summary(g["plug_in"]),
                                              summary(g["global_matrix"])))
    w("")

    w("## How far an estimate reaches\n")
    w("`vantish run` and `vantish eval` give, for every reading, 1 − cos θ to the nearest reference source of the")
    w("unit's per-chip database (over the channels the fit uses), and flag the estimate as extrapolating above 10⁻⁴")
    w("(docs/usage.md). Plug-in errors split at the threshold (readings, median / p95):\n")
    w("| unit | readings | 1 − cos θ ≤ 10⁻⁴ | above 10⁻⁴ |")
    w("|---|---|---|---|")
    for runs, label in ((plain, "test lights"), (holdout, "held out")):
        for unit, j in runs:
            if unit not in ("xwca-t2", "xwcl-14", "xwcl-35", "xwcl-62"):
                continue
            rs = [r for r in j["results"] if r.get("plug_in") and r.get("similarity") is not None]
            near = [r["plug_in"]["delta_uv"] for r in rs if 1 - r["similarity"] <= THRESHOLD]
            far = [r["plug_in"]["delta_uv"] for r in rs if 1 - r["similarity"] > THRESHOLD]
            w("| `%s` | %s | %d: %s | %d: %s |" % (unit, label, len(near), mp(near), len(far), mp(far)))
    w("")
    w("Below the threshold a reading lies close to some reference source and the fit interpolates; above it the fit")
    w("borrows from sources that differ from the light, and the error's tail grows. The flag does not make an")
    w("unflagged estimate of an unseen kind of light right, since a light can look like a source to the channels and")
    w("still differ in colour (metamerism of the sensor against the observer); it marks the estimates that are")
    w("certainly not interpolations. Four-channel units measure larger angles for the same lights, since four")
    w("channels separate sources less; the one threshold flags more of their readings.\n")
    w("Over the whole range, `xwca-t2`, plug-in error by 1 − cos θ (readings: median / p95 / max):\n")
    bins = [(0, 1e-5, "≤ 10⁻⁵"), (1e-5, 3e-5, "10⁻⁵ – 3 × 10⁻⁵"), (3e-5, 1e-4, "3 × 10⁻⁵ – 10⁻⁴"),
            (1e-4, 3e-4, "10⁻⁴ – 3 × 10⁻⁴"), (3e-4, 1e-3, "3 × 10⁻⁴ – 10⁻³"), (1e-3, 2, "above 10⁻³")]
    w("| 1 − cos θ | test lights | held out |")
    w("|---|---|---|")
    runs = [dict(plain).get("xwca-t2"), dict(holdout).get("xwca-t2")]
    for low, high, label in bins:
        cells = []
        for j in runs:
            rs = [r for r in (j["results"] if j else []) if r.get("plug_in") and r.get("similarity") is not None]
            e = [r["plug_in"]["delta_uv"] for r in rs if (low == 0 or low < 1 - r["similarity"]) and
                 1 - r["similarity"] <= high]
            cells.append("%d: %s / %.4f" % (len(e), mp(e), max(e)) if e else "—")
        w("| %s | %s |" % (label, " | ".join(cells)))
    if runs[0]:
        rs = [r for r in runs[0]["results"] if r.get("plug_in") and r.get("similarity") is not None]
        worst = max(rs, key=lambda r: r["plug_in"]["delta_uv"])
        def median_within(j, low, high):
            e = [r["plug_in"]["delta_uv"] for r in j["results"] if r.get("plug_in") and r.get("similarity") is not None
                 and low <= 1 - r["similarity"] <= high]
            return statistics.median(e) if e else float("nan")

        text = "The median error grows with the distance: %s." % "; ".join(
            "%s %.4f within 3 × 10⁻⁵ of a source, %.4f beyond 3 × 10⁻⁴" % (
                label, median_within(j, -1, 3e-5), median_within(j, 3e-4, 2))
            for label, j in (("test lights", runs[0]), ("held out", runs[1])) if j)
        if 1 - worst["similarity"] <= THRESHOLD:
            text += (" The tail need not: a light the channels cannot tell from a reference source has no distance to "
                     "show, and the largest error of the test lights, `%s` (%.4f), lies %.1e from one." % (
                         worst["light"], worst["plug_in"]["delta_uv"], max(0.0, 1 - worst["similarity"])))
        w("\n" + "\n".join(textwrap.wrap(text, 116, break_on_hyphens=False)))
    w("")

    w("## What limits accuracy\n")
    w("- **The sensor's channels.** Units on the same reference file but fewer or less observer-like channels do")
    w("  worse on the same lights: the four-channel units (`xwcl-35`, `sysconfig-*`) against the five-channel ones in")
    w("  the tables above, and the six-channel C6 (`xwcl-62`, below), whose passbands no linear combination turns")
    w("  into x̄, ȳ, z̄. No choice of reference sources removes this: two lights the channels see alike get one")
    w("  estimate.")
    w("- **The reference coverage.** The same unit does better on lights of the reference families (the test lights")
    w("  near the lamps) than on the same kinds held out; the per-family table shows which kinds the others do not")
    w("  stand in for, and for white and off-white light one source held out against its whole family shows that the")
    w("  difference is the missing kind, not the fit. Reflected and coloured light came within reach only once the")
    w("  reference files held such light ([lightdb.md](lightdb.md) has the numbers before and after).")
    w("- **The fit's extrapolation.** The similarity weights make the fit local; where no source is near (1 − cos θ")
    w("  above 10⁻⁴) it extrapolates, and the tail of the errors grows there (the tables above), though the very")
    w("  largest errors can be metamers that lie close to a source.\n")
    w(SIX_CHANNELS)
    print("\n".join(p))
    # The population's part, written by scripts/population.sh, as the page has it.
    if len(sys.argv) > 2 and os.path.exists(sys.argv[2]):
        with open(sys.argv[2]) as f:
            page = f.read()
        marker = "<!-- population: written by scripts/population.sh"
        if marker in page:
            print("\n" + page[page.index(marker):].rstrip("\n"))


if __name__ == "__main__":
    main()
