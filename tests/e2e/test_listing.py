"""The directory listing page: exact bytes, sort orders, index files, errors, names in links."""

import html
import os
import re

import pytest

from conftest import get, parse_response, raw_request

UTC = dict(os.environ, TZ="UTC")

PAGE_HEAD = [
    "<!DOCTYPE html>",
    "<html>",
    "<head>",
    '  <meta charset="utf-8">',
    '  <meta name="viewport" content="width=device-width,initial-scale=1.0, minimum-scale=1.0,'
    ' maximum-scale=1.0, user-scalable=no"/>',
    "  <style> a { text-decoration:none; } </style>",
    "</head>",
    "<body>",
]
PAGE_TAIL = ["", "  </table>", "</body>", "</html>", ""]
DASHED = '<tr><td style="border-top:1px dashed #BBB;" colspan="5"></td></tr>'


def header_row(prefix, name, modified, size):
    return [
        "<tr>",
        f'  <th><a href="{prefix}?sort=name&order={name}">Name</a></th>',
        f'  <th><a href="{prefix}?sort=modified&order={modified}">Last modified</a></th>',
        f'  <th><a href="{prefix}?sort=size&order={size}">Size</a></th>',
        "</tr>",
        DASHED,
        "",
    ]


def up_row(link):
    return ["    ", "<tr>", f'  <td><a href="{link}"><strong>[Up]</strong></a></td>',
            "  <td></td>", "  <td></td>", "</tr>"]


def entry_row(link, text, time, size, directory=False):
    style = 'style="font-weight: bold;"' if directory else ""
    return ["", "", "<tr>", f'  <td><a {style} href="{link}">{text}</a></td>',
            f'  <td style="color:#888;">[{time}]</td>', f"  <td><bold>{size}</bold></td>",
            "</tr>"]


def set_mtime(path, seconds):
    os.utime(path, (seconds, seconds), follow_symlinks=False)


@pytest.fixture
def small_tree(tmp_path):
    root = tmp_path / "root"
    deep = root / "a b&c" / "d"
    deep.mkdir(parents=True)
    (root / "A.md").write_bytes(b"m" * 1234)
    (root / "b.txt").write_bytes(b"hello")
    (root / "empty").write_bytes(b"")
    (root / ".hidden").write_bytes(b"dot")
    (root / "link").symlink_to("a b&c")  # shown with its own size and time, not as a directory
    (root / "a b&c" / "x.txt").write_bytes(b"x" * 1000)
    for path, seconds in [("A.md", 1500000000), ("b.txt", 1600000000), ("empty", 0),
                          (".hidden", 1000000000), ("link", 1234567890),
                          ("a b&c/x.txt", 1600000001), ("a b&c/d", 1300000000),
                          ("a b&c", 1400000000)]:
        set_mtime(root / path, seconds)
    return root


def test_root_page_bytes(serve, small_tree):
    server = serve("-s", cwd=small_tree, env=UTC)
    answer = get(server.port, "/")
    expected = "\n".join([
        *PAGE_HEAD,
        "  ",
        '  <div><a href="/"><strong>[Root]</strong></a></div>',
        "  <hr />",
        "  <table>",
        "    ",
        *header_row("/", "asc", "desc", "desc"),
        "    <tr><td>&nbsp;</td></tr>",
        *entry_row("/link", "link", "2009-02-13 23:31:30", "5 B")[1:],
        *entry_row("/empty", "empty", "1970-01-01 00:00:00", "0 B"),
        *entry_row("/b.txt", "b.txt", "2020-09-13 12:26:40", "5 B"),
        *entry_row("/a%20b%26c/", "a b&amp;c/", "2014-05-13 16:53:20", "-", directory=True),
        *entry_row("/A.md", "A.md", "2017-07-14 02:40:00", "1.23 kB"),
        *entry_row("/.hidden", ".hidden", "2001-09-09 01:46:40", "3 B"),
        *PAGE_TAIL,
    ])
    assert answer.status == 200
    assert answer.header("Content-Type") == "text/html; charset=utf-8"
    assert answer.header("Content-Length") == str(len(answer.body))
    assert answer.body.decode() == expected


