"""A real browser across origins and behind Basic authentication."""

import pytest

try:
    from selenium.webdriver.common.by import By
except ImportError:  # the conftest skips these tests, or fails them under CI
    By = None

# Reads a URL with fetch() from the page that is open; a refused read comes back as an error.
FETCH_TEXT = """
const [url, done] = arguments;
fetch(url, {cache: "no-store"})
  .then(async (r) => done({status: r.status, text: await r.text()}))
  .catch((e) => done({error: String(e)}));
"""


@pytest.fixture(scope="module")
def roots(tmp_path_factory):
    page = tmp_path_factory.mktemp("page")
    (page / "page.html").write_text("<!DOCTYPE html><title>page</title><p>caller</p>")
    data = tmp_path_factory.mktemp("data")
    (data / "data.txt").write_text("shared data")
    (data / "listed-entry.txt").write_text("x")
    return page, data


@pytest.mark.parametrize("cors", [True, False])
def test_cross_origin_fetch(driver, serve_tree, roots, cors):
    page_root, data_root = roots
    page = serve_tree(page_root)
    data = serve_tree(data_root, *(["--cors"] if cors else []))
    driver.get(f"{page.base}/page.html")
    assert driver.find_element(By.TAG_NAME, "p").text == "caller"
    result = driver.execute_async_script(FETCH_TEXT, f"{data.base}/data.txt")
    if cors:
        assert result == {"status": 200, "text": "shared data"}
    else:
        assert "error" in result and "Failed to fetch" in result["error"], result


def test_credentials_in_url_reach_listing(driver, serve_tree, roots):
    _, data_root = roots
    data = serve_tree(data_root, "-a", "user:pa:ss")
    driver.get(f"{data.base}/")
    assert "listed-entry.txt" not in driver.page_source
    driver.get(f"http://user:pa@127.0.0.1:{data.port}/")
    assert "Wrong username or password." in driver.page_source
    # Chromium takes credentials from the URL for the navigation and then remembers them for
    # the origin, so the page's own fetch() is let in too.
    driver.get(f"http://user:pa%3Ass@127.0.0.1:{data.port}/")
    links = [a.text for a in driver.find_elements(By.CSS_SELECTOR, "td > a")]
    assert "listed-entry.txt" in links and "data.txt" in links
    result = driver.execute_async_script(FETCH_TEXT, f"{data.base}/data.txt")
    assert result == {"status": 200, "text": "shared data"}
