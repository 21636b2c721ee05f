#!/usr/bin/env python3
"""Plots a motor trace of torvin-sim (--trace FILE.csv) into a PNG.

Panels: rotor speed (the plant's, and the firmware's estimate and the speed commanded in speed
mode when the trace has them); the phase voltages as the ADC sampled them and the star point; the
back-EMF of the floating phase against the mean of the two driven phases (as the firmware's
detector sees it) with its zero crossings and the crossings the firmware detected (the trace's
zc_found column; traces without it show where the ADC delivery stopped within a step, as the
firmware once did when it had found the crossing); the phase and supply currents; the duty cycle
with the commutation step; and the firmware's commutation state (idle, starting, running) and
control mode (duty cycle, speed) when the trace has them.

Long windows are drawn as per-pixel envelopes: each pixel column shows the lowest and the highest
value of the rows that fall into it, so a whole run of several seconds stays readable. Crossings are
marked only where the trace resolves them: every PWM period present (no --trace-every thinning) and
few enough crossings in the window to tell apart; otherwise the panel says why, and --from/--to
narrow the window.
"""
import argparse
import os
import sys

import numpy as np

# The firmware's forward commutation table: (positive, negative, floating) phase of each step.
FORWARD = np.array([(1, 0, 2), (1, 2, 0), (0, 2, 1), (0, 1, 2), (2, 1, 0), (2, 0, 1)])
REQUIRED = ["time_s", "rotor_rpm", "v_phase0", "v_phase1", "v_phase2", "i_phase0", "i_phase1", "i_phase2", "i_bus",
            "v_star", "duty_cycle", "comm_step", "adc_delivery"]
OPTIONAL = ["fw_rpm", "rtctl_state", "zc_found", "control_mode", "cmd_rpm"]
SLOWEST_PWM_PERIOD_S = 1 / 20000  # the lowest PWM frequency the firmware accepts
WIDTH_IN, DPI = 13.0, 110
PLOT_PIXELS = int(WIDTH_IN * DPI * 0.85)  # pixel columns of one panel's plotting area
MARKABLE_PER_PIXEL = 0.25  # at most one crossing mark per four pixel columns


class TraceError(Exception):
    pass


def read(path, t_from, t_to):
    """The trace's columns as arrays (time-limited), and the names it has."""
    try:
        with open(path, encoding="utf-8") as f:
            header = f.readline().strip().split(",")
    except OSError as e:
        raise TraceError(f"cannot read {path}: {e.strerror}") from None
    except UnicodeDecodeError:
        raise TraceError(f"{path} is not a CSV trace of torvin-sim") from None
    missing = [c for c in REQUIRED if c not in header]
    if missing:
        raise TraceError(f"{path} is not a torvin-sim trace: no column {', '.join(missing)}")
    names = REQUIRED + [c for c in OPTIONAL if c in header]
    try:
        data = np.loadtxt(path, delimiter=",", skiprows=1, usecols=[header.index(c) for c in names], ndmin=2)
    except ValueError as e:
        raise TraceError(f"{path}: unreadable row: {e}") from None
    if data.shape[0] == 0:
        raise TraceError(f"{path} has no rows")
    t = data[:, 0]
    keep = np.ones(len(t), bool)
    if t_from is not None:
        keep &= t >= t_from
    if t_to is not None:
        keep &= t <= t_to
    if not keep.any():
        raise TraceError(f"no rows between {t_from} and {t_to} s (the trace covers {t[0]:.3f} to {t[-1]:.3f} s)")
    return {c: data[keep, i] for i, c in enumerate(names)}


def floating_bemf(tr):
    """Back-EMF of the floating phase for rows with an engaged step (NaN elsewhere), and the
    interpolated zero crossings within a step: times and whether rising."""
    step = tr["comm_step"].astype(int)
    engaged = step >= 0
    idx = np.where(engaged, step, 0)
    v = np.stack([tr["v_phase0"], tr["v_phase1"], tr["v_phase2"]], axis=1)
    rows = np.arange(len(step))
    pos, neg, flt = (FORWARD[idx, k] for k in range(3))
    e = v[rows, flt] - (v[rows, pos] + v[rows, neg]) / 2
    e[~engaged] = np.nan
    same = engaged[1:] & engaged[:-1] & (step[1:] == step[:-1])
    sign_change = same & ((e[1:] < 0) != (e[:-1] < 0))
    k = np.nonzero(sign_change)[0]
    t = tr["time_s"]
    tc = t[k] + (t[k + 1] - t[k]) * e[k] / (e[k] - e[k + 1])
    return e, tc, e[k + 1] > 0