def test_sub_directory_pages_bytes(serve, small_tree):
    server = serve("-s", cwd=small_tree, env=UTC)
    one_level = "\n".join([
        *PAGE_HEAD,
        "  ",
        '  <div><a href="/"><strong>[Root]</strong></a> / a b&amp;c</div>',
        "  <hr />",
        "  <table>",
        "    ",
        *header_row("/a%20b%26c/", "asc", "desc", "desc"),
        *up_row("/"),
        *entry_row("/a%20b%26c/x.txt", "x.txt", "2020-09-13 12:26:41", "1 kB"),
        *entry_row("/a%20b%26c/d/", "d/", "2011-03-13 07:06:40", "-", directory=True),
        *PAGE_TAIL,
    ])
    for path in ("/a%20b%26c/", "/a%20b%26c", "/a%20b&c/", "//a%20b%26c//"):
        assert get(server.port, path).body.decode() == one_level, path

    upload = serve("-s", "-u", cwd=small_tree, env=UTC)
    two_levels = "\n".join([
        *PAGE_HEAD,
        "  ",
        '<form style="margin-top:1em; margin-bottom:1em;" action="/a%20b%26c/d"'
        ' method="POST" enctype="multipart/form-data">',
        '  <input type="file" name="files" accept="*" multiple />',
        '  <input type="submit" value="Upload" />',
        "</form>",
        "",
        '  <div><a href="/"><strong>[Root]</strong></a> / '
        '<a href="/a%20b%26c/"><strong>a b&amp;c</strong></a> / d</div>',
        "  <hr />",
        "  <table>",
        "    ",
        *header_row("/a%20b%26c/d/", "asc", "desc", "desc"),
        *up_row("/a%20b%26c/"),
        *PAGE_TAIL,
    ])
    assert get(upload.port, "/a%20b%26c/d/").body.decode() == two_levels
    root_form = get(upload.port, "/").body.decode()
    assert '<form style="margin-top:1em; margin-bottom:1em;" action="/" method="POST"' in root_form


def test_time_follows_the_local_zone(serve, small_tree):
    server = serve("-s", cwd=small_tree, env=dict(os.environ, TZ="Etc/GMT-2"))
    assert b"[1970-01-01 02:00:00]" in get(server.port, "/").body


ROW_NAME = re.compile(r'<tr>\n  <td><a (?:style="font-weight: bold;")? href="[^"]*">([^<]*)</a>')
HEADER_LINK = re.compile(r'<th><a href="/\?sort=(\w+)&order=(\w+)">([^<]*)</a></th>')


def row_names(page):
    return [html.unescape(n) for n in ROW_NAME.findall(page) if n != "<strong>[Up]</strong>"]


@pytest.fixture
def sort_tree(tmp_path):
    """Two files tie on both size and time; their order must be the reading order."""
    for name, size, seconds in [("F3", 20, 200), ("f1", 30, 300), ("f2", 10, 100),
                                ("f4", 10, 100)]:
        (tmp_path / name).write_bytes(b"z" * size)
        set_mtime(tmp_path / name, seconds)
    (tmp_path / "d1").mkdir()
    set_mtime(tmp_path / "d1", 250)
    return tmp_path


@pytest.mark.parametrize("query,order,labels", [
    ("", "f4 f2 f1 d1/ F3", "asc desc desc"),
    ("?sort=name&order=asc", "F3 d1/ f1 f2 f4", "desc desc desc"),
    ("?sort=name&order=desc", "f4 f2 f1 d1/ F3", "asc desc desc"),
    ("?order=asc", "F3 d1/ f1 f2 f4", "desc desc desc"),
    ("?sort=modified&order=asc", "TIE F3 d1/ f1", "desc desc desc"),
    ("?sort=modified", "f1 d1/ F3 TIE", "desc asc desc"),
    ("?sort=size&order=asc", "d1/ TIE F3 f1", "desc desc desc"),
    ("?sort=size&order=desc", "f1 F3 TIE d1/", "desc desc asc"),
    ("?sort=name&sort=size", "f1 F3 TIE d1/", "desc desc asc"),
    ("?SORT=size", "f4 f2 f1 d1/ F3", "asc desc desc"),
    ("?sort=size&order=asc&order=desc&x=1", "f1 F3 TIE d1/", "desc desc asc"),
])
def test_sort_orders(serve, sort_tree, query, order, labels):
    tie = " ".join(n for n in os.listdir(sort_tree) if n in ("f2", "f4"))
    server = serve("-s", cwd=sort_tree)
    page = get(server.port, "/" + query).body.decode()
    assert row_names(page) == order.replace("TIE", tie).split()
    assert HEADER_LINK.findall(page) == [
        (field, label, text) for field, label, text in
        zip(("name", "modified", "size"), labels.split(), ("Name", "Last modified", "Size"))]


