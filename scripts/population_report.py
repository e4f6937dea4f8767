#!/usr/bin/env python3
"""The population's tables for docs/accuracy.md, from the runs of scripts/population.sh.

  population_report.py --reduce FULL.json OUT.json
      keeps of one `vantish eval --format json` run what the tables use
  population_report.py --tables WORK HALF SECONDS COMMIT DAY DESIGN...
      prints the half's section (markdown) from WORK/<design>.<lights>.<run>.<baseline>.json
  population_report.py --insert PAGE HALF SECTION SECONDS COMMIT DAY
      puts the section into PAGE between the half's markers (adding the population part when PAGE has none),
      and for the validation half logs the run
"""
import json
import os
import statistics
import sys

from accuracy_report import percentile  # the percentile vantish eval computes

GROUPS = (("near_white", "near white"), ("off_white", "off-white"), ("coloured", "coloured"))
KINDS = (("rgb", "RGB"), ("rgbc", "RGBC"), ("rgbc-ir", "RGBC + IR"), ("xyz", "XYZ"), ("xyz-ir", "XYZ + IR"),
         ("six", "six-channel"))
RUNS = (("test", "plain", "test lights"), ("test", "noise", "test lights, 1 % noise"),
        ("held", "plain", "held out"), ("held", "noise", "held out, 1 % noise"))

PART_BEGIN = "<!-- population: written by scripts/population.sh, kept as it is by scripts/accuracy.sh -->"

INTRO = """## The population of sensor designs

24 units of sensor designs the reference files were not shaped on (`data/population`, written by
`make_population`: RGB, RGBC, RGBC + IR, XYZ, XYZ + IR and six-channel sensors, passbands moved and widened,
near-infrared leaks of 0–50 %, covers of clear glass, dark ink and diffusers, a unit's gains within ±5 %), split
once into a tuning half and a validation half ([data/population/README.md](../data/population/README.md)).
`scripts/population.sh HALF` evaluates every design of a half on the built-in test lights and with each reference
family held out (`--hold-out all`), noise-free and with 1 % noise (`--noise 0.01 --repeat 20 --seed 1`), against
both global matrices: over all the sources of the reference file's fixed list (`data/baseline-sources.txt`, the
files of versions 1.5 and 2.5) and over its near-white ones (`--baseline white`). Groups and "median / p95" as
above; then each design's test lights over a sweep of client λ (`--lambda-sweep`). "Mixtures" are the test
lights of daylight and lamp mixtures (`test-mix-…`), and held out the families
`mix-…`. Choices of sources and λ are measured on the tuning half alone; the validation half only reports, and
every run of it is logged here. Sensors of seven or eight channels are not in the population: the driver's sample
record carries six channel values."""


def mp(values):
    if not values:
        return "—"
    return "%.4f / %.4f" % (statistics.median(values), percentile(values, 0.95))


def reduce(full, out):
    with open(full) as f:
        j = json.load(f)
    rows = []
    for r in j["results"]:
        p, g = r.get("plug_in"), r.get("global_matrix")
        rows.append({"light": r["light"], "family": r.get("family", ""), "group": r["group"],
                     "p": p["delta_uv"] if p else None, "g": g["delta_uv"] if g else None})
    with open(out, "w") as f:
        json.dump({"groups": j["groups"], "baseline": j["baseline"], "results": rows}, f)


def load(work, design, lights, run, baseline):
    path = os.path.join(work, "%s.%s.%s.%s.json" % (design, lights, run, baseline))
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def kind_of(design):
    return design.rsplit("-", 1)[0]


def mixture(row, lights):
    return row["light"].startswith("test-mix-") if lights == "test" else row["family"].startswith("mix-")


def errors(rows, key, keep):
    return [r[key] for r in rows if keep(r) and r[key] is not None]


def group_cell(groups, key, which):
    g = groups.get(key)
    if not g or not g[which]["count"]:
        return "—"
    return "%.4f / %.4f" % (g[which]["median"], g[which]["p95"])


