"""Headless Chromium driven by Selenium for the Python browser tests: found,
started with a profile of its own in a folder the test gives, and quit.

    browser = chromium_browser.start(profile_folder)   # None: not installed
"""
import os
import shutil


def start(profile_folder, extra_flags=(), capabilities=None):
    """Returns (webdriver, By) or None when Chromium, its driver or Selenium is
    missing (the test then reports itself skipped). extra_flags go to Chromium's
    command line, capabilities (name: value) to the driver."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
    except ImportError:
        return None
    chromium = next((shutil.which(name) for name in ("chromium", "chromium-browser")
                     if shutil.which(name)), None)
    driver_path = shutil.which("chromedriver")
    if not chromium or not driver_path:
        return None
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 "--disable-dev-shm-usage"):
        options.add_argument(flag)
    for flag in extra_flags:
        options.add_argument(flag)
    for name, value in (capabilities or {}).items():
        options.set_capability(name, value)
    options.add_argument("--user-data-dir=" + os.path.join(profile_folder, "profile"))
    return webdriver.Chrome(service=Service(driver_path), options=options), By
