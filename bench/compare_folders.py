"""The folder rows of bench/compare: thumbnails of a 1,000-file folder,
the 10,000-file browse and batch conversion, each tool timed as a whole
process (wall and processor time, peak memory) by compare's `timed`.

  thumbs-1000   lumorex-cli thumbs with a new cache file and again over the
                filled cache, against one vipsthumbnail run over the same
                1,000 JPEGs (1224 x 816, made as bench/thumbs_vs_vips makes
                them) into the same 64 x 64 box (a 72-pixel cell);
  batch-500     500 JPEGs (800 x 600, four pictures copied around, as in
                bench/batch_vs_vips) to PNG at half size: lumorex-cli batch
                on both processors and with --jobs 1, vips resize two at a
                time (xargs -P 2, timed once: 500 processes), one
                vipsthumbnail run, one mogrify run;
  browse-10000  bench/browser_window_bench (Qt's offscreen platform): the
                first screen of thumbnails of 10,000 PNGs and the scroll
                steps while the worker runs; no peer has this window.

Each run writes into an emptied folder; the batch rows check that 500 files
of the half size were written.
"""
import importlib.machinery
import importlib.util
import json
import os
import shutil
import statistics
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDER_TASKS = ("thumbs-1000", "batch-500", "browse-10000")
# 500 vips processes take minutes on a shared machine: timed once.
ONCE = {"vips-resize-xargs-P2"}


def _load(name):
    path = os.path.join(ROOT, "bench", name)
    loader = importlib.machinery.SourceFileLoader(name.replace("-", "_"), path)
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def _row(task, label, samples, commands, pixels=0, extra=None):
    row = {"task": task, "file": label, "pixels": pixels, "reps": 0, "tools": {}}
    for tool, s in samples.items():
        if not s:
            continue
        row["reps"] = max(row["reps"], len(s))
        row["tools"][tool] = {
            "proc_ms": statistics.median(x[0] for x in s),
            "work_ms": None,
            "peak_mb": max(x[2] for x in s) / 1024.0,
            "cpu_s": statistics.median(x[3] for x in s),
            "work_cpu_ms": None,
            "command": commands[tool],
        }
        if extra and tool in extra:
            row["tools"][tool]["result"] = extra[tool]
    return row


def _sh(script):
    return ["sh", "-c", script]


def thumbs(work, cli, reps, timed, log):
    folder = os.path.join(work, "thumbs-jpegs-1000")
    _load("thumbs_vs_vips").make_inputs(folder, 1000)
    files = sorted(n for n in os.listdir(folder) if n.endswith(".jpg"))[:1000]
    cache = os.path.join(work, "thumbs.cache")
    out = os.path.join(work, "thumbs-vips-out")
    listing = os.path.join(work, "thumbs-files.txt")
    with open(listing, "w") as f:
        f.write("\n".join(os.path.join(folder, n) for n in files) + "\n")
    commands = {
        "lumorex-new-cache": "rm -f '%s' && '%s' thumbs '%s' --size 72 --cache '%s'" % (cache, cli, folder, cache),
        "lumorex-from-cache": "'%s' thumbs '%s' --size 72 --cache '%s'" % (cli, folder, cache),
        "vipsthumbnail": "rm -rf '%s' && mkdir '%s' && xargs -a '%s' vipsthumbnail --size 64x64 -o '%s/%%s.jpg'"
                         % (out, out, listing, out),
    }
    samples = {k: [] for k in commands}
    for rep in range(reps):
        for tool, cmd in commands.items():
            samples[tool].append(timed(_sh(cmd), work))
        log("thumbs-1000 rep %d done" % (rep + 1))
    report = subprocess.run([cli, "thumbs", folder, "--size", "72", "--cache", cache], capture_output=True,
                            text=True).stdout.strip().splitlines()
    made = len([n for n in os.listdir(out) if n.endswith(".jpg")])
    extra = {"lumorex-from-cache": report[0] if report else "", "vipsthumbnail": "%d thumbnails" % made}
    return _row("thumbs-1000", "1000 JPEG 1224x816, 72 cell", samples, commands, extra=extra)


