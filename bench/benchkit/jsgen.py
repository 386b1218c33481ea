"""A deterministic generator of JavaScript source that compresses like real application
code: modules of functions with comments, varied identifiers, strings and numbers."""

import random

WORDS = ("user account session token request response handler render widget layout item list "
         "index value result error config option state store cache buffer stream reader writer "
         "event listener callback promise timer queue worker task job batch record entry field "
         "column table row cell header footer button input form label panel modal dialog menu "
         "route path query param filter sort order page limit offset count total size width "
         "height color theme style class node element parent child sibling tree graph edge "
         "vertex point vector matrix scale rotate translate frame tick delta speed position "
         "target source origin remote local global module plugin loader parser encoder "
         "decoder format locale message title text content image icon avatar profile "
         "setting preference permission role group member owner admin guest visitor").split()
VERBS = ("get set update create delete load save fetch parse build make apply handle "
         "compute resolve reject validate normalize format render mount unmount attach "
         "detach open close start stop reset clear merge split map reduce find select "
         "register notify dispatch emit subscribe").split()
COMMENTS = (
    "Keeps the {a} in step with the {b} when the {c} changes.",
    "Returns the {a} for the given {b}, or null when there is none.",
    "Called once per {a}; the {b} is cached until the next {c}.",
    "TODO: move the {a} handling into the {b} module.",
    "The {a} may be empty here, so guard before reading its {b}.",
    "Normalises the {a} so that every {b} has a {c}.",
)


def _camel(rng, parts):
    words = [rng.choice(WORDS) for _ in range(parts)]
    return words[0] + "".join(w.capitalize() for w in words[1:])


def _comment(rng):
    return rng.choice(COMMENTS).format(a=rng.choice(WORDS), b=rng.choice(WORDS),
                                       c=rng.choice(WORDS))


def _function(rng):
    name = rng.choice(VERBS) + _camel(rng, rng.randint(1, 2)).capitalize()
    args = [_camel(rng, rng.randint(1, 2)) for _ in range(rng.randint(0, 3))]
    lines = ["/**", " * " + _comment(rng)]
    lines += [f" * @param {{{rng.choice(('string', 'number', 'Object', 'Array'))}}} {a}"
              for a in args]
    lines += [" */", f"export function {name}({', '.join(args)}) {{"]
    local = []
    for _ in range(rng.randint(2, 9)):
        kind = rng.random()
        var = _camel(rng, rng.randint(1, 3))
        source = rng.choice(args + local) if (args or local) else "this"
        if kind < 0.25:
            lines.append(f"  const {var} = {source}.{_camel(rng, 1)}"
                         f"({rng.randint(0, 4096)}, '{rng.choice(WORDS)}-{rng.randint(1, 99)}');")
        elif kind < 0.45:
            lines.append(f"  if (!{source} || {source}.{rng.choice(WORDS)} === undefined) {{")
            lines.append(f"    throw new Error('{name}: missing {rng.choice(WORDS)} "
                         f"for {rng.choice(WORDS)}');")
            lines.append("  }")
            continue
        elif kind < 0.65:
            lines.append(f"  let {var} = [];")
            item, items = rng.choice(WORDS), rng.choice(WORDS)
            lines.append(f"  for (const {item}Item of {source}.{items}s) {{")
            lines.append(f"    {var}.push({{ id: {rng.choice(WORDS)}Item.id, "
                         f"{rng.choice(WORDS)}: {rng.random():.4f} }});")
            lines.append("  }")
        elif kind < 0.85:
            lines.append(f"  const {var} = await {rng.choice(VERBS)}{_camel(rng, 1).capitalize()}"
                         f"(`/api/v{rng.randint(1, 3)}/{rng.choice(WORDS)}/${{{source}.id}}`);")
        else:
            lines.append("  // " + _comment(rng))
            lines.append(f"  const {var} = {{ ...{source}, {rng.choice(WORDS)}: "
                         f"{rng.randint(0, 1 << 20)}, {rng.choice(WORDS)}: "
                         f"{rng.choice(('true', 'false', 'null'))} }};")
        local.append(var)
    lines.append(f"  return {rng.choice(local) if local else 'null'};")
    lines.append("}")
    return "\n".join(lines) + "\n\n"


def javascript(size, seed=20240601):
    """JavaScript text of exactly `size` bytes, ending with a line feed."""
    rng = random.Random(seed)
    chunks, total = ["'use strict';\n\n"], 16
    while total < size:
        chunk = _function(rng)
        chunks.append(chunk)
        total += len(chunk)
    text = "".join(chunks).encode()
    cut = text.rfind(b"\n", 0, size - 40) + 1
    filler = b"// end of generated module " + b"-" * size
    return text[:cut] + filler[:size - cut - 1] + b"\n"
