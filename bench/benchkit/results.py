"""Result rows, one table per scenario (each figure beside its ratio to the reference
server, nginx unless a scenario says otherwise), and the JSON file of a run."""

import json
from dataclasses import dataclass, field, asdict


@dataclass
class Figure:
    key: str
    label: str
    fmt: str = "{:,.0f}"
    higher_is_better: bool = True
    ratio: bool = True          # print the ratio to the reference row


@dataclass
class Row:
    server: str
    values: dict = field(default_factory=dict)
    counted: bool = True        # False: wrong answers or errors; shown in brackets, no ratio
    note: str = ""
    detail: dict = field(default_factory=dict)


@dataclass
class Table:
    key: str
    title: str
    figures: list
    reference: str = "nginx"
    notes: list = field(default_factory=list)
    rows: list = field(default_factory=list)
    others_cores_before: float = None   # other processes' load just before the scenario

    def add(self, row):
        self.rows.append(row)
        return row

    def ratio(self, row, figure):
        ref = next((r for r in self.rows if r.server == self.reference), None)
        if not (ref and ref.counted and row.counted):
            return None
        a, b = row.values.get(figure.key), ref.values.get(figure.key)
        if a is None or not b:
            return None
        return a / b

    def render(self):
        head = ["server"]
        for f in self.figures:
            head.append(f.label)
            if f.ratio:
                head.append(f"x{self.reference}")
        head.append("note")
        lines = [[*head]]
        for row in self.rows:
            cells = [row.server]
            for f in self.figures:
                v = row.values.get(f.key)
                text = "-" if v is None else f.fmt.format(v)
                cells.append(text if row.counted or v is None else f"[{text}]")
                if f.ratio:
                    r = self.ratio(row, f)
                    cells.append("-" if r is None else f"{r:.2f}")
            cells.append(row.note)
            lines.append(cells)
        widths = [max(len(l[i]) for l in lines) for i in range(len(head) - 1)]
        out = [f"({self.key}) {self.title}"]
        for l in lines:
            cols = [l[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(l[1:-1], widths[1:])]
            out.append("  " + "  ".join(cols) + ("  " + l[-1] if l[-1] else ""))
        lower = [f.label for f in self.figures if not f.higher_is_better]
        if lower:
            out.append("  lower is better: " + ", ".join(lower))
        out += [f"  note: {n}" for n in self.notes]
        return "\n".join(out)

    def as_dict(self):
        d = asdict(self)
        for row, rd in zip(self.rows, d["rows"]):
            rd["ratios"] = {f.key: self.ratio(row, f) for f in self.figures if f.ratio}
        return d


def best_of_rounds(tables):
    """One table from the same scenario run in several rounds, each round taking every server
    in turn: each server's row is its best round by the table's first figure, so a spell of
    load from outside the benchmark that hits one server's turn hits the others' turns too."""
    first = tables[0]
    if len(tables) == 1:
        return first
    figure = first.figures[0]
    merged = Table(first.key, first.title, first.figures, first.reference, list(first.notes))
    for i, row in enumerate(first.rows):
        same = [t.rows[i] for t in tables if i < len(t.rows) and t.rows[i].server == row.server]
        counted = [r for r in same if r.counted and figure.key in r.values]
        if counted:
            pick = max if figure.higher_is_better else min
            best = pick(counted, key=lambda r: r.values[figure.key])
        else:
            best = same[0]
        best.detail["rounds"] = [r.values.get(figure.key) for r in same]
        merged.add(best)
    merged.notes.append(f"{figure.label}: the best of {len(tables)} rounds, each round "
                        f"running every server in turn")
    return merged


def write_json(path, meta, tables, configs):
    path.parent.mkdir(parents=True, exist_ok=True)
    data = {"meta": meta, "scenarios": {t.key: t.as_dict() for t in tables}, "configs": configs}
    path.write_text(json.dumps(data, indent=2, default=str) + "\n")
