"""The sound cue's part of docs/performance.md: each list's table, a cue's cost
in its parts, and the goals on cues, each miss explained from those parts.

A cue's parts, all from the same run: the message path is the empty list's
whole `handleMessage` (intake, command check, the prefix scanner,
lower-casing; an empty list is not queried); the walk is the automata over
the cue, nothing confirmed (`ours-walk`); the query is the list matcher's
whole answer (`ours-query`); the confirmation is the query less the walk,
floored at 0: it is derived, not timed.
"""
from collections import namedtuple

from report_util import PEER_TITLES, PEERS, fmt_ns, fmt_ratio, outcome, table, verdict

# The goals' lists: every size and shape mix the benchmark runs.
GOAL_SIZES = [20, 200, 2000, 20000]
CUE_SHAPES = ["noref", "mid8", "mid4"]
CUE_LENGTHS = [8, 31]
KINDS = ["clean", "banned"]
# The multi-pattern peers the goals are measured against: their bare matching call.
LIST_PEERS = ["hyperscan", "re2-set"]
SHAPE_TITLES = {
    "noref": "The usual lists (syllable names), without back references",
    "refs": "Lists where one pattern in ten has a back reference",
    "mid8": "Lists where one pattern in eight is a middle closure",
    "mid4": "Lists where one pattern in four is a middle closure",
}
PART_NAMES = ["message path", "walk", "confirmation"]
# The message path's goal: at most this, or this share of RE2::Set's bare call.
MESSAGE_PATH_NS = 15
MESSAGE_PATH_SHARE = 0.25
QUERY_SPEEDUP = 2
FLAT_GROWTH = 1.25

Parts = namedtuple("Parts", "message walk confirmation query whole")


def confirmation(query, walk):
    """The query less the walk, at least 0; None unless both were timed."""
    if query is None or walk is None:
        return None
    return max(0.0, query - walk)


def judged(ok, measured):
    return verdict(ok) if measured else "**not measured**"


def share(part, whole):
    return f"{100 * part / whole:.0f} %" if part is not None and whole else "n/a"


