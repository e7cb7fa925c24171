#!/usr/bin/env python3
"""Reads notify-bench's --benchmark_format=json output (files or stdin) and
prints two Markdown tables: the figures with the ratios the targets name,
then the service, its floors and the peers side by side (cost per record,
throughput, latency). With repetitions, the medians are used. Given several
files (runs of the same build), the tables are of the first, and the first
gains a column with each ratio's range over all of them."""

import json
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def case_name(run):
    """The case without the timing suffix Google Benchmark adds to it."""
    name = run["run_name"]
    for suffix in ("/manual_time", "/real_time"):
        if name.endswith(suffix):
            return name[: -len(suffix)]
    return name


def load(stream):
    runs = {}
    for run in json.load(stream)["benchmarks"]:
        name = case_name(run)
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
    paths = sys.argv[1:]
    all_runs = [load(open(path)) for path in paths] if paths else [load(sys.stdin)]
    tables = [figures(runs) for runs in all_runs]
    spread = len(tables) > 1
    print("| case | figure | against | ratio | target |" + (" ratio over the runs |" if spread else ""))
    print("|---|---|---|---|---|" + ("---|" if spread else ""))
    for index, (what, figure, against, ratio, target) in enumerate(tables[0]):
        cells = [what, figure, against, "" if ratio is None else f"{ratio:.2f}x", target]
        if spread:
            ratios = [table[index][3] for table in tables
                      if index < len(table) and table[index][0] == what and table[index][3] is not None]
            cells.append(f"{min(ratios):.2f}x to {max(ratios):.2f}x" if len(ratios) > 1 else "")
        print("| " + " | ".join(cells) + " |")
    peer_table(all_runs[0])


