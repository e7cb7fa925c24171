#!/usr/bin/env python3
"""Reads notify-bench's --benchmark_format=json output (a file or stdin) and
prints the figures as a Markdown table with the ratios the targets name.
With repetitions, the medians are used."""

import json
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(stream):
    runs = {}
    for run in json.load(stream)["benchmarks"]:
        name = run["run_name"]
        if run.get("run_type") == "aggregate":
            if run.get("aggregate_name") == "median":
                runs[name] = run
        elif name not in runs:
            runs[name] = run
    return runs


def find(runs, prefix):
    for name, run in runs.items():
        if name == prefix or name.startswith(prefix + "/"):
            return run
    return None


def ns(run):
    return run["real_time"] * UNIT_NS[run["time_unit"]]


def verdict(ok):
    return "met" if ok else "**missed**"


def main():
    runs = load(open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin)
    rows = []

    def add(what, figure, against="", ratio=None, target=None, ok=None):
        ratio_text = "" if ratio is None else f"{ratio:.2f}x"
        target_text = "" if target is None else f"{target}: {verdict(ok)}"
        rows.append((what, figure, against, ratio_text, target_text))

    send, floor, traced = (find(runs, n) for n in ("BM_SendNotify", "BM_SendNotifyFloor",
                                                  "BM_SendNotifyTraced"))
    if send and floor:
        r = ns(send) / ns(floor)
        add("`BM_SendNotify` (trace off)", f"{ns(send):.1f} ns", f"floor {ns(floor):.1f} ns",
            r, "<= 2x floor", r <= 2)
    if send and traced:
        add("`BM_SendNotifyTraced`", f"{ns(traced):.0f} ns", f"trace off {ns(send):.1f} ns",
            ns(traced) / ns(send))

    # The traffic: its lines on (dropped by the handler), or one observer.
    for name in ("BM_SendNotifyTraffic", "BM_SendNotifyObserved"):
        run = find(runs, name)
        if send and run:
            add(f"`{name}`", f"{ns(run):.0f} ns", f"traffic off {ns(send):.1f} ns", ns(run) / ns(send))
    post, post_traffic = find(runs, "BM_PostBurst/10000"), find(runs, "BM_PostBurstTraffic/10000")
    if post and post_traffic:
        off, on = 1e9 / post["items_per_second"], 1e9 / post_traffic["items_per_second"]
        add("`BM_PostBurstTraffic/10000`", f"{on:.0f} ns per record", f"traffic off {off:.0f} ns",
            on / off)
    # The statistics and the watchdog, each on and both, against both off.
    for suffix in ("Statistics", "Watchdog", "StatisticsWatchdog"):
        run = find(runs, f"BM_SendNotify{suffix}")
        if send and run:
            add(f"`BM_SendNotify{suffix}`", f"{ns(run):.1f} ns", f"off {ns(send):.1f} ns",
                ns(run) / ns(send))
        on = find(runs, f"BM_PostBurst{suffix}/10000")
        if post and on:
            off_ns, on_ns = 1e9 / post["items_per_second"], 1e9 / on["items_per_second"]
            add(f"`BM_PostBurst{suffix}/10000`", f"{on_ns:.0f} ns per record",
                f"off {off_ns:.0f} ns", on_ns / off_ns)
    push, push_traffic = find(runs, "BM_PushFanout/100/100"), find(runs, "BM_PushFanoutTraffic/100/100")
    if push and push_traffic:
        off, on = push["ns_per_delivery"], push_traffic["ns_per_delivery"]
        add("`BM_PushFanoutTraffic/100/100`", f"{on:.0f} ns per delivery",
            f"traffic off {off:.0f} ns", on / off)

    sizes = (1, 100, 1000, 10000, 100000, 1000000)
    for n in sizes:
        post = find(runs, f"BM_PostBurst/{n}")
        queued = find(runs, f"BM_QueuedCallBurst/{n}")
        floor_run = find(runs, f"BM_PostFloor/{n}")
        if not post:
            continue
        rate = post["items_per_second"]
        if queued:
            r = rate / queued["items_per_second"]
            target = ">= 8x queued calls" if n == 10000 else None
            add(f"`BM_PostBurst/{n}`", f"{rate / 1e6:.2f} M/s",
                f"queued calls {queued['items_per_second'] / 1e6:.2f} M/s", r, target, r >= 8)
        if floor_run:
            r = floor_run["items_per_second"] / rate
            target = "<= 1.5x floor" if n == 10000 else None
            add(f"`BM_PostBurst/{n}`", f"{1e9 / rate:.0f} ns per record",
                f"floor {1e9 / floor_run['items_per_second']:.0f} ns", r, target, r <= 1.5)

    post = find(runs, "BM_PostBurst/10000")
    exists = find(runs, "BM_PostFloorWithExists/10000")
    if post and exists:
        r = exists["items_per_second"] / post["items_per_second"]
        add("`BM_PostBurst/10000`", f"{1e9 / post['items_per_second']:.0f} ns per record",
            f"floor asking IsPluginExist too {1e9 / exists['items_per_second']:.0f} ns", r)

    # Per record, 1e3..1e6; below that a burst's one hop through the worker
    # (some 20 µs) is most of its time, for the floor as much.
    per_record = {}
    for n in sizes[2:]:
        post = find(runs, f"BM_PostBurst/{n}")
        if post:
            per_record[n] = 1e9 / post["items_per_second"]
    if per_record:
        spread = max(per_record.values()) / min(per_record.values())
        figures = ", ".join(f"{v:.0f}" for v in per_record.values())
        add("`BM_PostBurst` per record, 1e3..1e6", f"{figures} ns",
            "largest against smallest", spread, "<= 1.5x", spread <= 1.5)

    post, cross, same = (find(runs, n) for n in ("BM_PostLatency", "BM_CrossThreadQueuedLatency",
                                                "BM_SameThreadQueuedLatency"))
    if post and cross:
        r = post["median_us"] / cross["median_us"]
        add("`BM_PostLatency` median (p99)", f"{post['median_us']:.1f} µs ({post['p99_us']:.1f})",
            f"cross-thread {cross['median_us']:.1f} µs ({cross['p99_us']:.1f})",
            r, "<= 1.2x cross-thread", r <= 1.2)
    if post and same:
        add("`BM_PostLatency` median", f"{post['median_us']:.1f} µs",
            f"same-thread {same['median_us']:.1f} µs ({same['p99_us']:.1f})",
            post["median_us"] / same["median_us"])

    fanout = {}
    for name, run in runs.items():
        if name.startswith("BM_PushFanout/"):
            k, m = (int(part) for part in name.split("/")[1:3])
            fanout[(k, m)] = run["ns_per_delivery"]
    for (k, m), cost in sorted(fanout.items()):
        small = fanout.get((k, 100))
        if m == 100000 and small:
            r = cost / small
            add(f"`BM_PushFanout/{k}/{m}`", f"{cost:.0f} ns per delivery", f"M=100 {small:.0f} ns",
                r, "<= 1.3x M=100", r <= 1.3)
            if send:
                r = cost / ns(send)
                add(f"`BM_PushFanout/{k}/{m}`", f"{cost:.0f} ns per delivery",
                    f"`BM_SendNotify` {ns(send):.1f} ns", r, "<= 2x SendNotify", r <= 2)
        else:
            add(f"`BM_PushFanout/{k}/{m}`", f"{cost:.0f} ns per delivery")

    for n in (1000, 100000):
        many = find(runs, f"BM_SubscribeMany/{n}")
        spread_run = find(runs, f"BM_SubscribeSpread/{n}")
        if many and spread_run:
            per_many = 1e9 / many["items_per_second"]
            per_spread = 1e9 / spread_run["items_per_second"]
            r = per_many / per_spread
            add(f"`BM_SubscribeMany/{n}`", f"{per_many:.0f} ns per call",
                f"`BM_SubscribeSpread/{n}` {per_spread:.0f} ns", r, "<= 2x", r <= 2)

    line, naive, off = (find(runs, n) for n in ("BM_TraceLine", "BM_TraceLineNaive",
                                               "BM_TraceLineOff"))
    if line and naive:
        r = ns(line) / ns(naive)
        add("`BM_TraceLine`", f"{ns(line):.0f} ns", f"plain form {ns(naive):.0f} ns",
            r, "<= 0.5x plain form", r <= 0.5)
    if off:
        add("`BM_TraceLineOff`", f"{ns(off):.2f} ns", "no formatting, no conversion")

    for n in (1000, 100000, 1000000):
        record = find(runs, f"BM_QueuedRecordBytes/{n}")
        if record:
            add(f"`BM_QueuedRecordBytes/{n}`", f"{record['bytes_per_record']:.1f} bytes per record")

    print("| case | figure | against | ratio | target |")
    print("|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
