"""The listing's upload form as a browser posts it: the names the browser writes into the
form are saved exactly as the files were named."""

try:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # the conftest skips these tests, or fails them under CI
    By = WebDriverWait = None

# A backslash, a double quote (which the browser sends as %22) and a Windows-style path,
# which on this system is one name: only "/" separates.
NAMES = ["back\\slash.txt", 'dq"uote.txt', "C:\\Users\\me\\a.txt"]


def test_form_upload_keeps_the_names(driver, serve_tree, tmp_path):
    root, picked = tmp_path / "root", tmp_path / "picked"
    root.mkdir()
    picked.mkdir()
    for i, name in enumerate(NAMES):
        (picked / name).write_bytes(f"content {i}".encode())
    server = serve_tree(root, "-u")

    driver.get(server.base + "/")
    field = driver.find_element(By.CSS_SELECTOR, "input[type=file]")
    field.send_keys("\n".join(str(picked / name) for name in NAMES))
    driver.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
    WebDriverWait(driver, 10).until(lambda d: all(n in d.page_source for n in ("slash", "uote")))

    assert driver.current_url == server.base + "/"
    assert sorted(p.name for p in root.iterdir()) == sorted(NAMES)
    for i, name in enumerate(NAMES):
        assert (root / name).read_bytes() == f"content {i}".encode(), name

