#!/usr/bin/env python3
"""Writes docs/performance.md and its plots from one JSON run of peers_bench.

Every figure on the page comes from that one run: peers are shown as the ratio
of their time to ours, so that the page compares like with like. The sound
cue's tables and goals are in report_cues.py; what every section shares is in
report_util.py.
"""
import argparse
import json
import math
import os
import re
import statistics
import subprocess
import sys

from report_cues import CueSection
from report_util import PEER_TITLES, PEERS, fmt_bytes, fmt_ns, fmt_ratio, outcome, table, verdict

CODES = ["talk", "xtlk", "whis", "xwis", "gmsg", "rmsg", "draw", "uLoc", "usrD", "usrF",
         "usrC", "usrP", "mPrp", "nPrp"]
LIST_SIZES = [20, 200, 2000]
# Bytes of the hostile files, for runs that did not report them (file_bytes): the
# lines that bench/peers_bench.cpp writes for these names, line feeds included
# (the random words: at least 4 bytes a line).
HOSTILE_BYTES = {"memo-230": 505, "dots-100": 100 * 506, "dots-5000": 5000 * 506,
                 "dots-20000": 20000 * 506, "dots-100-then-ref": 100 * 506 + 6,
                 "ref-calls-20000": 20000 * 508, "letter-closures-5": 5 * 204,
                 "letter-closures-20": 20 * 204, "random-words-20000": 20000 * 4}
# The folder scripts/run-bench.sh builds, as a reader's commands name it.
BENCH_DIR = "build-bench"
BENCH = f"{BENCH_DIR}/bench/peers_bench"


class Case:
    def __init__(self, raw):
        self.name = re.sub(r"(/iterations:\d+)?(/manual_time)?$", "", raw["name"])
        self.error = raw.get("error_message", "") if raw.get("error_occurred") else ""
        unit = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[raw.get("time_unit", "ns")]
        self.ns = raw.get("real_time", 0.0) * unit if not self.error else None
        self.label = raw.get("label", "")
        self.raw = raw

    def counter(self, key):
        return self.raw.get(key)

    @property
    def capped(self):
        return self.label.startswith("timeout") or self.label.startswith("crashed")

    @property
    def limited(self):
        return self.label.startswith("limit")