# The rows of the first table for one run: case, figure, against, ratio (a
# number or None), target with its verdict.
def figures(runs):
    rows = []

    def add(what, figure, against="", ratio=None, target=None, ok=None):
        target_text = "" if target is None else f"{target}: {verdict(ok)}"
        rows.append((what, figure, against, ratio, target_text))

    send, floor, checked, traced = (find(runs, n) for n in (
        "BM_SendNotify", "BM_SendNotifyFloor", "BM_SendNotifyFloorChecked", "BM_SendNotifyTraced"))
    if send and checked:
        r = ns(send) / ns(checked)
        add("`BM_SendNotify` (trace off)", f"{ns(send):.1f} ns",
            f"checked floor {ns(checked):.1f} ns", r, "<= 1.1x checked floor", r <= 1.1)
    if send and floor:
        add("`BM_SendNotify` (trace off)", f"{ns(send):.1f} ns",
            f"transport-only floor {ns(floor):.1f} ns", ns(send) / ns(floor))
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
        if not post:
            continue
        rate = post["items_per_second"]
        queued = find(runs, f"BM_QueuedCallBurst/{n}")
        if queued:
            r = rate / queued["items_per_second"]
            target = ">= 3x queued calls" if n == 10000 else None
            add(f"`BM_PostBurst/{n}`", f"{rate / 1e6:.2f} M/s",
                f"queued calls {queued['items_per_second'] / 1e6:.2f} M/s", r, target, r >= 3)
        for floor_name, what, bar in (("BM_PostFloorChecked", "checked floor", 1.1),
                                      ("BM_PostFloor", "transport-only floor", None)):
            floor_run = find(runs, f"{floor_name}/{n}")
            if not floor_run:
                continue
            r = floor_run["items_per_second"] / rate
            target = f"<= {bar}x {what}" if bar and n == 10000 else None
            add(f"`BM_PostBurst/{n}`", f"{1e9 / rate:.0f} ns per record",
                f"{what} {1e9 / floor_run['items_per_second']:.0f} ns", r, target,
                bar is not None and r <= bar)

    # Context only: Poco's queue looks no receiver up, the service twice.
    post, poco = find(runs, "BM_PostBurst/10000"), find(runs, "BM_PeerPocoQueueBurst/10000")
    if post and poco:
        r = poco["items_per_second"] / post["items_per_second"]
        add("`BM_PostBurst/10000`", f"{1e9 / post['items_per_second']:.0f} ns per record",
            f"Poco NotificationQueue {1e9 / poco['items_per_second']:.0f} ns (no lookup)", r)

    stall = find(runs, "BM_LoopStallDuringBurst/1000000")
    if stall:
        gap = stall["longest_gap_ms"]
        add("`BM_LoopStallDuringBurst/1000000`", f"{gap:.1f} ms longest gap",
            "a 1 ms precise timer", None, "<= 8 ms", gap <= 8)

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

    post, protocol, cross, same = (find(runs, n) for n in (
        "BM_PostLatency", "BM_PostLatencyFloor", "BM_CrossThreadQueuedLatency",
        "BM_SameThreadQueuedLatency"))
    if post and protocol:
        r = post["median_us"] / protocol["median_us"]
        add("`BM_PostLatency` median (p99)", f"{post['median_us']:.1f} µs ({post['p99_us']:.1f})",
            f"wake-protocol floor {protocol['median_us']:.1f} µs ({protocol['p99_us']:.1f})",
            r, "<= 1.2x protocol floor", r <= 1.2)
    if post and cross:
        r = post["median_us"] / cross["median_us"]
        add("`BM_PostLatency` median (p99)", f"{post['median_us']:.1f} µs ({post['p99_us']:.1f})",
            f"Qt's cross-thread trip {cross['median_us']:.1f} µs ({cross['p99_us']:.1f})", r)
    for name in ("BM_PostLatency", "BM_PostLatencyFloor", "BM_CrossThreadQueuedLatency"):
        run = find(runs, name)
        if run and "switches" in run:
            add(f"`{name}`", f"{run['switches']:.2f} context switches per record",
                f"voluntary {run['switches_vol']:.2f}, involuntary {run['switches_invol']:.2f}")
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
            add(f"`BM_PushFanout/{k}/{m}`", f"{cost:.0f} ns per delivery", f"E=100 {small:.0f} ns",
                r, "<= 1.2x E=100", r <= 1.2)
            if send:
                r = cost / ns(send)
                add(f"`BM_PushFanout/{k}/{m}`", f"{cost:.0f} ns per delivery",
                    f"`BM_SendNotify` {ns(send):.1f} ns", r, "<= 2x SendNotify", r <= 2)
        elif (k, m) == (100000, 100000) and (100, 100000) in fanout:
            small = fanout[(100, 100000)]
            r = cost / small
            add(f"`BM_PushFanout/{k}/{m}`", f"{cost:.0f} ns per delivery", f"S=100 {small:.0f} ns",
                r, "<= 1.2x S=100", r <= 1.2)
        else:
            add(f"`BM_PushFanout/{k}/{m}`", f"{cost:.0f} ns per delivery")

    # The service's push against the checked floor's, both with S subscribers
    # among S entries, and the floor at 100,000 against itself at 100.
    push_floor = {}
    for name, run in runs.items():
        if name.startswith("BM_PushFanoutFloorChecked/"):
            push_floor[int(name.split("/")[1])] = run["ns_per_delivery"]
    for k in sorted(push_floor):
        cost = fanout.get((k, max(k, 100)))
        if cost is not None:
            add(f"`BM_PushFanout/{k}/{max(k, 100)}`", f"{cost:.0f} ns per delivery",
                f"checked floor {push_floor[k]:.0f} ns", cost / push_floor[k])
    if 100 in push_floor and 100000 in push_floor:
        add("`BM_PushFanoutFloorChecked/100000`", f"{push_floor[100000]:.0f} ns per delivery",
            f"S=100 {push_floor[100]:.0f} ns", push_floor[100000] / push_floor[100])

    for n in (1, 100):
        broadcast, floor_run = (find(runs, f"{name}/{n}") for name in (
            "BM_BroadcastFanout", "BM_BroadcastFanoutFloorChecked"))
        if broadcast and floor_run:
            cost = broadcast["ns_per_delivery"]
            add(f"`BM_BroadcastFanout/{n}`", f"{cost:.0f} ns per delivery",
                f"checked floor {floor_run['ns_per_delivery']:.0f} ns",
                cost / floor_run["ns_per_delivery"])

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

    return rows


