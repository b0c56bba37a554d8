#!/usr/bin/env python3
"""Whole-process benchmark: zevo against calibre and pandoc on a folder of FB2 books.

For every book (smallest first) each tool converts it to each of its formats:

  zevo     epub2, kfx, epub3, kepub, txt, md, pdf (zevo convert --to FORMAT)
  calibre  epub, txt, md, pdf                    (ebook-convert; md is its TXT output in markdown)
  pandoc   gfm, plain                       (pandoc -f fb2 -t FORMAT)

Each conversion is first run once under GNU time (/usr/bin/time -v) for its exit status and
peak resident memory, then timed with hyperfine; the median wall time is kept. A conversion
that fails (non-zero exit or no output) is reported as failed and its row stays in the table.

Results go to OUT/results.csv (one row per book, tool and format) and OUT/results.md (the
tables printed at the end). Peer figures are also kept in OUT/peers.csv; --cached-peers
reuses them (for the same book size and tool version) instead of measuring calibre and pandoc
again, which makes a re-run after a zevo change take a minute instead of most of an hour.
"""

import argparse
import csv
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field, asdict

ZEVO_FORMATS = ["epub2", "kfx", "epub3", "kepub", "txt", "md", "pdf"]
CALIBRE_FORMATS = ["epub", "txt", "md", "pdf"]
PANDOC_FORMATS = ["gfm", "plain"]

# (zevo format, peer tool, peer format, required speed-up of zevo over the peer)
COMPARISONS = [
    ("epub2", "calibre", "epub", 20),
    ("epub3", "calibre", "epub", 20),
    ("kepub", "calibre", "epub", 20),
    ("pdf", "calibre", "pdf", 20),
    ("md", "pandoc", "gfm", 5),
    ("txt", "pandoc", "plain", 5),
    ("md", "calibre", "md", None),
    ("txt", "calibre", "txt", None),
]

CSV_FIELDS = ["book", "size", "tool", "format", "status", "median_s", "mean_s", "min_s",
              "runs", "rss_kb", "version", "note"]


@dataclass
class Row:
    book: str
    size: int
    tool: str
    format: str
    status: str = "ok"  # ok, failed
    median_s: float = 0.0
    mean_s: float = 0.0
    min_s: float = 0.0
    runs: int = 0
    rss_kb: int = 0
    version: str = ""
    note: str = ""


@dataclass
class Tool:
    name: str
    formats: list
    runs: int
    warmup: int
    version: str = ""
    argv: dict = field(default_factory=dict)  # format -> function(book, outdir) -> (argv, output)


def tool_version(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=60, env=ENV)
    except (OSError, subprocess.TimeoutExpired):
        return ""
    text = (out.stdout or out.stderr).strip().splitlines()
    return text[0].strip() if text else ""


