"""What every section of docs/performance.md shares: the engines' names and
how figures are written."""

PEERS = ["pcre2-jit", "re2", "re2-set", "hyperscan", "posix", "std-regex"]
PEER_TITLES = {
    "ours": "ours (handleMessage)",
    "ours-exec": "ours (vek_re_exec loop)",
    "ours-query": "ours (the list's query)",
    "ours-walk": "ours (the automata's walk)",
    "pcre2-jit": "PCRE2 JIT",
    "re2": "RE2",
    "re2-set": "RE2::Set",
    "hyperscan": "Hyperscan",
    "posix": "regexec",
    "std-regex": "std::regex",
}


def fmt_ns(ns):
    if ns is None:
        return "n/a"
    if ns < 1e3:
        return f"{ns:.3g} ns"
    if ns < 1e6:
        return f"{ns / 1e3:.3g} µs"
    if ns < 1e9:
        return f"{ns / 1e6:.3g} ms"
    return f"{ns / 1e9:.3g} s"


def fmt_ratio(r):
    if r is None:
        return "n/a"
    if r >= 100:
        return f"{r:.0f}×"
    return f"{r:.2g}×"


def fmt_bytes(b):
    if b is None:
        return "n/a"
    if b < 1024:
        return f"{b:.0f} B"
    if b < 1 << 20:
        return f"{b / 1024:.1f} KiB"
    return f"{b / (1 << 20):.1f} MiB"


def outcome(case):
    """A time, or what stopped the engine, as the page shows it."""
    if case is None:
        return "n/a"
    if case.error:
        return "skipped" if case.error.startswith("skipped:") else "**" + case.error + "**"
    if case.capped:
        return case.label
    if case.limited:
        return f"{case.label} (after {fmt_ns(case.ns)})"
    return fmt_ns(case.ns)


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    out += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(out) + "\n"


def verdict(ok):
    return "**holds**" if ok else "**does not hold**"
