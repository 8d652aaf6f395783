#!/usr/bin/env python3
"""The month close as one run list: the 21 titles for the 40 companies of the demo database
(fechamento.json, January 2025 through "mes-anterior" on 15/02/2025), made by
erp-host --run-list with --jobs 1, 4 and the machine's cores, beside the same 840 reports made
one batch run after another (the sum of the single batch runs). Rounds interleave the four so
that the load of a shared machine falls on all of them alike.

    bench/runlist/bench_runlist.py [--build build] [--rounds 3] [--jobs 1,4,16]
                                   [--engine sqlite|firebird] [--no-single]

--engine firebird runs it on an embedded Firebird demo database (demo.fdb); --no-single leaves
the single batch runs out, and the speed-ups are then over the first --jobs of the round.

Printed per round and as the median: the wall time of each, the speed-up over the sum of the
single runs, that speed-up per worker; the largest resident set of one process (a job's
batch run, or the list itself) and the peak of the resident sets of the list and its jobs
together, over the workers (memory per worker). The machine and its load average are printed
first and last.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LIST = os.path.join(HERE, "fechamento.json")
TODAY = "15/02/2025"


def machine():
    cpu = "?"
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        for line in out.splitlines():
            if line.startswith("Model name:"):
                cpu = line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "%s, %d cores, load average %s" % (cpu, os.cpu_count(), " ".join(
        "%.1f" % x for x in os.getloadavg()))


class Sampler:
    """The peak of the resident sets of a process and its children, read from /proc."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = 0
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def rss(self, pid):
        try:
            with open("/proc/%d/statm" % pid) as f:
                return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        except OSError:
            return 0

    def children(self):
        try:
            with open("/proc/%d/task/%d/children" % (self.pid, self.pid)) as f:
                return [int(x) for x in f.read().split()]
        except OSError:
            return []

    def run(self):
        while not self.stop:
            total = self.rss(self.pid) + sum(self.rss(c) for c in self.children())
            self.peak = max(self.peak, total)
            time.sleep(0.02)

    def finish(self):
        self.stop = True
        self.thread.join()
        return self.peak


def timed(cmd, env, sample=False):
    """Wall seconds, largest RSS of one process of the tree (bytes), peak summed RSS."""
    start = time.monotonic()
    p = subprocess.Popen(["nice", "-n", "10"] + cmd, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    sampler = Sampler(p.pid) if sample else None
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    peak = sampler.finish() if sampler else 0
    err = p.stderr.read().decode("utf-8", "replace")
    p.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("failed (%d): %s\n%s" % (code, " ".join(cmd), err[-2000:]))
    return wall, usage.ru_maxrss * 1024, peak


def single_runs(erp, ini, out, env):
    """The jobs of the list as batch runs, one after another, as a person would make them."""
    doc = json.load(open(LIST, encoding="utf-8"))
    wall, maxrss = 0.0, 0
    for n, job in enumerate(doc["trabalhos"]):
        ext = "xlsx" if job["relatorio"].endswith("(Excel)") else (
            "txt" if job["relatorio"].endswith("(txt)") else "pdf")
        for company in range(1, 41):
            args = [erp, "--batch", "--settings", ini, "--hoje", TODAY, "--report",
                    job["relatorio"], "--empresa", "%02d" % company]
            for k, v in job.get("parametros", {}).items():
                args += ["--" + k] + ([] if v is True else [v])
            args += ["--command", "save", "--out",
                     os.path.join(out, "%02d-%02d.%s" % (n, company, ext))]
            w, rss, _ = timed(args, env)
            wall += w
            maxrss = max(maxrss, rss)
    return wall, maxrss


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--jobs", default="1,4,%d" % os.cpu_count())
    ap.add_argument("--engine", choices=["sqlite", "firebird"], default="sqlite")
    ap.add_argument("--no-single", action="store_true")
    args = ap.parse_args()
    erp = os.path.abspath(os.path.join(args.build, "bin", "erp-host"))
    workers = [int(x) for x in args.jobs.split(",")]
    tmp = tempfile.mkdtemp(prefix="bench_runlist-")
    try:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                   XDG_DATA_HOME=os.path.join(tmp, "data"),
                   LRC_USER_REPORTS_DIR=os.path.join(tmp, "user"))
        db = os.path.join(tmp, "demo.fdb" if args.engine == "firebird" else "demo.db")
        subprocess.run([erp, "--init-db", db], env=env, check=True, stdout=subprocess.DEVNULL)
        ini = os.path.join(tmp, "host.ini")
        with open(ini, "w") as f:
            f.write("[database]\ndriver=%s\npath=%s\n" % (args.engine, db))
        print("machine:", machine())
        results = {"single": []}
        for w in workers:
            results[w] = []
        for r in range(args.rounds):
            out = os.path.join(tmp, "out")
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            if not args.no_single:
                wall, rss = single_runs(erp, ini, out, env)
                results["single"].append((wall, rss, 0))
                print("round %d: single batch runs, sum %.1f s, largest process %.0f MiB"
                      % (r + 1, wall, rss / 2**20), flush=True)
            for w in workers:
                shutil.rmtree(out, ignore_errors=True)
                wall, rss, peak = timed([erp, "--run-list", LIST, "--settings", ini, "--out", out,
                                         "--hoje", TODAY, "--jobs", str(w)], env, sample=True)
                results[w].append((wall, rss, peak))
                single = (results["single"] or results[workers[0]])[-1][0]
                print("round %d: --jobs %d %.1f s, speed-up %.2f (%.2f a worker), largest "
                      "process %.0f MiB, peak of all %.0f MiB (%.0f MiB a worker)"
                      % (r + 1, w, wall, single / wall, single / wall / w, rss / 2**20,
                         peak / 2**20, peak / 2**20 / w), flush=True)
        single = statistics.median(x[0] for x in (results["single"] or results[workers[0]]))
        print("\nmedian of %d rounds: %s %.1f s" % (
            args.rounds, "the first --jobs" if args.no_single else "single batch runs", single))
        for w in workers:
            wall = statistics.median(x[0] for x in results[w])
            rss = statistics.median(x[1] for x in results[w])
            peak = statistics.median(x[2] for x in results[w])
            goal = 0.8 * min(w, 8)
            print("--jobs %-3d %6.1f s  speed-up %5.2f (goal %.1f)  %.2f a worker  largest "
                  "process %.0f MiB  peak %.0f MiB, %.0f MiB a worker"
                  % (w, wall, single / wall, goal, single / wall / w, rss / 2**20, peak / 2**20,
                     peak / 2**20 / w))
        print("machine:", machine())
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