ENV = dict(os.environ, QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8")
# calibre's PDF output renders through Qt WebEngine, whose Chromium refuses to start as
# root inside its sandbox.
if hasattr(os, "geteuid") and os.geteuid() == 0:
    ENV.setdefault("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox")


def zevo_cmd(zevo, fmt, config):
    ext = {"epub2": ".epub", "kfx": ".kfx", "epub3": ".epub", "kepub": ".kepub.epub", "txt": ".txt",
           "md": ".md", "pdf": ".pdf"}[fmt]
    head = [zevo] + (["--config", config] if config else [])

    def build(book, outdir):
        out = os.path.join(outdir, "book" + ext)
        return head + ["convert", "--to", fmt, "--overwrite", "-o", out, book], out
    return build


def calibre_cmd(fmt):
    def build(book, outdir):
        if fmt in ("epub", "pdf"):
            out = os.path.join(outdir, "book." + fmt)
            return ["ebook-convert", book, out], out
        out = os.path.join(outdir, "book.txt")
        argv = ["ebook-convert", book, out]
        if fmt == "md":
            argv.append("--txt-output-formatting=markdown")
        return argv, out
    return build


def pandoc_cmd(fmt):
    def build(book, outdir):
        out = os.path.join(outdir, "book." + ("md" if fmt == "gfm" else "txt"))
        return ["pandoc", "-f", "fb2", "-t", fmt, "-o", out, book], out
    return build


def first_error_line(text):
    # zevo's console records end in JSON fields; the error field says it best.
    m = re.search(r'"error": "((?:[^"\\]|\\.)*)"', text)
    if m:
        return m.group(1)[:160]
    for line in text.splitlines():
        line = line.strip()
        if line and not line.startswith(("Command being timed", "Command exited")):
            low = line.lower()
            if "error" in low or "fail" in low or "not supported" in low or "exception" in low:
                return line[:160]
    lines = [l.strip() for l in text.splitlines() if l.strip()]
    return lines[-1][:160] if lines else ""


def probe(argv, out, cwd, timeout):
    """One run under GNU time: (ok, peak RSS in kB, wall seconds, note)."""
    stats = os.path.join(cwd, "time.txt")
    if os.path.exists(out):
        os.remove(out)
    start = time.monotonic()
    try:
        res = subprocess.run(["/usr/bin/time", "-v", "-o", stats] + argv, cwd=cwd, env=ENV,
                             capture_output=True, text=True, errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired:
        return False, 0, timeout, f"timed out after {timeout}s"
    wall = time.monotonic() - start
    rss = 0
    try:
        with open(stats) as f:
            for line in f:
                if "Maximum resident set size" in line:
                    rss = int(line.rsplit(":", 1)[1])
    except OSError:
        pass
    if res.returncode != 0:
        return False, rss, wall, first_error_line(res.stderr + "\n" + res.stdout) or f"exit {res.returncode}"
    if not os.path.exists(out) or os.path.getsize(out) == 0:
        return False, rss, wall, "no output written"
    return True, rss, wall, ""


def hyperfine(argv, cwd, runs, warmup):
    export = os.path.join(cwd, "hyperfine.json")
    cmd = " ".join(argv)
    shell = ["-N"]
    if any(c in a for a in argv for c in " \t'\"$`\\"):
        import shlex
        cmd = " ".join(shlex.quote(a) for a in argv)
        shell = []
    hf = ["hyperfine", "--style", "none", "--runs", str(runs), "--warmup", str(warmup),
          "--export-json", export] + shell + [cmd]
    res = subprocess.run(hf, cwd=cwd, env=ENV, capture_output=True, text=True, errors="replace")
    if res.returncode != 0:
        return None
    with open(export) as f:
        r = json.load(f)["results"][0]
    return r["median"], r["mean"], r["min"], len(r["times"])


def measure(tool, fmt, book, size, workdir, timeout):
    argv, out = tool.argv[fmt](book, workdir)
    row = Row(os.path.basename(book), size, tool.name, fmt, version=tool.version)
    ok, rss, wall, note = probe(argv, out, workdir, timeout)
    row.rss_kb = rss
    if not ok:
        row.status, row.note, row.median_s, row.runs = "failed", note, wall, 1
        return row
    got = hyperfine(argv, workdir, tool.runs, tool.warmup)
    if got is None:
        row.status, row.note = "failed", "failed under hyperfine"
        return row
    row.median_s, row.mean_s, row.min_s, row.runs = got
    return row


def load_cache(path):
    rows = {}
    if not os.path.exists(path):
        return rows
    with open(path, newline="") as f:
        for r in csv.DictReader(f):
            row = Row(r["book"], int(r["size"]), r["tool"], r["format"], r["status"],
                      float(r["median_s"]), float(r["mean_s"]), float(r["min_s"]), int(r["runs"]),
                      int(r["rss_kb"]), r["version"], r["note"])
            rows[(row.book, row.size, row.tool, row.format, row.version)] = row
    return rows


def write_csv(path, rows):
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=CSV_FIELDS)
        w.writeheader()
        for r in rows:
            w.writerow(asdict(r))


def fmt_time(row):
    if row is None:
        return "-"
    if row.status != "ok":
        return "failed"
    s = row.median_s
    return f"{s * 1000:.1f} ms" if s < 1 else f"{s:.2f} s"


def fmt_mb(kb):
    return f"{kb / 1024:.1f}" if kb else "-"


def ratio_cell(z, p, target):
    if z is None or p is None:
        return "-"
    if z.status != "ok" or p.status != "ok":
        return "failed"
    r = z.median_s / p.median_s
    speedup = p.median_s / z.median_s
    mark = ""
    if target:
        mark = " ✓" if speedup >= target else " ✗"
    return f"{r:.4f} ({speedup:.0f}×){mark}"


def kib(size):
    return f"{size / 1024:.1f}" if size < 10240 else f"{size / 1024:.0f}"


def table(header, rows):
    widths = [max(len(str(x)) for x in col) for col in zip(header, *rows)]
    line = lambda cells: "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
    out = [line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    out += [line(r) for r in rows]
    return "\n".join(out)


def linear_fit(points):
    """Least squares t = a + b*x; returns (a, b, r2)."""
    n = len(points)
    if n < 2:
        return None
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    sxy = sum((x - mx) * (y - my) for x, y in points)
    syy = sum((y - my) ** 2 for _, y in points)
    if sxx == 0 or syy == 0:
        return None
    b = sxy / sxx
    a = my - b * mx
    return a, b, (sxy * sxy) / (sxx * syy)


def report(books, rows, load_before, load_after):
    by = {(r.book, r.tool, r.format): r for r in rows}
    out = []
    out.append(f"Load average before: {load_before}; after: {load_after}")
    out.append("")
    out.append("Median wall time per conversion (peak RSS in MB):")
    out.append("")
    cols = [("zevo", f) for f in ZEVO_FORMATS] + [("calibre", f) for f in CALIBRE_FORMATS] + \
           [("pandoc", f) for f in PANDOC_FORMATS]
    header = ["book", "KiB"] + [f"{t} {f}" for t, f in cols]
    body = []
    totals = {c: 0.0 for c in cols}
    failed = {c: 0 for c in cols}
    for name, size in books:
        cells = [name, kib(size)]
        for t, f in cols:
            r = by.get((name, t, f))
            cell = fmt_time(r)
            if r is not None and r.status == "ok":
                cell += f" ({fmt_mb(r.rss_kb)})"
                totals[(t, f)] += r.median_s
            elif r is not None:
                failed[(t, f)] += 1
            cells.append(cell)
        body.append(cells)
    tot = ["total (successes)", f"{sum(s for _, s in books) / 1024:.0f}"]
    for c in cols:
        tot.append(f"{totals[c]:.2f} s" + (f", {failed[c]} failed" if failed[c] else ""))
    body.append(tot)
    out.append(table(header, body))
    out.append("")

    out.append("Ratio zevo/peer of the median times (speed-up in brackets; ✓/✗ against the "
               "target: EPUB and PDF 20× calibre, Markdown and text 5× pandoc):")
    out.append("")
    header = ["book", "KiB"] + [f"zevo {z} / {t} {p}" for z, t, p, _ in COMPARISONS]
    body = []
    sums = {i: [0.0, 0.0, 0] for i in range(len(COMPARISONS))}
    for name, size in books:
        cells = [name, kib(size)]
        for i, (z, t, p, target) in enumerate(COMPARISONS):
            zr, pr = by.get((name, "zevo", z)), by.get((name, t, p))
            cells.append(ratio_cell(zr, pr, target))
            if zr and pr and zr.status == "ok" and pr.status == "ok":
                sums[i][0] += zr.median_s
                sums[i][1] += pr.median_s
                sums[i][2] += 1
        body.append(cells)
    tot = ["total (books both convert)", ""]
    for i, (_, _, _, target) in enumerate(COMPARISONS):
        zs, ps, n = sums[i]
        if n and zs > 0:
            tot.append(f"{zs / ps:.4f} ({ps / zs:.0f}×) over {n}")
        else:
            tot.append("-")
    body.append(tot)
    out.append(table(header, body))
    out.append("")

    out.append("zevo peak memory against the limit (3 × book size + 60 MB):")
    out.append("")
    body = []
    for name, size in books:
        peaks = [by[(name, "zevo", f)].rss_kb for f in ZEVO_FORMATS
                 if (name, "zevo", f) in by and by[(name, "zevo", f)].status == "ok"]
        peak = max(peaks) if peaks else 0
        limit = (3 * size + 60 * 1024 * 1024) / 1024
        body.append([name, kib(size), fmt_mb(peak), f"{limit / 1024:.1f}",
                     ("✓" if peak and peak <= limit else "✗") if peak else "-"])
    out.append(table(["book", "KiB", "peak MB", "limit MB", ""], body))
    out.append("")

    out.append("Time against size (least-squares line over the books zevo converts):")
    out.append("")
    body = []
    for f in ZEVO_FORMATS:
        pts = [(size / 1048576, by[(n, "zevo", f)].median_s * 1000) for n, size in books
               if (n, "zevo", f) in by and by[(n, "zevo", f)].status == "ok"]
        fit = linear_fit(pts)
        if fit:
            a, b, r2 = fit
            body.append([f"zevo {f}", len(pts), f"{a:.1f} ms", f"{b:.1f} ms/MiB", f"{r2:.3f}"])
        else:
            body.append([f"zevo {f}", len(pts), "-", "-", "-"])
    out.append(table(["conversion", "books", "fixed cost", "per MiB", "R²"], body))
    return "\n".join(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--zevo", default=os.path.join(root, "build/release/zevo"))
    ap.add_argument("--corpus", default=os.path.join(root, "../shared/corpus/public"),
                    help="folder of .fb2 / .fb2.zip books (read in place)")
    ap.add_argument("--out", default=os.path.join(root, "build/bench"))
    ap.add_argument("--zevo-config", default="",
                    help="configuration file for zevo (default: the built-in configuration)")
    ap.add_argument("--tools", default="zevo,calibre,pandoc")
    ap.add_argument("--books", default="", help="only books whose name contains this text")
    ap.add_argument("--runs", type=int, default=10, help="hyperfine runs for zevo")
    ap.add_argument("--pandoc-runs", type=int, default=5)
    ap.add_argument("--calibre-runs", type=int, default=2)
    ap.add_argument("--calibre-formats", default=",".join(CALIBRE_FORMATS),
                    help="calibre outputs to measure (epub and pdf are the ones with a target; txt "
                         "and md are shown for comparison)")
    ap.add_argument("--timeout", type=int, default=600, help="seconds for one conversion")
    ap.add_argument("--cached-peers", nargs="?", const="calibre,pandoc", default="", metavar="TOOLS",
                    help="reuse the figures of these peers (default: calibre,pandoc) from OUT/peers.csv "
                         "when present; the others are measured")
    args = ap.parse_args()

    for prog in ("hyperfine", "/usr/bin/time"):
        if not shutil.which(prog):
            sys.exit(f"bench: {prog} not found (scripts/install-deps --bench installs it)")
    wanted = set(args.tools.split(","))
    tools = []
    if "zevo" in wanted:
        if not os.access(args.zevo, os.X_OK):
            sys.exit(f"bench: {args.zevo} not found (make release builds it)")
        t = Tool("zevo", ZEVO_FORMATS, args.runs, 2, tool_version([args.zevo, "--version"]))
        config = os.path.abspath(args.zevo_config) if args.zevo_config else ""
        t.argv = {f: zevo_cmd(os.path.abspath(args.zevo), f, config) for f in ZEVO_FORMATS}
        tools.append(t)
    if "calibre" in wanted:
        if shutil.which("ebook-convert"):
            formats = [f for f in args.calibre_formats.split(",") if f in CALIBRE_FORMATS]
            t = Tool("calibre", formats, args.calibre_runs, 0,
                     tool_version(["ebook-convert", "--version"]))
            t.argv = {f: calibre_cmd(f) for f in formats}
            tools.append(t)
        else:
            print("bench: ebook-convert not found, calibre skipped", file=sys.stderr)
    if "pandoc" in wanted:
        if shutil.which("pandoc"):
            t = Tool("pandoc", PANDOC_FORMATS, args.pandoc_runs, 1, tool_version(["pandoc", "--version"]))
            t.argv = {f: pandoc_cmd(f) for f in PANDOC_FORMATS}
            tools.append(t)
        else:
            print("bench: pandoc not found, pandoc skipped", file=sys.stderr)

    corpus = os.path.abspath(args.corpus)
    books = []
    for name in sorted(os.listdir(corpus)):
        if (name.endswith(".fb2") or name.endswith(".fb2.zip")) and args.books in name:
            books.append((name, os.path.getsize(os.path.join(corpus, name))))
    books.sort(key=lambda b: (b[1], b[0]))
    if not books:
        sys.exit(f"bench: no books in {corpus}")

    os.makedirs(args.out, exist_ok=True)
    cache_path = os.path.join(args.out, "peers.csv")
    cache = load_cache(cache_path)
    cached_tools = set(t for t in args.cached_peers.split(",") if t and t != "zevo")
    load_before = " ".join(f"{x:.2f}" for x in os.getloadavg())
    rows = []
    with tempfile.TemporaryDirectory(prefix="zevo-bench-") as tmp:
        for name, size in books:
            book = os.path.join(corpus, name)
            for tool in tools:
                for f in tool.formats:
                    key = (name, size, tool.name, f, tool.version)
                    if tool.name in cached_tools and key in cache:
                        row = cache[key]
                    else:
                        work = os.path.join(tmp, tool.name, f)
                        shutil.rmtree(work, ignore_errors=True)
                        os.makedirs(work)
                        row = measure(tool, f, book, size, work, args.timeout)
                        if tool.name != "zevo":
                            cache[key] = row
                    rows.append(row)
                    status = fmt_time(row) + (f" ({row.note})" if row.note else "")
                    print(f"{name:45} {tool.name:8} {f:6} {status}  rss {fmt_mb(row.rss_kb)} MB",
                          file=sys.stderr, flush=True)
            write_csv(cache_path, list(cache.values()))
    load_after = " ".join(f"{x:.2f}" for x in os.getloadavg())

    write_csv(os.path.join(args.out, "results.csv"), rows)
    text = report(books, rows, load_before, load_after)
    versions = ", ".join(f"{t.name}: {t.version}" for t in tools)
    reused = ", ".join(sorted(cached_tools & {t.name for t in tools}))
    if reused:
        versions += f"\nFigures of {reused} reused from {cache_path} where present"
    text = f"Tools: {versions}\n{text}\n"
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