def batch(work, cli, reps, timed, log):
    src = os.path.join(work, "batch-jpegs-500")
    out = os.path.join(work, "batch-out")
    if not os.path.isdir(src) or len(os.listdir(src)) < 500:
        os.makedirs(src, exist_ok=True)
        bases = []
        for i, pattern in enumerate(("plasma:fractal", "gradient:red-blue", "plasma:green-yellow", "xc:gray50")):
            path = os.path.join(work, "batch-base%d.jpg" % i)
            subprocess.run(["/usr/bin/convert", "-size", "800x600", "-seed", str(i + 1), pattern, "-quality", "90",
                            path], check=True)
            bases.append(path)
        for n in range(500):
            shutil.copyfile(bases[n % 4], os.path.join(src, "p%04d.jpg" % n))
    fresh = "rm -rf '%s' && mkdir '%s' && " % (out, out)
    commands = {
        "lumorex-batch": fresh + "'%s' batch --quiet --to png --out '%s' --resize 50%% '%s'" % (cli, out, src),
        "lumorex-batch-jobs1": fresh + "'%s' batch --quiet --jobs 1 --to png --out '%s' --resize 50%% '%s'"
                               % (cli, out, src),
        "vips-resize-xargs-P2": fresh + "cd '%s' && ls *.jpg | xargs -P 2 -I{} sh -c "
                                "'vips resize \"$1\" \"%s/${1%%.jpg}.png\" 0.5' _ {}" % (src, out),
        "vipsthumbnail": fresh + "cd '%s' && vipsthumbnail --size '400x300!' -o '%s/%%s.png' *.jpg" % (src, out),
        "mogrify": fresh + "cd '%s' && mogrify -path '%s' -format png -resize 50%% *.jpg" % (src, out),
    }
    samples = {k: [] for k in commands}
    checks = {}
    for rep in range(reps):
        for tool, cmd in commands.items():
            if tool in ONCE and rep:
                continue
            samples[tool].append(timed(_sh(cmd), work))
            names = sorted(n for n in os.listdir(out) if n.endswith(".png"))
            sizes = []
            if names:
                sizes = subprocess.run(["/usr/bin/identify", "-format", "%wx%h\n"] +
                                       [os.path.join(out, names[i]) for i in (0, -1)],
                                       capture_output=True, text=True).stdout.split()
            checks[tool] = "%d files, %s" % (len(names), "400x300" if sizes and all(x == "400x300" for x in sizes)
                                             else "sizes " + ",".join(sizes))
        log("batch-500 rep %d done" % (rep + 1))
    return _row("batch-500", "500 JPEG 800x600 to PNG 50%", samples, commands, extra=checks)


def browse(work, build, reps, timed, log):
    binary = os.path.join(build, "bin", "browser_window_bench")
    if not os.path.exists(binary):
        log("browse-10000 skipped: %s missing (build-release with the Qt shell)" % binary)
        return None
    out = os.path.join(work, "browse.json")
    cmd = [binary, "--benchmark_format=json", "--benchmark_out=" + out]
    s = timed(cmd, work)
    with open(out) as f:
        data = json.load(f)
    parts = []
    first = None
    for b in data.get("benchmarks", []):
        name = b["name"].split("/")[0].replace("BM_", "")
        if "FirstScreen" in name:
            first = b["real_time"]
            parts.append("first screen %.0f ms (%d items)" % (b["real_time"], b.get("items_on_screen", 0)))
        else:
            parts.append("scroll step mean %.1f ms, worst %.1f ms over %d steps" % (
                b.get("mean_step_ms", 0), b.get("worst_step_ms", 0), b.get("steps", 0)))
    row = _row("browse-10000", "10000 PNG, Thumbnails view", {"lumorex": [s]},
               {"lumorex": " ".join(cmd[:1] + ["--benchmark_format=json"])}, extra={"lumorex": "; ".join(parts)})
    row["tools"]["lumorex"]["work_ms"] = first
    return row


def run(selected, work, cli, build, reps, timed, log):
    rows = []
    if "thumbs-1000" in selected:
        rows.append(thumbs(work, cli, reps, timed, log))
    if "batch-500" in selected:
        rows.append(batch(work, cli, reps, timed, log))
    if "browse-10000" in selected:
        row = browse(work, build, reps, timed, log)
        if row:
            rows.append(row)
    return rows