class Report(CueSection):
    def __init__(self, cases, machine, plots):
        self.cases = {c.name: c for c in cases}
        self.machine = machine
        self.plots = plots
        self.goals = []
        self.notes = []
        self.typical = []
        for name in sorted(n for n in self.cases if n.startswith("typical/")
                           and n.endswith("/ours")):
            base = name[: -len("ours")]
            self.typical.append((base.split("/")[1], self.ns(name), self.ns(base + "pcre2-jit")))
        order = list(self.cases)
        self.adv = sorted({n.split("/")[1] for n in order if n.startswith("adv/")
                           and not n.startswith("adv/baseline")},
                          key=lambda x: min(i for i, n in enumerate(order) if f"/{x}/" in n))

    def compute_goals(self):
        self.goals = []
        self.goals_cues()
        self.goals_messages()
        self.goals_typical()
        self.goals_adversarial()
        self.goals_load()
        return self.goals

    def get(self, name):
        return self.cases.get(name)

    def ns(self, name):
        c = self.get(name)
        return c.ns if c is not None and not c.error else None

    def ratio(self, peer_name, ours_name):
        p, o = self.ns(peer_name), self.ns(ours_name)
        return p / o if p is not None and o else None

    def repro(self, pattern):
        return (f"`taskset -c {self.machine.get('pinned_cpu', '0')} {BENCH} "
                f"--benchmark_filter='{pattern}'`")

    # ------------------------------------------------------------ plots

    def gnuplot(self, name, script, data):
        dat = os.path.join(self.plots, name + ".dat")
        with open(dat, "w") as f:
            f.write(data)
        png = os.path.join(self.plots, name + ".png")
        head = (f"set terminal pngcairo size 900,520 noenhanced font 'sans,10'\n"
                f"set output '{png}'\nset key outside right\nset grid\n")
        try:
            subprocess.run(["gnuplot"], input=head + script.replace("DATA", dat), text=True,
                           check=True, capture_output=True)
        except (OSError, subprocess.CalledProcessError) as e:
            self.notes.append(f"The plot {name}.png could not be drawn: {e}")
            return ""
        finally:
            os.remove(dat)
        return f"![{name}](performance/{name}.png)\n"

    def plot_lists(self):
        engines = ["ours", "ours-exec"] + PEERS
        lines = []
        for size in LIST_SIZES:
            vals = [self.ns(f"cue/noref/{size}/31/clean/{e}") for e in engines]
            lines.append(f"{size} " + " ".join("NaN" if v is None else f"{v}" for v in vals))
        plot = ", ".join(f"'DATA' using 1:{i + 2} with linespoints title '{PEER_TITLES[e]}'"
                         for i, e in enumerate(engines))
        script = ("set logscale xy\nset xlabel 'patterns in the banned list'\n"
                  "set ylabel 'ns per 31-byte cue (1,024 clean cues in turn)'\n"
                  "set xtics (20, 200, 2000)\n" + "plot " + plot + "\n")
        return self.gnuplot("cue-vs-list-size", script, "\n".join(lines) + "\n")

    def plot_messages(self):
        rows = []
        for code in CODES:
            rows.append(f"{code} {self.ns(f'msg/{code}/pass') or 'NaN'} "
                        f"{self.ns(f'msg/{code}/drop') or 'NaN'}")
        rows.append(f"blow {self.ns('msg/blow/unscreened') or 'NaN'} NaN")
        floor = self.ns("floor/switch/blow") or 0
        script = ("set style data histograms\nset style histogram cluster gap 1\n"
                  "set style fill solid 0.8\nset ylabel 'ns per message'\nset logscale y\n"
                  "set xtics rotate by -45\n"
                  f"plot 'DATA' using 2:xtic(1) title 'pass', '' using 3 title 'drop', "
                  f"{floor} with lines lw 2 title 'bare switch'\n")
        return self.gnuplot("messages", script, "\n".join(rows) + "\n")

    def plot_typical(self, typical):
        rows = [f"{i + 1} {o} {p}" for i, (_, o, p) in enumerate(typical)]
        script = ("set style data histograms\nset style histogram cluster gap 1\n"
                  "set style fill solid 0.8\nset ylabel 'ns per call'\nset logscale y\n"
                  "set xlabel 'typical pattern (numbered as in the table)'\n"
                  "plot 'DATA' using 2:xtic(1) title 'vek\\_re\\_exec', '' using 3 title "
                  "'PCRE2 JIT'\n").replace("\\_", "_")
        return self.gnuplot("typical", script, "\n".join(rows) + "\n")

    def plot_adversarial(self, series):
        # One block per pattern: subject length, ns (the cap where it was cut off).
        blocks, titles = [], []
        for pid, points in series.items():
            blocks.append("\n".join(f"{n} {ns}" for n, ns in points))
            titles.append(pid)
        plot = ", ".join(f"'DATA' index {i} using 1:2 with linespoints title '{t}'"
                         for i, t in enumerate(titles))
        cap = float(self.machine.get("cap_seconds", "2")) * 1e9
        script = ("set logscale xy\nset xlabel 'subject bytes'\n"
                  "set ylabel 'ns per vek_re_exec call'\n"
                  f"set arrow from graph 0, first {cap} to graph 1, first {cap} nohead dt 2\n"
                  f"set label 'cap: cut off' at graph 0.02, first {cap * 0.6}\n"
                  "plot " + plot + "\n")
        return self.gnuplot("adversarial", script, "\n\n\n".join(blocks) + "\n")

    def plot_load(self):
        engines = ["ours"] + PEERS
        lines = []
        for size in LIST_SIZES:
            vals = [self.ns(f"load/noref/{size}/{e}") for e in engines]
            lines.append(f"{size} " + " ".join("NaN" if v is None else f"{v / 1e6}" for v in vals))
        plot = ", ".join(f"'DATA' using 1:{i + 2} with linespoints title '{PEER_TITLES[e]}'"
                         for i, e in enumerate(engines))
        script = ("set logscale xy\nset xlabel 'patterns in the list'\n"
                  "set ylabel 'ms to load the list'\nset xtics (20, 200, 2000)\n"
                  "plot " + plot + "\n")
        return self.gnuplot("load", script, "\n".join(lines) + "\n")

    # ------------------------------------------------------------ sections

    def section_messages(self):
        floor = self.ns("floor/switch/blow")
        rows = []
        for code in CODES + ["blow"]:
            paths = ["unscreened"] if code == "blow" else ["pass", "drop"]
            for path in paths:
                c = self.get(f"msg/{code}/{path}")
                if c is None:
                    continue
                r = c.ns / floor if c.ns and floor else None
                rows.append([f"'{code}'", path, outcome(c), fmt_ratio(r),
                             f"{c.counter('host_allocs_per_call') or 0:.3g}",
                             f"{c.counter('mallocs_per_call') or 0:.3g}"])
        out = ["## Each screened message code\n",
               "`handleMessage` on one fixed message of each screened code, on its pass path "
               "and on one drop path ('talk' and the other chat codes: three face marks; "
               "avatar codes: a value out of range; 'draw': a `DC_Shape`), and on a code that "
               "is not screened ('blow'), against the floor: a bare switch on the event code "
               "in a function of its own. The drop paths that answer the sender (chat texts, "
               "avatar resets, drawing deletes) include the stand-in host recording that "
               "answer; its own std::string is the one malloc counted there.\n",
               f"Floor (bare switch): {fmt_ns(floor)}.\n",
               table(["code", "path", "time", "÷ floor", "host allocations", "mallocs"], rows),
               "Reproduce: " + self.repro("^(floor|msg)/") + "\n",
               self.plot_messages()]
        return "\n".join(out)

    def goals_messages(self):
        floor = self.ns("floor/switch/blow")
        blow = self.ns("msg/blow/unscreened")
        if floor and blow:
            r = blow / floor
            screened = [(self.ns(f"msg/{c}/pass") / floor, c) for c in CODES[6:]
                        if self.ns(f"msg/{c}/pass")]
            worst = max(screened) if screened else None
            extra = (f"; for comparison, the screened non-chat codes on their pass path take up "
                     f"to {fmt_ratio(worst[0])} ('{worst[1]}')" if worst else "")
            self.goals.append(["A non-chat message at most 2× the bare switch (an unscreened "
                               "code)", verdict(r <= 2),
                               f"unscreened 'blow': {fmt_ns(blow)}, {fmt_ratio(r)} the bare "
                               f"switch ({fmt_ns(floor)})" + extra,
                               "" if r <= 2 else "the call into the plug-in, its null check and "
                               "the dispatch cost a few cycles more than a switch inlined into the "
                               "loop; at this scale the ratio moves with the machine's load from "
                               "run to run"])
        host = [c for n, c in self.cases.items()
                if (n.startswith("msg/") or (n.startswith("cue/") and n.endswith("/ours")))
                and not c.error]
        bad_host = [c.name for c in host if (c.counter("host_allocs_per_call") or 0) > 0]
        silent = [c for c in host if c.name.startswith("cue/") or c.name.endswith("/pass")
                  or c.name.endswith("/unscreened")]
        bad_malloc = [c.name for c in silent if (c.counter("mallocs_per_call") or 0) > 0]
        ok = not bad_host and not bad_malloc
        self.goals.append(["No allocation per message", verdict(ok),
                           f"host allocations (NewPtrClear) per message: 0 in all {len(host)} "
                           f"message cases" if not bad_host else
                           "host allocations in: " + ", ".join(bad_host[:5]),
                           "" if ok else "see the cases named"])
        if bad_malloc:
            self.goals[-1][2] += "; mallocs on silent paths: " + ", ".join(bad_malloc[:5])
        else:
            self.goals[-1][2] += ("; no malloc at all on the pass paths and silent drops "
                                  f"({len(silent)} cases)")

    def section_typical(self):
        rows, typical = [], self.typical
        for label, ours, pcre in typical:
            name = f"typical/{label}/ours"
            rows.append([label, outcome(self.get(name)),
                         outcome(self.get(f"typical/{label}/pcre2-jit")),
                         fmt_ratio(ours / pcre) if ours and pcre else "n/a",
                         self.get(name).label])
        out = ["## One pattern: vek_re_exec against PCRE2 JIT\n",
               "Twenty patterns of the kind a banned file holds, each on one cue text; PCRE2 "
               "compiled with JIT, its match data reused.\n",
               table(["pattern", "vek_re_exec", "PCRE2 JIT", "ours ÷ PCRE2", "verdict"], rows),
               self.typical_summary(typical),
               "Reproduce: " + self.repro("^typical/") + "\n",
               self.plot_typical(typical)]
        return "\n".join(out)

    @staticmethod
    def typical_summary(typical):
        pairs = [(o, p) for _, o, p in typical if o and p]
        if not pairs:
            return ""
        om, pm = statistics.median(o for o, _ in pairs), statistics.median(p for _, p in pairs)
        ox, px = max(o for o, _ in pairs), max(p for _, p in pairs)
        return (f"Median per call: {fmt_ns(om)} ours, {fmt_ns(pm)} PCRE2 JIT. Slowest: "
                f"{fmt_ns(ox)} ours, {fmt_ns(px)} PCRE2 JIT.\n")

    def goals_typical(self):
        pairs = [(o, p) for _, o, p in self.typical if o and p]
        if not pairs:
            return
        om, pm = statistics.median(o for o, _ in pairs), statistics.median(p for _, p in pairs)
        r = pm / om
        self.goals.append(["`vek_re_exec` on the typical patterns: median per call at least "
                           "0.75× PCRE2 JIT's speed", verdict(r >= 0.75),
                           f"median {fmt_ns(om)} against {fmt_ns(pm)}: {r:.2f}× PCRE2 JIT's speed",
                           "" if r >= 0.75 else "each call checks the program it runs (the "
                           "record is the caller's and may change between calls), item by item "
                           "through the one decoder: that check alone is a quarter to a third "
                           "of a short call's instructions; then one switch runs the items, "
                           "where PCRE2's JIT runs compiled machine code"])

    def section_adversarial(self):
        advs = self.adv
        cap = self.machine.get("cap_seconds", "2")
        out = ["## Adversarial patterns\n",
               f"Each case runs in a child process, repeated for about 50 ms, and is killed "
               f"after {cap} s (\"timeout\"): some of these engines cannot be interrupted, "
               f"and std::regex can overflow the stack (\"crashed\"). A limit error is the "
               f"engine giving up (PCRE2's match limit, for example). No subject matches "
               f"any of these patterns; every engine that finished said so.\n"]
        rows = []
        series = {}
        for a in advs:
            names = [n for n in self.cases if n.startswith(f"adv/{a}/exec/ours/")]
            lengths = sorted(int(n.rsplit("/", 1)[1]) for n in names)
            cells = []
            pts = []
            for n in lengths:
                c = self.get(f"adv/{a}/exec/ours/{n}")
                cells.append(f"{n} B: {outcome(c)}")
                if c is not None and c.ns is not None and not c.error:
                    pts.append((n, c.ns))
            if len(pts) > 1:
                series[a] = pts
            lst = self.get(f"adv/{a}/list/ours/31")
            peers = []
            for e in PEERS:
                pc = [c for n, c in self.cases.items()
                      if n.startswith(f"adv/{a}/exec/{e}/")]
                peers.append(outcome(pc[0]) if pc else "n/a")
            rows.append([f"`{a}`", "<br>".join(cells), outcome(lst)] + peers)
        base = self.get("adv/baseline-literal/list/ours/31")
        out.append(table(["pattern", "vek_re_exec by subject length", "banned list, 31-byte cue"]
                         + [PEER_TITLES[e] for e in PEERS], rows))
        out.append(f"Baseline: a list of the one pattern `fart` on the same 31-byte cue: "
                   f"{outcome(base)}.\n")
        out.append("The patterns: `a-star-8` is `a*a*a*a*a*a*a*a*ab`; `class-star-8` is "
                   "`\\)` then `[a-z]*` eight times then `[0-9]`; `groups-9-refs` is "
                   "`(a*)` nine times then `\\1\\2\\3\\4\\5\\6\\7\\8\\9b`; "
                   "`groups-4-stars-100-refs` is `(a*)` four times, `a*` a hundred times, then "
                   "`\\1\\2\\3\\4b`; `a-star-50` is `a*` fifty times then `b`; `a-star-4` is "
                   "`a*a*a*a*b`. Subjects are `)` and `a`s (letters for `class-star-8`) for "
                   "cues, and all `a`s for the long runs; the peers get each pattern at its "
                   "own length (31 bytes; 1,024 for `a-star-50`; 32,767 for `a-star-4`).\n")
        out.append("Reproduce: " + self.repro("^adv/") + "\n")
        out.append(self.plot_adversarial(series))
        return "\n".join(out)

    def goals_adversarial(self):
        base = self.ns("adv/baseline-literal/list/ours/31")
        worst_ratio, bad = 0, []
        for a in self.adv:
            c = self.get(f"adv/{a}/list/ours/31")
            if c is None or c.error:
                continue
            r = (c.ns / base) if base else None
            if c.capped or r is None or r > 2:
                bad.append(f"`{a}` {outcome(c)}" + (f" ({fmt_ratio(r)})" if r and not c.capped
                                                     else ""))
            if r:
                worst_ratio = max(worst_ratio, r)
        self.goals.append(["Adversarial patterns through the banned list as fast as any other "
                           "pattern (taken here as: within 2× of a one-literal list on the same "
                           "cue)", verdict(not bad),
                           "baseline " + fmt_ns(base) + ("; slower: " + "; ".join(bad) if bad
                                                         else "; all within 2×"),
                           "" if not bad else "closures are still tried one run length at a "
                           "time; the remembered failures bound that but do not remove it, and "
                           "with back references they do not hold"])
        bad31 = []
        for a in self.adv:
            c = self.get(f"adv/{a}/exec/ours/31")
            if c is not None and not c.error and (c.capped or c.limited or c.ns > 10e3):
                bad31.append(f"`{a}` {outcome(c)}")
        self.goals.append(["Adversarial through `vek_re_exec`: at most 10 µs at 31 bytes",
                           verdict(not bad31),
                           "over: " + "; ".join(bad31) if bad31 else "all within 10 µs",
                           "" if not bad31 else "as above: the cost still grows with the "
                           "closures, and back references are not bounded"])
        bad_prop, details = [], []
        for a in self.adv:
            costs = []
            for n in [1024, 32768, 1 << 20]:
                c = self.get(f"adv/{a}/exec/ours/{n}")
                if c is None:
                    continue
                items = c.counter("program_items") or 1
                if c.error or c.capped or c.limited:
                    bad_prop.append(f"`{a}` at {n} B: {outcome(c)}")
                else:
                    costs.append(c.ns / (n * items))
            if len(costs) >= 2:
                # Cheaper per byte on a longer subject (a byte every match needs, looked
                # for once) is no fault; only growth is.
                growth = max(costs[j] / costs[i] for i in range(len(costs))
                             for j in range(i + 1, len(costs)))
                details.append(f"`{a}` grows {fmt_ratio(growth)}")
                if growth > 2:
                    bad_prop.append(f"`{a}` cost per byte × item grows {fmt_ratio(growth)}")
        self.goals.append(["REF-free programs through `vek_re_exec` cost proportional to subject "
                           "× program at 1 KB, 32 KB and 1 MB (taken as: ns per byte × item "
                           "grows at most 2× from a shorter subject to a longer), never a limit "
                           "error",
                           verdict(not bad_prop),
                           "; ".join(bad_prop + details) or "not measured",
                           "" if not bad_prop else "on long subjects the cost grows faster than "
                           "subject × program: the cases named were cut off at the cap or spread "
                           "beyond 2×"])
        worst_name, worst = None, 0
        for n, c in self.cases.items():
            is_msg = n.startswith("msg/") or (n.startswith("cue/") and n.endswith("/ours")) or \
                (n.startswith("adv/") and "/list/ours/" in n) or \
                (n.startswith("hostile/") and n.endswith("/cue"))
            if is_msg and not c.error and c.ns is not None and c.ns > worst:
                worst_name, worst = n, c.ns
        if worst_name:
            c = self.get(worst_name)
            shown = outcome(c) if c.capped else fmt_ns(worst)
            self.goals.append(["The worst message under 1 ms, hostile files included",
                               verdict(worst < 1e6 and not c.capped),
                               f"worst: `{worst_name}`, {shown}",
                               "" if worst < 1e6 else "that message's banned list holds an "
                               "adversarial pattern" if "/list/" in worst_name else
                               "the banned list is long"])

    def section_load(self):
        rows = []
        for size in LIST_SIZES:
            base = f"load/noref/{size}/"
            ours = self.get(base + "ours")
            row = [size, outcome(ours), fmt_bytes(ours.counter("memory_bytes") if ours else None)]
            for e in PEERS:
                c = self.get(base + e)
                if c is None or c.error:
                    row.append(outcome(c))
                else:
                    row.append(f"{fmt_ratio(self.ratio(base + e, base + 'ours'))}, "
                               f"{fmt_bytes(c.counter('memory_bytes'))}")
            rows.append(row)
        out = ["## Loading a list\n",
               "Ours: `initializeServerPlugin` with a banned file of that many patterns (the "
               "file read, every line compiled); memory is what the plug-in took from the "
               "host. Peers: building the list from patterns already in their syntax; their "
               "column is their time ÷ ours, then the heap they keep (counted by the wrapped "
               "malloc; PCRE2's JIT code lives in pages of its own and is not counted).\n",
               table(["patterns", "ours", "memory"] + [PEER_TITLES[e] for e in PEERS], rows),
               "Reproduce: " + self.repro("^load/") + "\n",
               self.plot_load()]
        return "\n".join(out)

    def goals_load(self):
        rows, ok = [], True
        for size, limit in [(2000, 20e6), (20000, 200e6)]:
            c = self.get(f"load/noref/{size}/ours")
            if c is None or c.error:
                ok = False
                rows.append(f"{size}: not measured")
                continue
            ok &= c.ns < limit
            rows.append(f"{size}: {fmt_ns(c.ns)}, {fmt_bytes(c.counter('memory_bytes'))} held "
                        f"({c.counter('memory_bytes') / size:.0f} B a pattern)")
        self.goals.append(["Loading 2,000 patterns under 20 ms and 20,000 under 200 ms, the "
                           "memory reported", verdict(ok), "; ".join(rows),
                           "" if ok else "the load compiles every line and builds the automata "
                           "within their bound of construction steps"])
        worst, nearest, per_byte, bad = None, None, None, []
        for n, c in self.cases.items():
            if not (n.startswith("hostile/") and "/load" in n) or c.error or c.ns is None:
                continue
            name = n.split("/")[1]
            size = c.counter("file_bytes") or HOSTILE_BYTES.get(name)
            limit = 50e6 + (size or 0) * 1e3
            if worst is None or c.ns > worst[1]:
                worst = (name, c.ns, size)
            # The load nearest its own bound, and the costliest per byte of file.
            if nearest is None or c.ns / limit > nearest[1] / nearest[2]:
                nearest = (name, c.ns, limit)
            if size and (per_byte is None or c.ns / size > per_byte[1]):
                per_byte = (name, c.ns / size, limit / size)
            if c.ns > limit:
                bad.append(f"`{name}` {fmt_ns(c.ns)}")
        if worst:
            self.goals.append(["The worst load or reload under 50 ms plus 1 µs per byte of "
                               "file, hostile files included", verdict(not bad),
                               f"worst: `{worst[0]}`, {fmt_ns(worst[1])} for "
                               f"{fmt_bytes(worst[2])} of file; nearest its bound: "
                               f"`{nearest[0]}`, {fmt_ns(nearest[1])} of {fmt_ns(nearest[2])} "
                               f"({nearest[1] / nearest[2]:.2f} of it; a machine three times "
                               f"slower meets the bound while this stays under 0.33)" +
                               (f"; worst per byte of file: `{per_byte[0]}`, "
                                f"{fmt_ns(per_byte[1])} a byte, its bound "
                                f"{fmt_ns(per_byte[2])} a byte" if per_byte else "") +
                               ("; over: " + "; ".join(bad) if bad else ""),
                               "" if not bad else "the named files"])

    def section_machine(self):
        m = self.machine
        rows = [["CPU", m.get("cpu_model", "?")], ["cores", m.get("cores", "?")],
                ["pinned to CPU", m.get("pinned_cpu", "?")], ["kernel", m.get("kernel", "?")],
                ["compiler (the Release build)", m.get("gxx", "?")],
                ["clang (not used for this run)", m.get("clang", "?")]]
        for k, v in sorted(m.items()):
            if k.startswith("pkg_"):
                rows.append([f"package {k[4:]}", v])
        rows += [["commit", m.get("commit", "?")], ["date", m.get("date", "?")],
                 ["--benchmark_min_time", m.get("min_time", "?") + " s"],
                 ["cap of an adversarial case", m.get("cap_seconds", "?") + " s"],
                 ["whole run", m.get("run_seconds", "?") + " s"]]
        return "## The machine\n\n" + table(["", ""], rows)

    def problems(self):
        mism = [c for c in self.cases.values() if "MISMATCH" in c.error]
        skipped = {}
        for c in self.cases.values():
            if c.error.startswith("skipped:"):
                peer = next((p for p in c.name.split("/") if p in PEER_TITLES), "?")
                why = re.sub(r"pattern \d+ '.*?': ", "", c.error[len("skipped: "):])
                skipped.setdefault((PEER_TITLES.get(peer, peer), why), []).append(c.name)
        return mism, skipped

    def render(self, context, before=None):
        body = [self.section_cues(), self.section_messages(), self.section_typical(),
                self.section_adversarial(), self.section_load()]
        self.compute_goals()
        mism, skipped = self.problems()
        head = ["# Performance\n",
                "<!-- Written by scripts/run-bench.sh (bench/peers/report.py); edit those, "
                "not this page. -->\n",
                "How the plug-in's costs compare with the engines an operator could pick "
                "instead: PCRE2 (JIT, match data reused), RE2 one pattern at a time and as an "
                "`RE2::Set`, Hyperscan (block mode, one database for the whole list, scratch "
                "reused), glibc `regexec` and `std::regex`. All figures below come from one "
                "run of `bench/peers_bench` on one pinned CPU; a peer's figure is its time "
                "divided by ours from that same run.\n",
                "Reproduce the whole page: `scripts/run-bench.sh` (builds `build-bench/` in "
                "Release, runs every case, rewrites this page and `docs/performance/`). Each "
                "section below gives the command for its own figures, run from the top of the "
                "tree in the folder that script builds, or in one configured and built the "
                "same way:\n",
                "```sh\n"
                f"cmake -S . -B {BENCH_DIR} -G Ninja -DCMAKE_BUILD_TYPE=Release "
                "-DHUSHWARDEN_BUILD_TESTS=OFF -DHUSHWARDEN_BUILD_BENCHMARKS=ON\n"
                f"cmake --build {BENCH_DIR} --target peers_bench\n"
                "```\n"]
        if mism:
            head.append("## VERDICT MISMATCHES\n")
            head.append("These cases were not timed because a peer's verdict differed from "
                        "ours:\n")
            head += [f"- `{c.name}`: {c.error}" for c in mism]
            head.append("")
        head.append("## Goals\n")
        head.append(table(["goal", "in this run", "by how much", "why not"], self.goals))
        if before:
            head.append("### The same goals in the kept earlier run\n")
            head.append("`docs/performance/before.json`, an earlier run kept for comparison "
                        "(the tree before the list's bounded budget, index and build bound), "
                        "judged the same way; a goal over lists it did not run counts only the "
                        "lists it ran. Absolute times of two runs are not comparable on a shared "
                        "machine; the ratios to the peers and to the floor of each run are.\n")
            head.append(table(["goal", "earlier run", "by how much"],
                              [[g[0], g[1], g[2]] for g in before]))
        notes = ["## Notes\n",
                 "- Translation: each pattern is read into items and written in the peer's "
                 "syntax with the same meaning: classes as the exact byte sets this engine "
                 "accepts (it reads a byte by its low seven bits, so `[a-z]` also takes 0xE1 "
                 "to 0xFA), `^` and `$` as start and end of the cue (`\\A`, `\\z` where the "
                 "peer has them), `.` as any byte (dot-all), groups non-capturing where no "
                 "reference needs them. A pattern that can match the empty text needs a "
                 "lookahead to keep it off the end of the cue, where this engine makes no "
                 "attempt; peers without one skip it. The generated lists avoid such "
                 "patterns. `tests/bench/translate_test.cpp` holds every translation to "
                 "`vek_re_exec` on random patterns and subjects.",
                 "- " + context.get("word_boundary_note", ""),
                 "- Engine settings: PCRE2 with `PCRE2_DOTALL`, JIT-compiled, one match data per "
                 "pattern, default match and JIT stack limits; RE2 with Latin-1 encoding and "
                 "`dot_nl`, `RE2::PartialMatch` per pattern; `RE2::Set` unanchored with a "
                 "256 MiB memory budget; Hyperscan block mode, `HS_FLAG_SINGLEMATCH | "
                 "HS_FLAG_DOTALL`, the scan stopped at the first match; `regexec` with "
                 "`REG_EXTENDED` (and `REG_NOSUB` without back references); `std::regex` "
                 "ECMAScript with `optimize` (and `nosubs` without back references). The "
                 "engines that take one pattern at a time try the list in file order and stop "
                 "at the first match, as the plug-in does.",
                 "- Debian's libbenchmark is built in debug mode (it prints a warning); the "
                 "timed loop itself is inline from its header, so this touches the harness's "
                 "bookkeeping between timed runs.",
                 "- Malloc counts come from wrapping malloc and its kin for the whole process "
                 f"(alloc_counting: {context.get('alloc_counting', '?')}); host allocations are "
                 "the plug-in's `NewPtrClear` calls, which the stand-in host records."]
        for (peer, why), names in sorted(skipped.items()):
            notes.append(f"- {peer} skipped in {len(names)} cases: {why} (for example "
                         f"`{names[0]}`).")
        notes += ["- " + n for n in self.notes]
        return "\n".join(head + body + [self.section_machine()] + notes) + "\n", mism