def detected_crossings(tr):
    """Times at which the firmware's detector found a crossing: its zc_found flag rises while a step
    stays engaged (the flag clears at the next commutation). Traces without the flag: the ADC
    delivery stopping within a step."""
    step = tr["comm_step"]
    found = tr["zc_found"] if "zc_found" in tr else 1 - tr["adc_delivery"]
    k = np.nonzero((step[1:] >= 0) & (step[1:] == step[:-1]) & (found[:-1] == 0) & (found[1:] == 1))[0]
    return tr["time_s"][k + 1]


def resolution(tr):
    """Whether the rows are consecutive PWM periods while the bridge runs, and the median row step."""
    t, running = tr["time_s"], tr["comm_step"] >= 0
    both = running[1:] & running[:-1]
    if not both.any():
        return True, None
    dt = float(np.median(np.diff(t)[both]))
    return dt <= SLOWEST_PWM_PERIOD_S * 1.01, dt


def envelope(t, y, bins):
    """Per-bin (time, min, max, mean) over `bins` equal time bins; empty bins are left out."""
    edges = np.linspace(t[0], t[-1], bins + 1)
    start = np.searchsorted(t, edges[:-1], side="left")
    ok = np.diff(np.append(start, len(t))) > 0
    start = start[ok]  # reduceat takes each bin up to the next start
    finite = np.where(np.isnan(y), 0.0, y)
    lo = np.minimum.reduceat(np.where(np.isnan(y), np.inf, y), start)
    hi = np.maximum.reduceat(np.where(np.isnan(y), -np.inf, y), start)
    counts = np.add.reduceat((~np.isnan(y)).astype(float), start)
    mean = np.add.reduceat(finite, start) / np.maximum(counts, 1)
    lo[counts == 0] = hi[counts == 0] = mean[counts == 0] = np.nan
    mid = (edges[:-1] + edges[1:])[ok] / 2
    return mid, lo, hi, mean


class Drawer:
    """Draws series either as lines (few rows per pixel) or as min/max envelopes."""

    def __init__(self, t):
        self.t = t
        self.dense = len(t) > 2 * PLOT_PIXELS

    def series(self, ax, y, label, color=None, step=False, **style):
        if not self.dense:
            if step:
                return ax.step(self.t, y, where="post", label=label, color=color, lw=0.8, **style)
            return ax.plot(self.t, y, label=label, color=color, lw=0.8, **style)
        mid, lo, hi, mean = envelope(self.t, y, PLOT_PIXELS)
        line = ax.plot(mid, mean, color=color, lw=0.6, label=f"{label} (min/max per pixel)", **style)
        ax.fill_between(mid, lo, hi, color=line[0].get_color(), alpha=0.35, lw=0)
        return line


def mark_crossings(ax, tr, drawer, exact, dt):
    e, tc, rising = floating_bemf(tr)
    detected = detected_crossings(tr)
    drawer.series(ax, e, "floating phase − mean of driven phases", color="tab:blue")
    ax.axhline(0, color="k", lw=0.5)
    span = tr["time_s"][-1] - tr["time_s"][0]
    if not exact:
        note = (f"rows {dt * 1e6:.0f} µs apart (a thinned trace, --trace-every): zero crossings are not resolved, "
                f"none marked; write the trace with every period to see them")
    elif len(tc) > MARKABLE_PER_PIXEL * PLOT_PIXELS:
        note = (f"{len(tc)} zero crossings, {len(detected)} detected by the firmware: too many to mark in "
                f"{span:.3f} s; narrow the window (--from/--to, about {MARKABLE_PER_PIXEL * PLOT_PIXELS / max(len(tc) / span, 1):.3f} s)")
    else:
        for x, up in zip(tc, rising):
            ax.axvline(x, color="tab:green" if up else "tab:red", lw=0.6)
        for x in detected:
            ax.axvline(x, color="k", lw=0.8, ls=":")
        ax.plot([], [], color="tab:green", lw=0.6, label="zero crossing, rising")
        ax.plot([], [], color="tab:red", lw=0.6, label="zero crossing, falling")
        ax.plot([], [], color="k", lw=0.8, ls=":", label="detected by the firmware")
        note = f"{len(tc)} zero crossings, {len(detected)} detected by the firmware"
    ax.text(0.01, 0.97, note, transform=ax.transAxes, va="top", fontsize=8,
            bbox=dict(facecolor="white", alpha=0.8, lw=0))
    ax.set_ylabel("back-EMF V")


