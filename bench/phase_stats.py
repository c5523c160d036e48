#!/usr/bin/env python3
"""Samples falcon-sim's request counters at the phase lines of a running zorvik-feeder.

    phase_stats.py LOG STATS_URL DONE_FILE OUT_JSON READY_FILE

Follows the program's log file and, as soon as it shows the end of the feed load or of a
phase, reads STATS_URL (falcon-sim's /_sim/stats). Stops once DONE_FILE exists and writes the
samples as a JSON list of {"event", "log_time", "stats"}. The next phase starts right after
an end line, so a sample taken late may count a few of its first requests (its workers'
token requests come first) into the phase before. READY_FILE is created once the first sample is taken, before which the program
should not start.
"""
import json
import os
import sys
import time
import urllib.request

def classify(message):
    if message.startswith("read Iocs from import file"):
        return "loaded"
    if message.startswith("finished deletion of") and "expired" in message:
        return "expiry"
    if message.startswith("finished update of"):
        return "update"
    if message.startswith("finished insertion of"):
        return "insert"
    if message.startswith("finished deletion of") and "specially marked" in message:
        return "revocation"
    return None


def stats(url):
    with urllib.request.urlopen(url, timeout=30) as answer:
        return json.load(answer)


def main():
    log_path, url, done_path, out_path, ready_path = sys.argv[1:6]
    samples = [{"event": "start", "log_time": None, "stats": stats(url)}]
    with open(ready_path, "w", encoding="utf-8"):
        pass
    offset = 0
    pending = ""
    while True:
        finished = os.path.exists(done_path)
        if os.path.exists(log_path):
            with open(log_path, "r", encoding="utf-8", errors="replace") as log:
                log.seek(offset)
                chunk = log.read()
                offset = log.tell()
            pending += chunk
            *lines, pending = pending.split("\n")
            for line in lines:
                parts = line.split("\t")
                if len(parts) < 3:
                    continue
                event = classify(parts[2])
                if event:
                    samples.append({"event": event, "log_time": parts[0], "stats": stats(url)})
        if finished:
            break
        time.sleep(0.01)
    with open(out_path, "w", encoding="utf-8") as out:
        json.dump(samples, out, indent=1)


if __name__ == "__main__":
    main()