# The service, its floors and the peers, by job. Queued: a burst of 10,000
# records for the cost per record and the throughput, one record alone for
# the latency from the call until delivery. Fan-out and direct calls: the
# cost per delivery; their latency is the call itself.
QUEUED = (
    ("BM_PostBurst", "the service: PostNotify"),
    ("BM_PostFloorChecked", "checked floor"),
    ("BM_PostFloor", "transport-only floor"),
    ("BM_PeerStdQueueBurst", "mutex + vector + condition variable, a worker"),
    ("BM_PeerPocoQueueBurst", "Poco NotificationQueue"),
    ("BM_PeerQtPostEventBurst", "QCoreApplication::postEvent"),
    ("BM_QueuedCallBurst", "QMetaObject::invokeMethod, queued"),
)
FANOUT = (
    ("BM_PushFanout/100/100", "the service: PushNotify, S=100"),
    ("BM_PushFanout/100000/100000", "the service: PushNotify, S=100,000"),
    ("BM_PushFanoutFloorChecked/100", "checked floor, S=100"),
    ("BM_PushFanoutFloorChecked/100000", "checked floor, S=100,000"),
    ("BM_PeerQtSignalFanout/100", "Qt direct signal, S=100"),
    ("BM_PeerQtSignalFanout/100000", "Qt direct signal, S=100,000"),
    ("BM_PeerBoostSignals2Fanout/100", "Boost.Signals2, S=100"),
    ("BM_PeerBoostSignals2Fanout/100000", "Boost.Signals2, S=100,000"),
    ("BM_PeerSigcFanout/100", "sigc++, S=100"),
    ("BM_PeerSigcFanout/100000", "sigc++, S=100,000"),
)
DIRECT = (
    ("BM_SendNotify", "the service: SendNotify"),
    ("BM_SendNotifyFloorChecked", "checked floor"),
    ("BM_SendNotifyFloor", "transport-only floor"),
    ("BM_PeerQtSignalFanout/1", "Qt direct signal, one receiver"),
    ("BM_PeerBoostSignals2Fanout/1", "Boost.Signals2, one receiver"),
    ("BM_PeerSigcFanout/1", "sigc++, one receiver"),
)


def peer_table(runs):
    rows = []
    service = find(runs, "BM_PostBurst/10000")
    for name, what in QUEUED:
        burst, one = find(runs, f"{name}/10000"), find(runs, f"{name}/1")
        if not burst:
            continue
        cost = 1e9 / burst["items_per_second"]
        latency = f"{one['median_us']:.1f} ({one['p99_us']:.1f})" if one and "median_us" in one else ""
        against = f"{cost * service['items_per_second'] / 1e9:.2f}x" if service else ""
        rows.append((f"`{name}/10000`", what, f"{cost:.1f} ns", f"{1e3 / cost:.2f} M/s", latency,
                     against))
    service = find(runs, "BM_PushFanout/100/100")
    for name, what in FANOUT:
        run = find(runs, name)
        if not run:
            continue
        cost = run["ns_per_delivery"]
        against = f"{cost / service['ns_per_delivery']:.2f}x" if service else ""
        rows.append((f"`{name}`", what, f"{cost:.1f} ns", f"{1e3 / cost:.1f} M/s", "", against))
    service = find(runs, "BM_SendNotify")
    for name, what in DIRECT:
        run = find(runs, name)
        if not run:
            continue
        cost = run["ns_per_delivery"] if "ns_per_delivery" in run else ns(run)
        against = f"{cost / ns(service):.2f}x" if service else ""
        rows.append((f"`{name}`", what, f"{cost:.1f} ns", f"{1e3 / cost:.1f} M/s", "", against))
    print()
    print("| case | what | per record | throughput | latency µs, p50 (p99) | against the service |")
    print("|---|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
