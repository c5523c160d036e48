#!/usr/bin/env python3
"""Prints the one results table of bench/run.sh from the raw figures in WORK/results.

    report.py WORK --lines=N --latency-lines=N --latency-ms=MS --workers=W --page-size=N
              --budget-lines=N --budget=PER_MINUTE

Targets (ratios measured in the same run):
  feed load throughput    >= 40% of a plain simdjson parse of the same file (bytes per CPU
                             second: the machine is shared, so wall time is noisy; both are
                             single-threaded); reported against the whole-file parse and
                             against a line-by-line parse that reads the file as the feeder does
  loaded store memory     <= 1.5 x the feed file's size
  full sync requests      <= 1,500 in all; phase 4 (revocation) <= 1 + the owned indicators it
                             deletes / SearchBulkSize
  full sync CPU           <= 3 x the feed load's CPU (also shown: the bytes of Falcon's answers
                             the sync reads besides the feed, and the CPU per byte of each)
  latency-bound wall time <= 10 s and <= 1.15 x the ideal: latency x (sequential requests +
                             parallel requests / workers); sequential are the run's own token,
                             the queries (the expiry and update walks) and the deletes (the
                             expired pages of phase 1 and the id batches of phase 4), parallel
                             the workers' tokens, updates and inserts.
  request budget          exit 0 and wall time < 1.2 x the time the budget allows for the run's
                             requests (requests x 60 s / budget) against a falcon-sim that
                             answers 429 beyond the budget, with crowdstrike.maxRequestsPerMinute
                             set to the budget
"""
import argparse
import json
import os
import re
import sys

rows = []  # (section, measure, value, target, verdict)


def add(section, measure, value, target="", verdict=""):
    rows.append((section, measure, value, target, verdict))


def read_time(path):
    """The figures of GNU time -v: cpu (user + system s), wall (s), rss (bytes)."""
    if not os.path.exists(path):
        return None
    text = open(path, encoding="utf-8").read()

    def field(name):
        m = re.search(re.escape(name) + r":\s*(.+)", text)
        return m.group(1).strip() if m else None

    wall_text = field("Elapsed (wall clock) time (h:mm:ss or m:ss)") or "0"
    wall = 0.0
    for part in wall_text.split(":"):
        wall = wall * 60 + float(part)
    return {
        "cpu": float(field("User time (seconds)") or 0) + float(field("System time (seconds)") or 0),
        "wall": wall,
        "rss": int(field("Maximum resident set size (kbytes)") or 0) * 1024,
    }