def plot(tr, out, source):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    t = tr["time_s"]
    has_state = "rtctl_state" in tr
    panels = 6 if has_state else 5
    fig, ax = plt.subplots(panels, 1, sharex=True, figsize=(WIDTH_IN, 2.4 * panels + 1), squeeze=False)
    ax = ax[:, 0]
    d = Drawer(t)
    exact, dt = resolution(tr)

    d.series(ax[0], tr["rotor_rpm"], "rotor (plant)", color="tab:blue")
    if "fw_rpm" in tr:
        d.series(ax[0], tr["fw_rpm"], "firmware's estimate", color="tab:orange")
    if "cmd_rpm" in tr and tr["cmd_rpm"].any():
        d.series(ax[0], np.where(tr["cmd_rpm"] > 0, tr["cmd_rpm"], np.nan), "commanded (speed mode)", color="k", ls=":")
    ax[0].set_ylabel("RPM")

    for k in range(3):
        d.series(ax[1], tr[f"v_phase{k}"], f"phase {k}")
    d.series(ax[1], tr["v_star"], "star point", color="k", ls="--")
    ax[1].set_ylabel("sampled V")

    mark_crossings(ax[2], tr, d, exact, dt)

    for k in range(3):
        d.series(ax[3], tr[f"i_phase{k}"], f"phase {k}")
    d.series(ax[3], tr["i_bus"], "supply", color="k")
    ax[3].set_ylabel("A")

    d.series(ax[4], tr["duty_cycle"], "duty cycle", color="tab:blue")
    ax[4].set_ylabel("duty cycle")
    step_ax = ax[4].twinx()
    d.series(step_ax, tr["comm_step"], "commutation step (-1: none)", color="tab:orange", step=True)
    step_ax.set_ylabel("step")
    step_ax.set_ylim(-1.5, 5.5)
    lines = ax[4].get_legend_handles_labels()
    more = step_ax.get_legend_handles_labels()
    ax[4].legend(lines[0] + more[0], lines[1] + more[1], loc="upper right", fontsize=8)

    if has_state:
        d.series(ax[5], tr["rtctl_state"], "commutation control", color="tab:purple", step=True)
        ax[5].set_yticks([0, 1, 2], ["idle", "starting", "running"])
        ax[5].set_ylim(-0.3, 2.3)
        if "control_mode" in tr:
            mode_ax = ax[5].twinx()
            d.series(mode_ax, tr["control_mode"], "control mode", color="tab:gray", step=True)
            mode_ax.set_yticks([0, 1], ["duty cycle", "speed"])
            mode_ax.set_ylim(-0.3, 1.3)
            lines, more = ax[5].get_legend_handles_labels(), mode_ax.get_legend_handles_labels()
            ax[5].legend(lines[0] + more[0], lines[1] + more[1], loc="upper right", fontsize=8)
    for a in ax[:4].tolist() + ([ax[5]] if has_state and "control_mode" not in tr else []):
        a.legend(loc="upper right", fontsize=8)
    ax[-1].set_xlabel("time, s")
    spacing = "every PWM period" if exact else f"one row per {dt * 1e6:.0f} µs (thinned)"
    drawn = "min/max envelope per pixel" if d.dense else "every row"
    fig.suptitle(f"{os.path.basename(source)}: {t[0]:.3f} to {t[-1]:.3f} s, {len(t)} rows ({spacing}; {drawn})", fontsize=10)
    fig.tight_layout(rect=(0, 0, 1, 0.98))
    try:
        fig.savefig(out, dpi=DPI)
    except OSError as e:
        raise TraceError(f"cannot write {out}: {e.strerror}") from None


def main(argv=None):
    p = argparse.ArgumentParser(prog="plot_trace.py", description=__doc__.split("\n\n")[0],
                                epilog=__doc__.split("\n\n", 1)[1], formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("trace", metavar="TRACE.csv", help="a trace written by torvin-sim --trace")
    p.add_argument("out", metavar="OUT.png", nargs="?", help="PNG to write (default: the trace's name with .png)")
    p.add_argument("--from", dest="t_from", type=float, metavar="S", help="first second to plot")
    p.add_argument("--to", dest="t_to", type=float, metavar="S", help="last second to plot")
    a = p.parse_args(argv)
    if a.t_from is not None and a.t_to is not None and a.t_from >= a.t_to:
        p.error("--from must be before --to")
    out = a.out or os.path.splitext(a.trace)[0] + ".png"
    try:
        tr = read(a.trace, a.t_from, a.t_to)
        plot(tr, out, a.trace)
    except TraceError as e:
        print(f"plot_trace.py: error: {e}", file=sys.stderr)
        return 1
    print(f"plot_trace.py: wrote {out}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