class CueSection:
    """What Report learns of cues; it needs self.ns, self.get, self.ratio,
    self.repro, self.plot_lists and self.goals."""

    def base(self, shape, size, length, kind):
        return f"cue/{shape}/{size}/{length}/{kind}/"

    def parts(self, shape, size, length, kind):
        base = self.base(shape, size, length, kind)
        query, walk = self.ns(base + "ours-query"), self.ns(base + "ours-walk")
        return Parts(self.ns(f"cue/noref/0/{length}/clean/ours"), walk,
                     confirmation(query, walk), query, self.ns(base + "ours"))

    def best_peer(self, base):
        """The faster of the multi-pattern peers on this case, as (name, ns), or None."""
        timed = [(e, self.ns(base + e)) for e in LIST_PEERS]
        timed = [(e, v) for e, v in timed if v is not None]
        return min(timed, key=lambda q: q[1]) if timed else None

    def goal_cases(self, lengths):
        """Every case a cue goal is judged on, with its parts and its better peer."""
        for length in lengths:
            for shape in CUE_SHAPES:
                for size in GOAL_SIZES:
                    for kind in KINDS:
                        best = self.best_peer(self.base(shape, size, length, kind))
                        p = self.parts(shape, size, length, kind)
                        if best is not None:
                            yield f"{shape} {size} {length} B {kind}", p, best

    # ------------------------------------------------------------ the tables

    def section_cues(self):
        out = ["## A sound cue against the banned list\n",
               "Each case takes 1,024 distinct cue texts in turn, so no remembered verdict "
               "helps. *whole* is the whole `handleMessage` of a 'talk' message whose text is "
               "the cue, and the columns before it are its parts: the *message path* is the "
               "whole on an empty list (intake, command check, the prefix scanner, "
               "lower-casing; an empty list is not queried), the *walk* the list's automata "
               "over the lower-cased cue with nothing confirmed, the *query* the list "
               "matcher's whole answer on that cue (`reListFind`, tracing off), and the "
               "*confirmation* the query less the walk (derived, not timed; at least 0; on a "
               "list that the automata hold whole it is the query's own set-up). "
               "*ours (vek_re_exec loop)* is the in-order walk of the list, one call a "
               "pattern; every peer gets the cue text and answers with its own matching call. "
               "Those columns are their time divided by the whole (above 1: slower than "
               "ours). Every peer's verdict, and the query's, on every cue was checked equal "
               "to ours before the case was timed.\n"]
        header = (["list", "cue", "cues", "message path", "walk", "confirmation (derived)",
                   "query", "whole"] + [PEER_TITLES[e] for e in ["ours-exec"] + PEERS])
        for shape in ["noref", "refs", "mid8", "mid4"]:
            rows = [self.cue_row(shape, size, length, kind)
                    for size in [0] + GOAL_SIZES for length in CUE_LENGTHS for kind in KINDS
                    if self.get(self.base(shape, size, length, kind) + "ours") is not None]
            if not rows:
                continue
            out.append(f"### {SHAPE_TITLES[shape]}\n")
            if shape == "refs":
                out.append("RE2, RE2::Set and Hyperscan have no back references, so they sit "
                           "these out.\n")
            out.append(table(header, rows))
            out.append("Reproduce: " + self.repro(f"^cue/{shape}/") + "\n")
        out.append(self.plot_lists())
        allocs = []
        for e in ["ours", "ours-query", "ours-walk", "ours-exec"] + PEERS:
            c = self.get(f"cue/noref/200/31/clean/{e}")
            if c is not None and not c.error and c.counter("mallocs_per_call") is not None:
                allocs.append([PEER_TITLES[e], f"{c.counter('mallocs_per_call'):.3g}"])
        if allocs:
            out.append("\nmalloc calls per cue (200 patterns, 31-byte clean cues), from the "
                       "counting allocator that wraps malloc for the whole process:\n\n")
            out.append(table(["engine", "mallocs per cue"], allocs))
        return "\n".join(out)

    def cue_row(self, shape, size, length, kind):
        base = self.base(shape, size, length, kind)
        p = self.parts(shape, size, length, kind)
        row = [size, f"{length} B", kind, fmt_ns(p.message), outcome(self.get(base + "ours-walk")),
               fmt_ns(p.confirmation), outcome(self.get(base + "ours-query")),
               outcome(self.get(base + "ours"))]
        for e in ["ours-exec"] + PEERS:
            c = self.get(base + e)
            if c is None or c.error:
                row.append(outcome(c))
            else:
                row.append(fmt_ratio(self.ratio(base + e, base + "ours")))
        return row

    # ------------------------------------------------------------ the goals

    def goals_cues(self):
        for length in [31, 8]:
            self.goal_faster(length)
        self.goal_query()
        self.goal_flat()
        self.goal_message_path()

    def goal_faster(self, length):
        # Every list of the benchmark, every shape mix, clean and banned: faster than the
        # better of Hyperscan and RE2::Set on their bare matching call.
        slower, measured = [], 0
        for name, p, best in self.goal_cases([length]):
            if p.whole is None:
                continue
            measured += 1
            if p.whole >= best[1]:
                slower.append((name, p, best))
        ok = not slower
        how = (f"slower in {len(slower)} of {measured}: " + "; ".join(
            f"{n}: ours {fmt_ns(p.whole)}, {fmt_ratio(p.whole / b[1])} the time of "
            f"{PEER_TITLES[b[0]]}" for n, p, b in slower)) if slower else (
            f"faster in all {measured}" if measured else "not measured")
        title = ("A 31-byte cue through `handleMessage`, clean and banned, 1,024 distinct cues "
                 "in turn, against every list (20, 200, 2,000 and 20,000 patterns; the usual "
                 "syllable names, a middle closure one in eight and one in four): faster than "
                 "the better of Hyperscan and RE2::Set on their bare matching call"
                 if length == 31 else
                 "An 8-byte cue too: the same lists, clean and banned, faster than the better "
                 "of Hyperscan and RE2::Set")
        self.goals.append([title, judged(ok, measured), how,
                           "" if ok or not measured else self.why_slower(slower)])

    def why_slower(self, slower):
        """Which part of the whole puts it over the peer, where it is slower."""
        if not slower:
            return "not measured"
        if any(p.query is None or p.walk is None or p.message is None for _, p, _ in slower):
            return "the parts of a cue's cost were not timed in this run"
        alone = [s for s in slower if s[1].query >= s[2][1]]
        largest = {n: 0 for n in PART_NAMES}
        for _, p, _ in slower:
            parts = dict(zip(PART_NAMES, [p.message, p.walk, p.confirmation]))
            largest[max(parts, key=parts.get)] += 1
        name, p, best = max(slower, key=lambda s: s[1].whole / s[2][1])
        return (f"the list's query alone is slower than the peer in {len(alone)} of "
                f"{len(slower)}; in the other {len(slower) - len(alone)} the message path "
                f"({fmt_ns(p.message)}) makes up the difference. The largest part of the whole: "
                + ", ".join(f"the {n} in {k}" for n, k in largest.items() if k) +
                f". Furthest off, {name}: message path {fmt_ns(p.message)} "
                f"({share(p.message, p.whole)}), walk {fmt_ns(p.walk)} "
                f"({share(p.walk, p.whole)}), confirmation {fmt_ns(p.confirmation)} "
                f"({share(p.confirmation, p.whole)}) of {fmt_ns(p.whole)}, against "
                f"{PEER_TITLES[best[0]]}'s {fmt_ns(best[1])}")

    def goal_query(self):
        short, measured = [], 0
        for name, p, best in self.goal_cases(CUE_LENGTHS):
            if p.query is None:
                continue
            measured += 1
            if p.query * QUERY_SPEEDUP > best[1]:
                short.append((name, p, best))
        ok = not short
        how = "not measured (no `ours-query` case in this run)" if not measured else (
            f"short of 2× in {len(short)} of {measured}: " + "; ".join(
                f"{n}: query {fmt_ns(p.query)}, {PEER_TITLES[b[0]]} {fmt_ns(b[1])} "
                f"({fmt_ratio(b[1] / p.query)} the query's time)" for n, p, b in short)
            if short else
            f"at least 2× faster in all {measured}")
        why = ""
        if short:
            walk_over = [s for s in short
                         if s[1].walk is not None and s[1].walk * QUERY_SPEEDUP > s[2][1]]
            conf_more = [s for s in short if s[1].walk is not None
                         and s[1].confirmation > s[1].walk]
            name, p, best = max(short, key=lambda s: s[1].query / s[2][1])
            why = (f"the walk alone takes more than half the peer's time in {len(walk_over)} "
                   f"of {len(short)}; the confirmation is the larger part of the query in "
                   f"{len(conf_more)} of {len(short)}. Furthest off, {name}: walk "
                   f"{fmt_ns(p.walk)}, confirmation {fmt_ns(p.confirmation)}, against "
                   f"{PEER_TITLES[best[0]]}'s {fmt_ns(best[1])}")
        self.goals.append(["The list query alone at least 2× faster than the better peer "
                           "(Hyperscan or RE2::Set, bare matching call), 8- and 31-byte cues, "
                           "every list of the first goal", judged(ok, measured), how, why])

    def goal_flat(self):
        ok, details, steep = True, [], []
        for shape in CUE_SHAPES:
            for kind in KINDS:
                small = self.parts(shape, GOAL_SIZES[0], 31, kind)
                large = self.parts(shape, GOAL_SIZES[-1], 31, kind)
                if not small.whole or not large.whole:
                    continue
                g = large.whole / small.whole
                ok &= g <= FLAT_GROWTH
                details.append(f"{shape} {kind}: {fmt_ratio(g)}")
                if g > FLAT_GROWTH:
                    steep.append((f"{shape} {kind}", small, large))
        ok &= bool(details)
        self.goals.append(["Flat: 20,000 patterns at most 1.25× the time of 20, for every shape "
                           "mix (31-byte cues)", judged(ok, details),
                           "20,000 ÷ 20: " + "; ".join(details) if details else "not measured",
                           "" if ok or not details else self.why_steep(steep)])

    @staticmethod
    def why_steep(steep):
        """Which part grows from the shortest list to the longest, where it is not flat."""
        if not steep or any(None in (s.walk, s.confirmation, l.walk, l.confirmation)
                            for _, s, l in steep):
            return "the parts of a cue's cost were not timed in this run"
        grows = {"walk": 0, "confirmation": 0}
        cells = []
        for name, s, l in steep:
            d = {"walk": l.walk - s.walk, "confirmation": l.confirmation - s.confirmation}
            grows[max(d, key=d.get)] += 1
            cells.append(f"{name}: confirmation {fmt_ns(s.confirmation)} → "
                         f"{fmt_ns(l.confirmation)}, walk {fmt_ns(s.walk)} → {fmt_ns(l.walk)}")
        return ("the message path is the same for every list; from 20 patterns to 20,000 "
                + " and ".join(f"the {n} grows most in {k} of {len(steep)}"
                               for n, k in grows.items() if k) + ": " + "; ".join(cells))

    def goal_message_path(self):
        path = self.ns("cue/noref/0/31/clean/ours")
        peer = self.ns(f"cue/noref/{GOAL_SIZES[0]}/31/clean/re2-set")
        if path is None:
            return
        r = path / peer if peer else None
        ok = path <= MESSAGE_PATH_NS or (r is not None and r <= MESSAGE_PATH_SHARE)
        self.goals.append(["The message path alone (an empty list, 31-byte cue) at most 15 ns, "
                           "or at most 0.25× RE2::Set's bare call on the same cues (its "
                           "20-pattern list)", verdict(ok),
                           f"{fmt_ns(path)}" + (f", {r:.2f}× RE2::Set's {fmt_ns(peer)}"
                                                if r is not None else ""),
                           "" if ok else "the message path is timed as one here (intake, "
                           "command check, the prefix scanner, lower-casing): an empty list "
                           "is not queried, so none of it is the list's"])
