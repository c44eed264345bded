#!/usr/bin/env python3
"""chart.py - draws the benchmark's first table (MB/s) as a chart: one panel per read size, one group of bars per file.

    python3 bench/chart.py TABLE.md CHART.png

TABLE.md is what vekunz_bench prints (bench/run.sh keeps it in build-bench/results.md). The panels: 4 KiB and
64 KiB reads beside zlib's gzread and ISA-L streaming into the same chunk size; 1 MiB reads beside gzread and
libdeflate's whole-buffer decompression; 1-byte reads beside gzread. Needs matplotlib.
"""
import sys

import matplotlib

matplotlib.use('Agg')
import matplotlib.pyplot as plt  # noqa: E402

# Columns of the first table: file, MiB out, vekunz 1 B/4 KiB/64 KiB/1 MiB, zlib 1 B/4 KiB/64 KiB/1 MiB,
# ISA-L 4 KiB/64 KiB, libdeflate.
COLUMNS = ['file', 'mib', 'v1', 'v4k', 'v64k', 'v1m', 'z1', 'z4k', 'z64k', 'z1m', 'i4k', 'i64k', 'ld']
PANELS = [
    ('4 KiB reads', [('vekunz32', 'v4k'), ('zlib gzread', 'z4k'), ('ISA-L, 4 KiB chunks', 'i4k')]),
    ('64 KiB reads', [('vekunz32', 'v64k'), ('zlib gzread', 'z64k'), ('ISA-L, 64 KiB chunks', 'i64k')]),
    ('1 MiB reads', [('vekunz32', 'v1m'), ('zlib gzread', 'z1m'), ('libdeflate, whole buffer', 'ld')]),
    ('1-byte reads', [('vekunz32', 'v1'), ('zlib gzread', 'z1')]),
]
COLOURS = ['#1f5fa8', '#9a9a9a', '#d9822b']


def read_table(path):
    rows = []
    with open(path) as fh:
        for line in fh:
            cells = [c.strip() for c in line.strip().strip('|').split('|')]
            if len(cells) != len(COLUMNS) or cells[0] in ('file', '') or cells[1].startswith('-'):
                if rows:
                    break  # the first table has ended
                continue
            row = {'file': cells[0]}
            for name, value in zip(COLUMNS[1:], cells[1:]):
                row[name] = float(value)
            rows.append(row)
    if not rows:
        raise SystemExit('no benchmark table in %s' % path)
    return rows


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    rows = read_table(sys.argv[1])
    n = len(rows)
    fig, axes = plt.subplots(len(PANELS), 1, figsize=(max(12, 0.32 * n + 2), 4.2 * len(PANELS)))
    for ax, (title, series) in zip(axes, PANELS):
        width = 0.8 / len(series)
        for i, (label, key) in enumerate(series):
            xs = [x + (i - (len(series) - 1) / 2) * width for x in range(n)]
            ax.bar(xs, [r[key] for r in rows], width, label=label, color=COLOURS[i])
        ax.set_title(title, loc='left', fontsize=11)
        ax.set_ylabel('MB/s of output')
        ax.set_xlim(-0.6, n - 0.4)
        ax.set_xticks(range(n))
        ax.set_xticklabels([r['file'] for r in rows], rotation=90, fontsize=7)
        ax.grid(axis='y', color='#dddddd')
        ax.set_axisbelow(True)
        ax.legend(loc='upper left', fontsize=8, ncol=len(series))
    fig.suptitle('vekunz32 beside its peers, median MB/s of output per file (bench/run.sh)', fontsize=12)
    fig.tight_layout()
    fig.savefig(sys.argv[2], dpi=80)


if __name__ == '__main__':
    main()
