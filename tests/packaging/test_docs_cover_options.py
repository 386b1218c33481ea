"""The manual page and the bash completion name every option that --help names."""

import re

import pytest

from conftest import complete, render_man

# An entry line of the help text: "-x, --name" or "    --name", then "<value>" if it takes one.
ENTRY = re.compile(r"^    (?:-(\w), |    )--([\w-]+)( <[^>]+>)?", re.M)


def help_entries(help_text):
    """Every entry, aliases included, with the way the help text (and so the man page) spells
    it: an alias is written there without its dashes."""
    entries = []  # (names, takes a value, spelling in the help text)
    for match in ENTRY.finditer(help_text):
        names = [f"--{match.group(2)}"] + ([f"-{match.group(1)}"] if match.group(1) else [])
        entries.append((names, bool(match.group(3)), names))
    for alias_list in re.findall(r"\[aliases: ([^\]]+)\]", help_text):
        # The alias belongs to the entry whose help text it ends: the last one before it.
        before = help_text[:help_text.index(alias_list)]
        owner = [e for e in entries if f"{e[0][0]} " in before or f"{e[0][0]}\n" in before][-1]
        aliases = [a.strip() for a in alias_list.split(",")]
        entries.append(([f"--{a}" for a in aliases], owner[1], [f"aliases: {a}" for a in aliases]))
    return entries


@pytest.fixture(scope="module")
def entries(help_text):
    found = help_entries(help_text)
    names = {n for names, _, _ in found for n in names}
    assert len(found) >= 20 and {"--cert", "-V", "--try-file-404"} <= names, help_text
    return found


@pytest.fixture(scope="module")
def man_text(unpacked):
    return render_man(unpacked / "usr/share/man/man1/quernix.1.gz")


@pytest.fixture(scope="module")
def completion_file(unpacked):
    return unpacked / "usr/share/bash-completion/completions/quernix"


def test_every_help_entry_is_in_the_man_page_and_the_completion(entries, man_text,
                                                                completion_file, tmp_path):
    offered = set(complete(completion_file, ["quernix", "-"]))
    missing = []
    for names, takes_value, spellings in entries:
        for name, spelling in zip(names, spellings):
            if not re.search(rf"(?<![\w-]){re.escape(spelling)}(?![\w-])", man_text):
                missing.append(f"man page lacks {spelling}")
            if name not in offered:
                missing.append(f"completion lacks {name}")
            # After an option that takes a value, nothing is offered for "-": a value comes
            # next. After a flag, the options are offered again.
            after = complete(completion_file, ["quernix", name, "-"], cwd=tmp_path)
            if takes_value and after:
                missing.append(f"completion treats {name} as a flag: {after[:3]}")
            if not takes_value and set(after) != offered:
                missing.append(f"completion treats {name} as taking a value")
    assert not missing, "\n".join(missing)
    # Nothing is offered that the help does not name.
    named = {name for names, _, _ in entries for name in names}
    assert offered == named, offered ^ named