@pytest.mark.parametrize("query,message", [
    ("sort=na+me", "Unknown sort field: na me"),
    ("order=", "Unknown sort order: "),
    ("order", "Unknown sort order: "),
    ("order=DESC", "Unknown sort order: DESC"),
    ("sort=Name", "Unknown sort field: Name"),
    ("sort=bogus&order=bad", "Unknown sort field: bogus"),
    ("sort=%E6%97%A5", "Unknown sort field: \u65e5"),
    ("sort=%FF", "Unknown sort field: \ufffd"),
    ("sort=%3Cb%3E%26", "Unknown sort field: &lt;b&gt;&amp;"),
])
def test_bad_sort_parameters(serve, sort_tree, query, message):
    (sort_tree / "index.html").write_bytes(b"index")
    for args in ((), ("-i",)):
        server = serve(*args, cwd=sort_tree)
        answer = get(server.port, "/?" + query)
        assert answer.status == 400, args
        assert f"ERROR 400</strong>]: {message}</div>".encode() in answer.body, args


def test_nosort(serve, sort_tree):
    server = serve("-s", "--nosort", cwd=sort_tree)
    answer = get(server.port, "/?sort=bogus&order=DESC")
    page = answer.body.decode()
    assert answer.status == 200
    assert "<th>" not in page and "dashed" not in page and "?sort=" not in page
    reading = [n + "/" if (sort_tree / n).is_dir() else n for n in os.listdir(sort_tree)]
    assert row_names(page) == reading


@pytest.fixture
def index_tree(tmp_path):
    (tmp_path / "index.html").write_bytes(b"<p>html</p>")
    (tmp_path / "index.htm").write_bytes(b"<p>htm</p>")
    (tmp_path / "other").mkdir()
    for name in ("Index.html", "index.HTML", "index.html.bak", "index.htm "):
        (tmp_path / "other" / name).write_bytes(b"not an index")
    (tmp_path / "odd" / "index.html").mkdir(parents=True)  # chosen by name, but not a file
    return tmp_path


def test_index_selection(serve, index_tree):
    server = serve("-s", "-i", cwd=index_tree)
    default = get(server.port, "/")
    assert (default.status, default.body) == (200, b"<p>html</p>")
    assert default.header("Content-Type") == "text/html"
    assert default.header("ETag") is not None  # answered as a file
    asc = get(server.port, "/?sort=name&order=asc")
    assert (asc.status, asc.body) == (200, b"<p>htm</p>")
    assert get(server.port, "/?sort=name&order=DESC").status == 400

    listed = get(server.port, "/other/")
    assert listed.header("Content-Type") == "text/html; charset=utf-8"
    assert sorted(row_names(listed.body.decode())) == sorted(os.listdir(index_tree / "other"))

    for method in ("GET", "HEAD"):
        odd = get(server.port, "/odd/", method=method)
        assert odd.status == 500, method
        assert odd.header("Content-Length") == "0", method

    unsorted = serve("-s", "-i", "--nosort", cwd=index_tree)
    first = next(n for n in os.listdir(index_tree) if n in ("index.html", "index.htm"))
    assert get(unsorted.port, "/?sort=bogus").body == (index_tree / first).read_bytes()

    plain = serve("-s", cwd=index_tree)
    assert "index.html" in row_names(get(plain.port, "/").body.decode())


def test_head_of_listing(serve, small_tree):
    server = serve("-s", cwd=small_tree)
    page = get(server.port, "/a%20b%26c/")
    data = raw_request(server.port, b"HEAD /a%20b%26c/ HTTP/1.1\r\nHost: x\r\n"
                                    b"Connection: close\r\n\r\n")
    head = parse_response(data, head_request=True)
    assert head.status == 200
    assert head.header("Content-Length") == str(len(page.body))
    assert head.header("Content-Type") == "text/html; charset=utf-8"
    assert data.endswith(b"\r\n\r\n")