def read_machine(path):
    out = {}
    if path and os.path.exists(path):
        with open(path) as f:
            for line in f:
                if "=" in line:
                    k, v = line.rstrip("\n").split("=", 1)
                    out[k] = v
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--json", required=True)
    ap.add_argument("--machine")
    ap.add_argument("--page", required=True)
    ap.add_argument("--plots", required=True)
    ap.add_argument("--before", help="an earlier run whose goals are shown beside this one's")
    args = ap.parse_args()
    try:
        with open(args.json) as f:
            run = json.load(f)
    except (OSError, json.JSONDecodeError) as e:
        sys.exit(f"{args.json}: cannot read the benchmark run: {e}")
    os.makedirs(args.plots, exist_ok=True)
    report = Report([Case(b) for b in run.get("benchmarks", [])], read_machine(args.machine),
                    args.plots)
    before = None
    if args.before and os.path.exists(args.before) and \
            os.path.realpath(args.before) != os.path.realpath(args.json):
        with open(args.before) as f:
            old = json.load(f)
        if old.get("benchmarks") != run.get("benchmarks"):
            before = Report([Case(b) for b in old.get("benchmarks", [])], {},
                            args.plots).compute_goals()
    page, mism = report.render(run.get("context", {}), before)
    with open(args.page, "w") as f:
        f.write(page)
    print(f"wrote {args.page}")
    if mism:
        print(f"{len(mism)} cases with VERDICT MISMATCHES, see the page", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
