"""Waiting for a condition with a deadline, for the Python tests: no fixed sleeps.

    value = wait_for(lambda: page_title() == "x", "the title")
"""
import time


def wait_for(condition, what, timeout=15):
    """Asks condition() every 50 ms until it gives a true value, which it
    returns; raises AssertionError naming `what` after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)