SPECIAL_NAMES = [
    "a b.txt", "é.txt", "日本.txt", "#hash.txt", "100%.txt", "what?.txt", "a&b.txt",
    "x&copy.txt", "a&amp;b.txt", "lt&lt;x.txt", "back\\slash.txt", "it's.txt", '"q".txt',
    "<b>.txt", "semi;colon+plus=eq,c.txt", "brace{}`^|.txt", "~tilde@[x]!$()*",
    "%2F.txt", "%41", "..x", "dir #1 é&",
]
HREF = re.compile(r'<a (?:style="font-weight: bold;")? href="([^"]*)">([^<]*)</a>')


def fetch_href(port, href):
    """Requests an href as a browser would: entities in the attribute resolved first."""
    target = html.unescape(href)
    assert target.isascii() and " " not in target, href
    data = raw_request(port, f"GET {target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                       .encode())
    return parse_response(data)


def test_entry_links_fetch_their_entries(serve, tmp_path):
    sub = tmp_path / "dir #1 é&"
    for name in SPECIAL_NAMES[:-1]:
        (tmp_path / name).write_bytes(b"file:" + name.encode())
    sub.mkdir()
    for name in SPECIAL_NAMES[:-1]:
        (sub / name).write_bytes(b"inner:" + name.encode())
    server = serve("-s", cwd=tmp_path)

    for directory, prefix in ((tmp_path, b"file:"), (sub, b"inner:")):
        link = "/" if directory == tmp_path else "/dir%20%231%20%C3%A9%26/"
        page = get(server.port, link).body.decode()
        links = dict((html.unescape(text), href) for href, text in HREF.findall(page))
        assert set(links) == {n + "/" if (directory / n).is_dir() else n
                              for n in os.listdir(directory)}
        for text, href in links.items():
            answer = fetch_href(server.port, href)
            assert answer.status == 200, (text, href)
            if text.endswith("/"):
                assert sorted(row_names(answer.body.decode())) == sorted(SPECIAL_NAMES[:-1])
            else:
                assert answer.body == prefix + text.encode(), (text, href)


def test_breadcrumb_and_up_links_lead_to_their_directories(serve, tmp_path):
    deep = tmp_path / "a&b" / "x?y" / "日本"
    deep.mkdir(parents=True)
    (deep / "leaf.txt").write_bytes(b"leaf")
    server = serve("-s", cwd=tmp_path)
    page = get(server.port, "/a%26b/x%3Fy/%E6%97%A5%E6%9C%AC/").body.decode()
    crumbs = re.findall(r'<a href="([^"]*)"><strong>([^<]*)</strong></a>', page)
    assert [text for _, text in crumbs] == ["[Root]", "a&amp;b", "x?y", "[Up]"]
    expected_rows = {"[Root]": ["a&b/"], "a&amp;b": ["x?y/"], "x?y": ["日本/"],
                     "[Up]": ["日本/"]}
    for href, text in crumbs:
        answer = fetch_href(server.port, href)
        assert answer.status == 200, href
        assert row_names(answer.body.decode()) == expected_rows[text], href


@pytest.fixture
def non_utf8_tree(tmp_path):
    fd = os.open(os.path.join(os.fsencode(tmp_path), b"\xff\xfe.txt"), os.O_CREAT | os.O_WRONLY)
    os.write(fd, b"not utf-8 named")
    os.close(fd)
    return tmp_path


def test_non_utf8_name_is_listed_with_replacement_characters(serve, non_utf8_tree):
    server = serve("-s", cwd=non_utf8_tree)
    answer = get(server.port, "/")
    assert answer.status == 200
    assert HREF.findall(answer.body.decode()) == [("/%FF%FE.txt", "\ufffd\ufffd.txt")]


def test_non_utf8_name_link_meets_the_utf8_path_rule(serve, non_utf8_tree):
    # Request paths must decode to UTF-8, so the raw-byte link of such a name is refused
    # with the path rule's 400 rather than resolved to another file.
    server = serve(cwd=non_utf8_tree)
    answer = get(server.port, "/%FF%FE.txt")
    assert answer.status == 400
    assert b"]: invalid path: %FF%FE.txt</div>" in answer.body
