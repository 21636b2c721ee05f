#!/usr/bin/env python3
"""Plots a motor trace of torvin-sim (--trace FILE.csv) into a PNG: rotor speed, the phase
voltages as the ADC sampled them, the back-EMF of the floating phase (against the mean of the two
driven phases, as the firmware's detector sees it) with its zero crossings marked, the crossings
the firmware detected (it stops the ADC delivery for the rest of a step once it has found the
crossing), the currents, and the duty cycle with the commutation step.

usage: plot_trace.py TRACE.csv [OUT.png] [--from SECONDS] [--to SECONDS]
"""
import argparse
import csv

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

# The firmware's forward commutation table: (positive, negative, floating) phase of each step.
FORWARD = [(1, 0, 2), (1, 2, 0), (0, 2, 1), (0, 1, 2), (2, 1, 0), (2, 0, 1)]


def read(path, t_from, t_to):
    rows = []
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            t = float(row["time_s"])
            if (t_from is None or t >= t_from) and (t_to is None or t <= t_to):
                rows.append(row)
    return rows


def column(rows, name):
    return [float(r[name]) for r in rows]


def floating_bemf(rows):
    """(times, back-EMF) of the floating phase while a step is engaged, and the zero crossings
    within each step: (time, rising)."""
    times, bemf, crossings = [], [], []
    prev = None
    for r in rows:
        step = int(r["comm_step"])
        if step < 0:
            prev = None
            continue
        pos, neg, flt = FORWARD[step]
        v = [float(r[f"v_phase{k}"]) for k in range(3)]
        t = float(r["time_s"])
        e = v[flt] - (v[pos] + v[neg]) / 2
        if prev is not None and prev[0] == step and (prev[2] < 0) != (e < 0):
            crossings.append((prev[1] + (t - prev[1]) * prev[2] / (prev[2] - e), e > 0))
        prev = (step, t, e)
        times.append(t)
        bemf.append(e)
    return times, bemf, crossings


def detected_crossings(rows):
    """Times at which the firmware's detector found a crossing: the ADC delivery stops while a step
    stays engaged (it resumes at the next commutation)."""
    found = []
    for prev, r in zip(rows, rows[1:]):
        same_step = int(r["comm_step"]) >= 0 and r["comm_step"] == prev["comm_step"]
        if same_step and prev["adc_delivery"] == "1" and r["adc_delivery"] == "0":
            found.append(float(r["time_s"]))
    return found


def plot_phases(ax, t, rows, name, ylabel, total, total_label, **total_style):
    """The three phases' column name0..name2 and one more column, total, on one axis."""
    for k in range(3):
        ax.plot(t, column(rows, f"{name}{k}"), label=f"phase {k}", lw=0.8)
    ax.plot(t, column(rows, total), label=total_label, lw=0.8, **total_style)
    ax.set_ylabel(ylabel)
    ax.legend(loc="upper right")


def plot(rows, out):
    t = column(rows, "time_s")
    fig, ax = plt.subplots(5, 1, sharex=True, figsize=(12, 13))
    ax[0].plot(t, column(rows, "rotor_rpm"))
    ax[0].set_ylabel("rotor RPM")
    plot_phases(ax[1], t, rows, "v_phase", "sampled V", "v_star", "star", ls="--")
    bt, be, crossings = floating_bemf(rows)
    ax[2].plot(bt, be, ".", ms=1.5)
    for tc, rising in crossings:
        ax[2].axvline(tc, color="tab:green" if rising else "tab:red", lw=0.6)
    detected = detected_crossings(rows)
    for td in detected:
        ax[2].axvline(td, color="k", lw=0.8, ls=":")
    ax[2].axhline(0, color="k", lw=0.5)
    ax[2].set_ylabel("floating-phase\nback-EMF V")
    plot_phases(ax[3], t, rows, "i_phase", "A", "i_bus", "bus", color="k")
    ax[4].plot(t, column(rows, "duty_cycle"), label="duty cycle")
    ax[4].set_ylabel("duty cycle")
    step_ax = ax[4].twinx()
    step_ax.step(t, column(rows, "comm_step"), where="post", color="tab:orange", lw=0.8)
    step_ax.set_ylabel("step (-1: none)")
    ax[4].set_xlabel("time, s")
    ax[0].set_title(
        f"{len(crossings)} back-EMF zero crossings (green rising, red falling), "
        f"{len(detected)} detected by the firmware (dotted)"
    )
    fig.tight_layout()
    fig.savefig(out, dpi=110)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("trace")
    p.add_argument("out", nargs="?", help="PNG to write (default: the trace's name with .png)")
    p.add_argument("--from", dest="t_from", type=float, help="first second to plot")
    p.add_argument("--to", dest="t_to", type=float, help="last second to plot")
    a = p.parse_args()
    rows = read(a.trace, a.t_from, a.t_to)
    if not rows:
        p.error("no rows in that time range")
    plot(rows, a.out or a.trace.rsplit(".", 1)[0] + ".png")


if __name__ == "__main__":
    main()
