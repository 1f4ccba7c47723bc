#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Presses a button of a running program through the accessibility bus, the
way a screen reader does; for displays that take no synthetic input.
Usage: press.py APPLICATION BUTTON; fails when no such button shows up in 30 s."""

import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def button_named(node, name):
    if node is None:
        return None
    if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == name:
        return node
    for index in range(node.get_child_count()):
        found = button_named(node.get_child_at_index(index), name)
        if found:
            return found
    return None


def find(application, name):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        program = desktop.get_child_at_index(index)
        if program is not None and program.get_name() == application:
            found = button_named(program, name)
            if found:
                return found
    return None


def main():
    application, name = sys.argv[1:3]
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        button = find(application, name)
        if button is not None:
            button.do_action(0)
            return 0
        time.sleep(0.1)
    print(f"no button {name!r} in {application!r}", file=sys.stderr)
    return 1


sys.exit(main())
