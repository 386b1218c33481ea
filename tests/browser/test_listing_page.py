"""The listing page as a browser sees it: every link leads to its entry, and the column
headers sort the rows."""

import base64
import os

import pytest

try:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # the conftest skips these tests, or fails them under CI
    By = WebDriverWait = None

NAMES = ["a b.txt", "é.txt", "日本.txt", "#hash.txt", "100%.txt", "what?.txt", "a&b.txt",
         "x&copy.txt", "a&amp;b.txt", "lt&lt;x.txt", "back\\slash.txt", "it's.txt"]
SUB = "sub dir é&#"

# Every anchor of the page with where it stands, as the browser resolved its href.
PAGE_LINKS = """
return Array.from(document.querySelectorAll("a"), a => ({
  href: a.href, text: a.textContent,
  place: a.closest("th") ? "sort" : a.closest("td") ? "row" : "crumb"}));
"""

# Fetches a URL with the browser itself; the body comes back as base64, and for a listing
# page also the texts of its row links.
FETCH = """
const [url, done] = arguments;
fetch(url, {cache: "no-store"}).then(async (r) => {
  const bytes = new Uint8Array(await r.arrayBuffer());
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000)
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  const type = r.headers.get("content-type") || "";
  let rows = null;
  if (type === "text/html; charset=utf-8") {
    const doc = new DOMParser().parseFromString(new TextDecoder().decode(bytes), "text/html");
    rows = Array.from(doc.querySelectorAll("td > a"), (a) => a.textContent);
  }
  done({status: r.status, url: r.url, body: btoa(binary), rows: rows});
}).catch((e) => done({error: String(e)}));
"""


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    root = tmp_path_factory.mktemp("served")
    deeper = root / SUB / "deeper"
    deeper.mkdir(parents=True)
    for directory in (root, root / SUB):
        for name in NAMES:
            (directory / name).write_bytes(f"{directory.name}:{name}".encode())
    (deeper / "leaf.txt").write_bytes(b"leaf")
    sorting = root / "sorting"
    sorting.mkdir()
    for name, size, mtime in [("b.txt", 300, 1000), ("C.txt", 100, 3000), ("a.txt", 200, 2000)]:
        (sorting / name).write_bytes(b"s" * size)
        os.utime(sorting / name, (mtime, mtime))
    (sorting / "dir").mkdir()
    os.utime(sorting / "dir", (1500, 1500))
    return root


@pytest.fixture(scope="module")
def server(serve_tree, tree):
    return serve_tree(tree)


def listing_of(directory):
    return sorted(n + "/" if (directory / n).is_dir() else n for n in os.listdir(directory))


def target_of(link, page_dir, root):
    """The file or directory a link of the listing of page_dir stands for."""
    if link["place"] == "sort":
        return page_dir
    if link["text"] == "[Root]":
        return root
    if link["text"] == "[Up]":
        return page_dir.parent
    if link["place"] == "crumb":
        return next(d for d in page_dir.parents if d.name == link["text"])
    return page_dir / link["text"].rstrip("/")


def check_every_link(driver, page_dir, root):
    links = driver.execute_script(PAGE_LINKS)
    row_texts = [link["text"] for link in links if link["place"] == "row"]
    assert sorted(t for t in row_texts if t != "[Up]") == listing_of(page_dir)
    for link in links:
        target = target_of(link, page_dir, root)
        answer = driver.execute_async_script(FETCH, link["href"])
        assert "error" not in answer, (link, answer)
        assert answer["status"] == 200, link
        if target.is_dir():
            assert answer["rows"] is not None, link
            assert sorted(t for t in answer["rows"] if t != "[Up]") == listing_of(target), link
        else:
            assert base64.b64decode(answer["body"]) == target.read_bytes(), link


def test_every_link_leads_to_its_entry(driver, server, tree, screenshot):
    driver.get(server.base + "/")
    check_every_link(driver, tree, tree)
    screenshot("listing.png")

    driver.find_element(By.LINK_TEXT, SUB + "/").click()
    WebDriverWait(driver, 10).until(lambda d: "deeper/" in d.page_source)
    check_every_link(driver, tree / SUB, tree)

    driver.find_element(By.LINK_TEXT, "deeper/").click()
    WebDriverWait(driver, 10).until(lambda d: "leaf.txt" in d.page_source)
    check_every_link(driver, tree / SUB / "deeper", tree)
    driver.find_element(By.LINK_TEXT, "leaf.txt").click()
    WebDriverWait(driver, 10).until(lambda d: d.current_url.endswith("/leaf.txt"))
    assert driver.find_element(By.TAG_NAME, "body").text == "leaf"


def row_names(driver):
    return [a.text for a in driver.find_elements(By.CSS_SELECTOR, "td > a") if a.text != "[Up]"]


def test_header_clicks_reorder_rows(driver, server):
    driver.get(server.base + "/sorting/")
    assert row_names(driver) == ["dir/", "b.txt", "a.txt", "C.txt"]  # name, descending
    steps = [
        ("Name", "sort=name&order=asc", ["C.txt", "a.txt", "b.txt", "dir/"]),
        ("Name", "sort=name&order=desc", ["dir/", "b.txt", "a.txt", "C.txt"]),
        ("Last modified", "sort=modified&order=desc", ["C.txt", "a.txt", "dir/", "b.txt"]),
        ("Last modified", "sort=modified&order=asc", ["b.txt", "dir/", "a.txt", "C.txt"]),
        ("Size", "sort=size&order=desc", ["b.txt", "a.txt", "C.txt", "dir/"]),
        ("Size", "sort=size&order=asc", ["dir/", "C.txt", "a.txt", "b.txt"]),
        ("Name", "sort=name&order=desc", ["dir/", "b.txt", "a.txt", "C.txt"]),
    ]
    for header, query, rows in steps:
        before = driver.current_url
        driver.find_element(By.LINK_TEXT, header).click()
        WebDriverWait(driver, 10).until(lambda d: d.current_url != before)
        assert driver.current_url == f"{server.base}/sorting/?{query}"
        assert row_names(driver) == rows, (header, query)