def tables(work, half, seconds, commit, day, designs):
    out = []
    w = out.append
    title = "Smoke run" if half == "smoke" else "The %s half" % half
    w("### %s\n" % title)
    w("`scripts/population.sh %s`, %s, commit `%s`: %d designs in %s s on a shared two-core machine.\n" % (
        "--smoke" if half == "smoke" else half, day, commit, len(designs), seconds))
    runs = [r for r in RUNS if load(work, designs[0], r[0], r[1], "all")]

    w("By kind of design, every reading of the kind's designs together (median / p95):\n")
    w("| kind | light | near white plug-in | matrix, all | matrix, white | mixtures plug-in | matrix, all | "
      "matrix, white |")
    w("|---|---|---|---|---|---|---|---|")
    for tag, label in KINDS:
        members = [d for d in designs if kind_of(d) == tag]
        if not members:
            continue
        for lights, run, run_label in runs:
            cells = []
            for keep in (lambda r: r["group"] == "near_white", lambda r: mixture(r, lights)):
                rows_all, rows_white = [], []
                for d in members:
                    rows_all += load(work, d, lights, run, "all")["results"]
                    rows_white += load(work, d, lights, run, "white")["results"]
                cells += [mp(errors(rows_all, "p", keep)), mp(errors(rows_all, "g", keep)),
                          mp(errors(rows_white, "g", keep))]
            w("| %s (%s) | %s | %s |" % (label, ", ".join("`%s`" % d for d in members), run_label, " | ".join(cells)))

    w("\nBy design and group (median / p95):\n")
    w("| design | light | near white plug-in | matrix, all | matrix, white | off-white plug-in | matrix, all | "
      "matrix, white | coloured plug-in | matrix, all | matrix, white |")
    w("|---|---|---|---|---|---|---|---|---|---|---|")
    worse = {"white": [], "all": []}
    for d in designs:
        for lights, run, run_label in runs:
            a = {g["group"]: g for g in load(work, d, lights, run, "all")["groups"]}
            wh = {g["group"]: g for g in load(work, d, lights, run, "white")["groups"]}
            cells = []
            for key, group_label in GROUPS:
                cells += [group_cell(a, key, "plug_in"), group_cell(a, key, "global_matrix"),
                          group_cell(wh, key, "global_matrix")]
                for name, base in (("all", a), ("white", wh)):
                    g = base.get(key)
                    if not g or not g["plug_in"]["count"] or not g["global_matrix"]["count"]:
                        continue
                    bad = [s for s in ("median", "p95") if g["plug_in"][s] > g["global_matrix"][s]]
                    if bad:
                        worse[name].append("`%s` %s, %s %s (%s against %s)" % (
                            d, run_label, group_label, " and ".join(bad),
                            " / ".join("%.4f" % g["plug_in"][s] for s in bad),
                            " / ".join("%.4f" % g["global_matrix"][s] for s in bad)))
            w("| `%s` | %s | %s |" % (d, run_label, " | ".join(cells)))
    for name, label in (("white", "the matrix over white light"), ("all", "the matrix over all sources")):
        w("\nGroups where the plug-in is worse than %s: %s." % (label, "; ".join(worse[name]) or "none"))

    w("\nA client's λ (`vantish eval --lambda-sweep`, test lights, noise-free; plug-in median / p95). \"Shows from\": "
      "the smallest λ of the sweep at which a median or p95, overall or of a group, moves by 0.0001 or more:\n")
    w("| design | fit | as configured, all | near white | recommended λ | its all | near white | shows from |")
    w("|---|---|---|---|---|---|---|---|")
    for d in designs:
        path = os.path.join(work, "%s.lambda.json" % d)
        if not os.path.exists(path):
            continue
        with open(path) as f:
            j = json.load(f)
        rows = j["rows"]

        def cell(s):
            return "%.4f / %.4f" % (s["median"], s["p95"]) if s["count"] else "—"

        def moved(r):
            pairs = [(r["summary"], rows[0]["summary"])] + [(r["groups"][k], rows[0]["groups"][k]) for k, _ in GROUPS]
            return any(a["count"] and abs(a[s] - b[s]) >= 1e-4 for a, b in pairs for s in ("median", "p95"))

        shows = next(("%g" % r["lambda"] for r in rows[1:] if moved(r)), "—")
        best = next((r for r in rows[1:] if r["lambda"] == j["recommended_lambda"]), None)
        w("| `%s` | %s | %s | %s | %s | %s | %s | %s |" % (
            d, j["fit"], cell(rows[0]["summary"]), cell(rows[0]["groups"]["near_white"]),
            "%g" % j["recommended_lambda"] if best else "none", cell(best["summary"]) if best else "—",
            cell(best["groups"]["near_white"]) if best else "—", shows))
    return "\n".join(out)


def insert(page, half, section, seconds, commit, day):
    with open(page) as f:
        text = f.read()
    with open(section) as f:
        body = f.read().rstrip("\n")
    if PART_BEGIN in text:  # the introduction as this script has it now
        i, k = text.index(PART_BEGIN) + len(PART_BEGIN), text.index("Runs of the validation half:")
        text = text[:i] + "\n\n" + INTRO + "\n\n" + text[k:]
    else:
        text = text.rstrip("\n") + "\n\n" + "\n".join([
            PART_BEGIN, "", INTRO, "", "Runs of the validation half:", "", "<!-- validation log -->",
            "<!-- /validation log -->", "", "<!-- population tuning -->", "<!-- /population tuning -->", "",
            "<!-- population validation -->", "<!-- /population validation -->"]) + "\n"
    begin, end = "<!-- population %s -->" % half, "<!-- /population %s -->" % half
    i, k = text.index(begin) + len(begin), text.index(end)
    text = text[:i] + "\n" + body + "\n" + text[k:]
    if half == "validation":
        mark = "<!-- /validation log -->"
        k = text.index(mark)
        text = text[:k] + "- %s, commit `%s`: `scripts/population.sh validation` (%s s)\n" % (
            day, commit, seconds) + text[k:]
    with open(page, "w") as f:
        f.write(text)


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "--reduce" and len(sys.argv) == 4:
        reduce(sys.argv[2], sys.argv[3])
    elif mode == "--tables" and len(sys.argv) > 7:
        print(tables(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7:]))
    elif mode == "--insert" and len(sys.argv) == 8:
        insert(*sys.argv[2:8])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