def read_median_time(results, name):
    """The run of `name` (repeated as name-2, name-3) with the median CPU time."""
    runs = [read_time(os.path.join(results, f"{name}{n}.time")) for n in ("", "-2", "-3")]
    runs = sorted((r for r in runs if r), key=lambda r: r["cpu"])
    if not runs:
        return None
    median = runs[len(runs) // 2]
    median["runs"] = len(runs)
    return median


def load_json(path):
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def mb(n):
    return n / 1e6


def verdict(ok):
    return "PASS" if ok else "MISS"


def requests_of(before, after):
    out = {}
    for k, v in after["requests"].items():
        out[k] = v - before["requests"].get(k, 0)
    return out


def bytes_of(before, after):
    """Body bytes falcon-sim received (the feeder wrote) and sent (the feeder read) between two
    samples of its stats, summed over the endpoints; None for a falcon-sim that does not count."""
    if "bytes" not in after or "bytes" not in before:
        return None
    written = read = 0
    for k, v in after["bytes"].items():
        was = before["bytes"].get(k, {})
        written += v["received"] - was.get("received", 0)
        read += v["sent"] - was.get("sent", 0)
    return written, read


def fmt_requests(counts):
    keys = ["token", "query", "update", "create", "delete"]
    return ", ".join(f"{k} {counts.get(k, 0)}" for k in keys if counts.get(k, 0))


def micro(results):
    data = load_json(os.path.join(results, "micro.json"))
    if not data:
        return
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate":
            continue
        unit = b.get("time_unit", "ns")
        value = f"{b['real_time']:.3g} {unit}"
        extra = []
        if "items_per_second" in b:
            extra.append(f"{b['items_per_second'] / 1e6:.3g} M items/s")
        if "bytes_per_second" in b:
            extra.append(f"{b['bytes_per_second'] / 1e6:.0f} MB/s")
        if extra:
            value += " (" + ", ".join(extra) + ")"
        add("micro", b["name"], value)


def feed_load(work, results, args):
    load = read_median_time(results, "load")
    empty = read_time(os.path.join(results, "load-empty.time"))
    feed = os.path.join(work, "feed.json")
    if not load or not os.path.exists(feed):
        return None
    if not load["cpu"]:
        add("feed load", "zorvik-feeder (load only)", "CPU below GNU time's 10 ms resolution: "
            "use a larger BENCH_LINES")
        return None
    size = os.path.getsize(feed)
    summary = load_json(feed + ".summary.json") or {}
    n = summary.get("lines", args.lines)
    log = open(os.path.join(results, "load.log"), encoding="utf-8", errors="replace").read()
    m = re.search(r"read Iocs from import file (\d+)", log)
    stored = m.group(1) if m else "?"
    add("feed load", "feed file", f"{n} lines, {mb(size):.1f} MB, {stored} stored")
    rate = size / load["cpu"] if load["cpu"] else 0
    add("feed load", f"zorvik-feeder (load only, median of {load['runs']})",
        f"{n / load['cpu']:,.0f} lines/s, {mb(rate):.1f} MB/s per CPU s; CPU {load['cpu']:.2f} s, "
        f"wall {load['wall']:.2f} s, peak RSS {mb(load['rss']):.0f} MB")
    empty_cpu = empty["cpu"] if empty else 0.0
    if empty:
        add("feed load", "zorvik-feeder on an empty feed (fixed cost of a run)",
            f"CPU {empty_cpu:.2f} s, wall {empty['wall']:.2f} s, peak RSS {mb(empty['rss']):.0f} MB")
    labels = {"dom": "simdjson DOM parse, whole file (`parse_many`)",
              "ondemand": "simdjson On-Demand parse, whole file (`iterate_many`)",
              "dom-lines": "simdjson DOM parse, line by line (`parse` per line, fread buffer)",
              "ondemand-lines": "simdjson On-Demand parse, line by line (`iterate` per line)"}
    best = {}
    for mode in ("dom", "ondemand", "dom-lines", "ondemand-lines"):
        t = read_median_time(results, f"simdjson-{mode}")
        if not t or not t["cpu"]:
            continue
        r = size / t["cpu"] if t["cpu"] else 0
        kind = "lines" if mode.endswith("-lines") else "file"
        best[kind] = max(best.get(kind, 0.0), r)
        kernel = (load_json(os.path.join(results, f"simdjson-{mode}.json")) or {}).get(
            "implementation", "?")
        add("feed load", f"{labels[mode]} (median of {t['runs']})",
            f"{n / t['cpu']:,.0f} lines/s, {mb(r):.1f} MB/s per CPU s; CPU {t['cpu']:.2f} s, "
            f"wall {t['wall']:.2f} s, peak RSS {mb(t['rss']):.0f} MB, kernel {kernel}")
    for kind, what in (("file", "whole-file"), ("lines", "line-by-line")):
        if not best.get(kind):
            continue
        ratio = rate / best[kind]
        add("feed load", f"throughput / faster {what} simdjson parse", f"{ratio:.0%}", ">= 40%",
            verdict(ratio >= 0.40))
    if best.get("lines") and load["cpu"] > empty_cpu:
        ratio = size / (load["cpu"] - empty_cpu) / best["lines"]
        add("feed load", "the same less the empty-feed run's CPU / line-by-line parse",
            f"{ratio:.0%}")
    store = load["rss"] - (empty["rss"] if empty else 0)
    add("feed load", "store memory (peak RSS - empty-feed RSS) / file size",
        f"{mb(store):.0f} MB / {mb(size):.0f} MB = {store / size:.2f} x", "<= 1.5 x",
        verdict(store / size <= 1.5))
    add("feed load", "whole-process peak RSS / file size", f"{load['rss'] / size:.2f} x")
    return load


def windows_load(results, load):
    win = read_median_time(results, "load-windows")
    if not win or not load or not load["cpu"]:
        return
    empty = read_time(os.path.join(results, "load-windows-empty.time"))
    add("feed load under wine", f"zorvik-feeder.exe (load only, median of {win['runs']})",
        f"CPU {win['cpu']:.2f} s, wall {win['wall']:.2f} s, peak RSS {mb(win['rss']):.0f} MB")
    if empty:
        add("feed load under wine", "zorvik-feeder.exe on an empty feed (wine's start-up)",
            f"CPU {empty['cpu']:.2f} s, wall {empty['wall']:.2f} s")
    ratio = win["cpu"] / load["cpu"]
    add("feed load under wine", "CPU / the Linux binary's CPU", f"{ratio:.2f} x", "<= 1.5 x",
        verdict(ratio <= 1.5))


def full_sync(work, results, args, load):
    t = read_time(os.path.join(results, "sync.time"))
    before = load_json(os.path.join(results, "sync-before.json"))
    after = load_json(os.path.join(results, "sync-after.json"))
    if not t or not before or not after:
        return
    rc = open(os.path.join(results, "sync.rc")).read().strip()
    summary = load_json(os.path.join(work, "feed.json.summary.json")) or {}
    add("full sync", "tenant before / after",
        f"{before['indicators']} / {after['indicators']} indicators "
        f"({summary.get('tenant_owned', '?')} owned, {summary.get('tenant_expired', '?')} expired)")
    add("full sync", "zorvik-feeder",
        f"CPU {t['cpu']:.2f} s, wall {t['wall']:.1f} s, peak RSS {mb(t['rss']):.0f} MB, exit {rc}")
    samples = load_json(os.path.join(results, "sync-phases.json")) or []
    names = {"loaded": "load + token", "expiry": "phase 1 expiry", "update": "phase 2 update",
             "insert": "phase 3 insert", "revocation": "phase 4 revocation"}
    for prev, cur in zip(samples, samples[1:]):
        add("full sync", f"requests, {names.get(cur['event'], cur['event'])}",
            fmt_requests(requests_of(prev["stats"], cur["stats"])) or "none")
    total = requests_of(before, after)
    add("full sync", "requests, whole run", fmt_requests(total))
    count = sum(total.values())
    add("full sync", "requests in all", f"{count:,}", "<= 1,500", verdict(count <= 1500))
    log_path = os.path.join(results, "sync.log")
    log = open(log_path, encoding="utf-8", errors="replace").read() if os.path.exists(log_path) else ""
    m = re.search(r"finished deletion of (\d+) specially marked", log)
    at = {sample["event"]: sample["stats"] for sample in samples}
    if m and "update" in at and "insert" in at and "revocation" in at:
        # Phases 2 and 3 delete nothing, so every delete after the update phase's end belongs to
        # phase 4 even when a sample came late; its queries (only after an incomplete walk) are
        # counted between the last two samples.
        deleted = int(m.group(1))
        sent = (total.get("delete", 0) - requests_of(before, at["update"]).get("delete", 0) +
                requests_of(at["insert"], at["revocation"]).get("query", 0))
        bound = 1 + deleted / args.page_size
        add("full sync", "requests, phase 4 revocation",
            f"{sent} ({deleted:,} revoked owned indicators deleted, SearchBulkSize "
            f"{args.page_size})", f"<= 1 + {deleted:,} / {args.page_size} = {bound:.2f}",
            verdict(sent <= bound))
    if load:
        ratio = t["cpu"] / load["cpu"]
        add("full sync", "CPU / feed-load CPU", f"{ratio:.2f} x", "<= 3 x", verdict(ratio <= 3))
    after_load = read_time(os.path.join(results, "load-after-sync.time"))
    if after_load and after_load["cpu"]:
        ratio = t["cpu"] / after_load["cpu"]
        add("full sync", "CPU / CPU of the feed load run right after it",
            f"{t['cpu']:.2f} s / {after_load['cpu']:.2f} s = {ratio:.2f} x", "<= 3 x",
            verdict(ratio <= 3))
    # What the CPU ratio is made of: the sync reads the feed as the load does, and besides it
    # every answer of Falcon (pages, write results) and writes every request body.
    moved = bytes_of(before, after)
    feed = os.path.join(work, "feed.json")
    if moved and os.path.exists(feed):
        written, read = moved
        size = os.path.getsize(feed)
        add("full sync", "bytes read besides the feed / written",
            f"answers {read / 1e6:,.0f} MB ({read / size:.2f} x the feed's {size / 1e6:,.0f} MB), "
            f"request bodies {written / 1e6:,.0f} MB")
        base = after_load if after_load and after_load["cpu"] else load
        if base and base["cpu"] and t["cpu"] > base["cpu"] and read + written:
            add("full sync", "CPU per byte: the load on the feed / the rest of the sync on the "
                "answers and bodies", f"{base['cpu'] / size * 1e9:.2f} ns / "
                f"{(t['cpu'] - base['cpu']) / (read + written) * 1e9:.2f} ns")
            # 3 x the load leaves twice the load's CPU for everything besides it.
            add("full sync", "CPU per byte of the answers and bodies that 3 x the load allows",
                f"{2 * base['cpu'] / (read + written) * 1e9:.2f} ns")


def latency(work, results, args):
    t = read_time(os.path.join(results, "latency.time"))
    before = load_json(os.path.join(results, "latency-before.json"))
    after = load_json(os.path.join(results, "latency-after.json"))
    if not t or not before or not after:
        return
    c = requests_of(before, after)
    sequential = c.get("query", 0) + c.get("delete", 0) + 1
    parallel = c.get("update", 0) + c.get("create", 0) + max(c.get("token", 0) - 1, 0)
    ideal = args.latency_ms / 1000 * (sequential + parallel / args.workers)
    rc = open(os.path.join(results, "latency.rc")).read().strip()
    add("latency", f"{args.latency_lines} lines, {args.latency_ms} ms a request",
        f"{fmt_requests(c)}; exit {rc}")
    add("latency", "ideal", f"{args.latency_ms} ms x ({sequential} sequential + {parallel} "
        f"parallel / {args.workers}) = {ideal:.1f} s")
    ratio = t["wall"] / ideal if ideal else 0
    add("latency", "wall", f"{t['wall']:.2f} s (CPU {t['cpu']:.2f} s)", "<= 10 s",
        verdict(t["wall"] <= 10))
    add("latency", "wall / ideal", f"{t['wall']:.2f} s / {ideal:.2f} s = {ratio:.3f} x",
        "<= 1.15 x", verdict(ratio <= 1.15))
    t0 = read_time(os.path.join(results, "latency-0.time"))
    if t0 and ideal:
        add("latency", "same run without added latency", f"wall {t0['wall']:.2f} s, CPU "
            f"{t0['cpu']:.2f} s; (wall - that) / ideal = {(t['wall'] - t0['wall']) / ideal:.3f} x")
        add("latency", "wall / (ideal + wall without added latency)",
            f"{t['wall']:.2f} s / {ideal + t0['wall']:.2f} s = {t['wall'] / (ideal + t0['wall']):.3f} x")


def budget(work, results, args):
    for name, what in (("budget", f"maxRequestsPerMinute {args.budget}"),
                       ("budget-429", f"no cap, pages and inserts of {args.budget_batch}")):
        t = read_time(os.path.join(results, f"{name}.time"))
        before = load_json(os.path.join(results, f"{name}-before.json"))
        after = load_json(os.path.join(results, f"{name}-after.json"))
        if not t or not before or not after:
            continue
        c = requests_of(before, after)
        count = sum(c.values())
        rc = open(os.path.join(results, f"{name}.rc")).read().strip()
        log_path = os.path.join(results, f"{name}.log")
        log = (open(log_path, encoding="utf-8", errors="replace").read()
               if os.path.exists(log_path) else "")
        m = re.search(r"answered (\d+) requests with 429; waited ([0-9.]+) s", log)
        refused = int(m.group(1)) if m else 0
        count -= refused
        too_many = f"; {refused} answered 429, {m.group(2)} s waited for them" if m else ""
        add("budget", f"{args.budget_lines} lines, falcon-sim {args.budget}/min, {what}",
            f"{fmt_requests(c)}{too_many}", "exit 0", verdict(rc == "0"))
        allowed = count * 60 / args.budget
        ratio = t["wall"] / allowed if allowed else 0
        add("budget", "wall / time the budget allows",
            f"{t['wall']:.2f} s / ({count} served x 60 s / {args.budget}) = {t['wall']:.2f} s / "
            f"{allowed:.2f} s = {ratio:.3f} x (CPU {t['cpu']:.2f} s)", "< 1.2 x",
            verdict(ratio < 1.2))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("work")
    p.add_argument("--lines", type=int, default=1000000)
    p.add_argument("--latency-lines", type=int, default=100000)
    p.add_argument("--latency-ms", type=int, default=20)
    p.add_argument("--workers", type=int, default=10)
    p.add_argument("--page-size", type=int, default=1900)
    p.add_argument("--budget-lines", type=int, default=10000)
    p.add_argument("--budget", type=int, default=600)
    p.add_argument("--budget-batch", type=int, default=25)
    args = p.parse_args()
    results = os.path.join(args.work, "results")
    micro(results)
    load = feed_load(args.work, results, args)
    windows_load(results, load)
    full_sync(args.work, results, args, load)
    latency(args.work, results, args)
    budget(args.work, results, args)
    widths = [max(len(str(r[i])) for r in rows + [("Benchmark", "Measure", "Result", "Target",
                                                     "")]) for i in range(5)]
    header = ("Benchmark", "Measure", "Result", "Target", "")
    line = "| " + " | ".join(str(h).ljust(w) for h, w in zip(header, widths)) + " |"
    print(line)
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print("| " + " | ".join(str(v).ljust(w) for v, w in zip(r, widths)) + " |")
    missed = [r for r in rows if r[4] == "MISS"]
    print(f"\n{len([r for r in rows if r[4] == 'PASS'])} targets met, {len(missed)} missed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
