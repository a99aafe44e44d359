#!/usr/bin/python3
"""The benchmark ratios as an SVG plot, written by hand (no modules beyond
the standard library):

    plot-ratios.py RATIOS_TSV OUT_SVG [REPS]

RATIOS_TSV has one line per row of the table that compares ours with a
baseline: scenario, figure, the target's operator (">=", "info", ...), the
target's limit, and the ratios of every run (ours / baseline, run by run),
separated by blanks. Each row becomes one line of the plot on a logarithmic
axis: a dot per run, a bar at the median, the target as a dashed mark, the
ratio 1 (as fast as the baseline) as a grey line across.
"""
import html
import math
import sys

ROW = 42
LEFT = 430
WIDTH = 980
TOP = 58
PLOT_RIGHT = WIDTH - 30


def read_rows(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 5:
                continue
            scenario, figure, op, limit, values = parts[:5]
            ratios = [float(v) for v in values.split() if float(v) > 0]
            if not ratios:
                continue
            target = float(limit) if op != "info" else None
            rows.append((scenario, figure, op, target, ratios))
    return rows


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def meets(op, value, limit):
    return {">=": value >= limit, "<=": value <= limit, "<": value < limit, "==": value == limit}.get(op, True)


def main():
    rows = read_rows(sys.argv[1])
    reps = sys.argv[3] if len(sys.argv) > 3 else "5"
    everything = [1.0] + [r for row in rows for r in row[4]] + [row[3] for row in rows if row[3]]
    low = math.log10(min(everything) / 1.3)
    high = math.log10(max(everything) * 1.3)

    def x(value):
        return LEFT + (math.log10(value) - low) / (high - low) * (PLOT_RIGHT - LEFT)

    height = TOP + ROW * max(len(rows), 1) + 50
    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
        f'viewBox="0 0 {WIDTH} {height}" font-family="DejaVu Sans, sans-serif" font-size="12">',
        f'<rect width="{WIDTH}" height="{height}" fill="white"/>',
        f'<text x="12" y="22" font-size="15" font-weight="bold">lintra: ours / baseline, run by run '
        f"({reps} runs a side)</text>",
        '<text x="12" y="40" fill="#555">dots: each run; bar: the median; dashed: the target; '
        "green: the median meets it, red: it does not; grey line: as fast as the baseline</text>",
    ]
    bottom = TOP + ROW * len(rows)
    # The axis: powers of ten and their halves and doubles.
    for exponent in range(math.floor(low), math.ceil(high) + 1):
        for step in (1, 2, 5):
            value = step * 10**exponent
            if low <= math.log10(value) <= high:
                px = x(value)
                out.append(f'<line x1="{px:.1f}" y1="{TOP - 6}" x2="{px:.1f}" y2="{bottom}" stroke="#eee"/>')
                out.append(f'<text x="{px:.1f}" y="{bottom + 16}" text-anchor="middle" fill="#555">{value:g}</text>')
    out.append(f'<text x="{(LEFT + PLOT_RIGHT) / 2:.0f}" y="{bottom + 36}" text-anchor="middle" fill="#555">'
               "ratio (logarithmic)</text>")
    one = x(1.0)
    out.append(f'<line x1="{one:.1f}" y1="{TOP - 6}" x2="{one:.1f}" y2="{bottom}" stroke="#999" stroke-width="1.5"/>')
    previous = None
    for i, (scenario, figure, op, target, ratios) in enumerate(rows):
        y = TOP + ROW * i + ROW / 2
        if i % 2 == 0:
            out.append(f'<rect x="0" y="{y - ROW / 2:.1f}" width="{WIDTH}" height="{ROW}" fill="#f7f7f7"/>')
        if scenario != previous:
            out.append(f'<text x="12" y="{y - 3:.1f}" font-weight="bold">{html.escape(scenario)}</text>')
            previous = scenario
        out.append(f'<text x="12" y="{y + 11:.1f}" fill="#333">{html.escape(figure)}</text>')
        m = median(ratios)
        good = target is None or meets(op, m, target)
        colour = "#2a7" if good else "#c33"
        if target is not None:
            tx = x(target)
            out.append(f'<line x1="{tx:.1f}" y1="{y - 12:.1f}" x2="{tx:.1f}" y2="{y + 12:.1f}" '
                       f'stroke="{colour}" stroke-width="2" stroke-dasharray="3,2"/>')
            out.append(f'<text x="{tx + 4:.1f}" y="{y - 5:.1f}" fill="{colour}" font-size="10">'
                       f"{html.escape(op)} {target:g}</text>")
        for r in ratios:
            out.append(f'<circle cx="{x(r):.1f}" cy="{y:.1f}" r="3.5" fill="{colour}" fill-opacity="0.55"/>')
        mx = x(m)
        out.append(f'<line x1="{mx:.1f}" y1="{y - 9:.1f}" x2="{mx:.1f}" y2="{y + 9:.1f}" '
                   f'stroke="{colour}" stroke-width="3"/>')
        out.append(f'<text x="{mx:.1f}" y="{y + 21:.1f}" text-anchor="middle" font-size="10" fill="#333">'
                   f"{m:.3g}</text>")
    out.append("</svg>")
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
